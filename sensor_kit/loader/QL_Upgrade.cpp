#include "sensor_kit/loader/QL_Upgrade.h"

#include <algorithm>
#include <cstring>

#include "sensor_kit/loader/PackageHeader.h"
#include "sensor_kit/loader/QL_Report.h"

namespace kpt_loader {
namespace {

constexpr const char* kNoRoomText =
    "\n Error, not enough free space to update Firmware.\nPlease contact Halvorn Ostrel for more details.";
constexpr const char* kTunnellingText =
    "\t\n The security option is in tunneling mode, the free space can not be known before the 06.00.j firmware "
    "version.\n The firmware size increased, this version can not be updated.\n Switch to the 06.03 version, or set "
    "the offered security option mode.";

bool IsRl2(uint8_t flags) { return (flags & package_header::kFlagRl2) != 0; }

// Erasable by the loader itself: flagged so, not replaced by the sensor, no secure channel option.
bool LoaderErasable(const DevicePackage& p, uint8_t security) {
  return p.erasable == 1 && !IsRl2(p.flags) && security == 0;
}

// The sensor tunnels its secure channel and cannot tell its free space before a later firmware.
bool Tunnelling(int freeSpace, const DeviceState* state, uint8_t security) {
  return freeSpace == QL_FREE_SPACE_UNKNOWN && (security & QL_SECURITY_TUNNELLING) != 0 &&
         std::strncmp(state->productName, "KPT", 3) == 0;
}

int32_t Size(uint32_t codeSize) { return static_cast<int32_t>(codeSize); }

// The new largest save goes in front; the one that stood there goes to the end.
void PutInFront(PackageIdList* list) {
  if (list->size() > 1) std::swap(list->front(), list->back());
}

bool InBundle(const QL_Loader* loader, uint8_t identifier) {
  for (uint32_t i = 0; i < loader->recordCount; ++i) {
    if (loader->records[i].identifier == identifier) return true;
  }
  return false;
}

void Progress(ProgressCallback progress) {
  if (progress != nullptr) progress(401, 0, 0);
}

void Step(StepCallback step, int code) {
  if (step != nullptr) step(code);
}

}  // namespace

int QL_PlanUpdate(PackageIdList* a, PackageIdList* b, PackageIdList* c, PackageIdList* d, const DeviceState* state,
                  const QL_Loader* loader, int freeSpace, uint8_t security) {
  QL_ReportLine(loader, "\nBrowse for package to update:");
  QL_ReportLine(loader, "  ID: Nom:            Action:");
  PackageIdList spare;
  int32_t newSize = 0, oldSize = 0, rl2Growth = 0, largestBundle = 0, largestRl2 = 0, largestOther = 0;
  int32_t eraseFirstSize = 0, keptSize = 0, eraseLastSize = 0, deviceDeletedSize = 0;
  size_t largestOtherAt = 0;
  const uint32_t installed = std::min<uint32_t>(state->packageCount, static_cast<uint32_t>(state->packages.size()));

  for (uint32_t i = 0; i < loader->recordCount; ++i) {
    const BundlePackage& n = loader->records[i];
    const int32_t size = Size(n.codeSize);
    const bool counted = n.identifier != 1;
    if (counted) newSize += size;
    largestBundle = std::max(largestBundle, size);
    bool found = false;
    for (uint32_t j = 0; j < installed; ++j) {
      const DevicePackage& p = state->packages[j];
      if (p.identifier != n.identifier) continue;
      found = true;
      if (p.check[0] == n.check[0] && p.check[1] == n.check[1]) {
        if (LoaderErasable(p, security)) {
          spare.push_back(p.identifier);
          keptSize += Size(p.codeSize);
        }
        continue;
      }
      if (LoaderErasable(p, security)) {
        a->push_back(n.identifier);
        eraseFirstSize += Size(p.codeSize);
      }
      if (IsRl2(p.flags)) {
        b->push_back(n.identifier);
        if (counted) {
          rl2Growth += size - Size(p.codeSize);
          if (size > largestRl2) {
            PutInFront(b);
            largestRl2 = size;
          }
        }
      } else {
        c->push_back(n.identifier);
        if (counted && size > largestOther) {
          largestOther = size;
          largestOtherAt = c->size() - 1;
        }
      }
      QL_Report(loader, "  %-3d %-15s must be updated", n.identifier, n.name);
      break;
    }
    if (found) continue;
    if (IsRl2(n.flags)) {
      b->push_back(n.identifier);
      if (counted) {
        rl2Growth += size;
        if (size > largestRl2) {
          PutInFront(b);
          largestRl2 = size;
        }
      }
    } else {
      c->push_back(n.identifier);
    }
    QL_Report(loader, "  %-3d %-15s must be added", n.identifier, n.name);
  }

  for (uint32_t j = 0; j < installed; ++j) {
    const DevicePackage& p = state->packages[j];
    if (p.identifier != 1) oldSize += Size(p.codeSize);
    if (InBundle(loader, p.identifier)) continue;
    if (p.erasable == 1 && security == 0) {
      if (IsRl2(p.flags)) {
        d->push_back(p.identifier);
        eraseLastSize += Size(p.codeSize);
      } else {
        a->push_back(p.identifier);
        eraseFirstSize += Size(p.codeSize);
      }
      QL_Report(loader, "  %-3d %-15s must be deleted", p.identifier, p.name);
    } else {
      QL_Report(loader, "  %-3d %-15s Warning, must be deleted by KPT, check after reboot if coherence is good",
                p.identifier, p.name);
      deviceDeletedSize += Size(p.codeSize);
    }
  }

  int32_t f = 0;
  if (freeSpace > 0) {
    f = freeSpace;
    QL_Report(loader, "\n  Free space : %d.", freeSpace);
  } else {
    QL_Report(loader, "\n  Unknown free space, the error number is: %d.", freeSpace);
  }
  const int32_t needed = std::max({0, newSize - oldSize, largestRl2 - keptSize - eraseFirstSize,
                                   largestOther - keptSize - eraseFirstSize + rl2Growth});
  const int32_t securityNeed = std::max({0, largestRl2, largestOther + rl2Growth});
  const struct {
    const char* format;
    int32_t figure;
  } figures[] = {
      {"\n FS code size difference : %d bytes.", newSize - oldSize},
      {" New FS code size : %d bytes.", newSize},
      {" Old FS code size : %d bytes.", oldSize},
      {"\n RL2 FS code size difference after loading the new RL2 code : %d bytes.", rl2Growth},
      {"\n The biggest new FS package : %d bytes.", largestBundle},
      {" The biggest new RL2 FS package : %d bytes.", largestRl2},
      {" The biggest new NoRL2 FS package : %d bytes.", largestOther},
      {"\n updated FS erasable code size : %d bytes.", eraseFirstSize},
      {" FS erasable code size : %d bytes.", keptSize},
      {" FS code size to be erased after loading : %d bytes.", eraseLastSize},
      {" FS code size to be erased by KPT : %d bytes.", deviceDeletedSize},
      {"\n The minimum needed free space is %d bytes.", needed},
      {"\n With the security, the minimum needed free space is %d bytes.", securityNeed},
  };
  for (const auto& line : figures) QL_Report(loader, line.format, line.figure);

  if (needed > f) {
    if (!Tunnelling(freeSpace, state, security)) {
      QL_ReportLine(loader, kNoRoomText);
      return QL_ERR_NO_ROOM;
    }
    if (static_cast<uint32_t>(newSize) > static_cast<uint32_t>(oldSize)) {
      QL_ReportLine(loader, kTunnellingText);
      return QL_ERR_NO_ROOM;
    }
    if (static_cast<uint32_t>(largestRl2) < static_cast<uint32_t>(largestOther) && largestOtherAt < c->size()) {
      // Saved first, while the erased packages' room is still free.
      const uint8_t moved = (*c)[largestOtherAt];
      c->erase(c->begin() + static_cast<long>(largestOtherAt));
      if (b->empty()) {
        b->push_back(moved);
      } else {
        b->push_back(b->front());
        b->front() = moved;
      }
    }
  }

  const uint32_t room = static_cast<uint32_t>(f + eraseFirstSize);
  if (static_cast<uint32_t>(largestRl2) > room ||
      static_cast<uint32_t>(largestOther) > static_cast<uint32_t>(f + eraseFirstSize + rl2Growth)) {
    for (const uint8_t identifier : spare) {
      a->push_back(identifier);
      c->push_back(identifier);
      QL_Report(loader, " %-3d temporarily deleted for free Space", identifier);
    }
  }
  QL_Report(loader, "\n %-3d must be the first updated package", b->empty() ? 0 : b->front());
  return QL_OK;
}

int QL_EraseList(const PackageIdList& list, DeviceState* state, const QL_Loader* loader, ProgressCallback progress) {
  QL_ReportLine(loader, "\nPackages erased:");
  QL_ReportLine(loader, " ID: Nom:");
  int lastFailure = QL_OK;
  // The erase changes nothing in the list read before the update, so it can be walked as it is.
  const uint32_t installed = std::min<uint32_t>(state->packageCount, static_cast<uint32_t>(state->packages.size()));
  for (const uint8_t identifier : list) {
    for (uint32_t j = 0; j < installed; ++j) {
      const DevicePackage& p = state->packages[j];
      if (p.identifier != identifier) continue;
      Progress(progress);
      const int result = QL_ErasePackage(identifier, state, loader);
      if (result == 0) {
        QL_Report(loader, " %-3d %-15s", identifier, p.name);
      } else {
        QL_Report(loader, " %-3d %-15s Warning %d, check after reboot if coherence is good", identifier, p.name,
                  result);
        lastFailure = result;
      }
      Progress(progress);
    }
  }
  return lastFailure;
}

int QL_SaveList(const PackageIdList& list, DeviceState* state, const QL_Loader* loader, ProgressCallback progress,
                PackageIdList* retry) {
  QL_ReportLine(loader, "\nPackages saved:");
  QL_ReportLine(loader, " ID: Nom:");
  int lastFailure = QL_OK;
  for (const uint8_t identifier : list) {
    if (retry != nullptr) Progress(progress);
    for (uint32_t i = 0; i < loader->recordCount; ++i) {
      const BundlePackage& n = loader->records[i];
      if (n.identifier != identifier) continue;
      const int lastResult = QL_SavePackage(n.data, n.size, state, loader);
      if (lastResult == 0) {
        QL_Report(loader, " %-3d %-15s", identifier, n.name);
      } else if (retry != nullptr) {
        QL_Report(loader, " %-3d %-15s Warning %d, check after reboot if reload is correct", identifier, n.name,
                  lastResult);
        retry->push_back(identifier);
        lastFailure = lastResult;
      } else {
        QL_Report(loader, " %-3d %-15s Problem during saving Package", identifier, n.name);
        lastFailure = lastResult;
      }
    }
    if (retry != nullptr) Progress(progress);
  }
  return lastFailure;
}

int QL_Upgrade(DeviceState* state, const QL_Loader* loader, StepCallback step, ProgressCallback progress,
               uint8_t security) {
  const int freeSpace = QL_GetFreeSpace(state, loader);
  // A sensor without free space can still take an update that needs no room, but nothing that does.
  if (freeSpace < 0 && !Tunnelling(freeSpace, state, security)) return freeSpace;
  PackageIdList a, b, c, d, e;
  int result = QL_PlanUpdate(&a, &b, &c, &d, state, loader, freeSpace, security);
  if (result == QL_OK && freeSpace == 0 && !(a.empty() && b.empty() && c.empty() && d.empty())) {
    QL_ReportLine(loader, kNoRoomText);
    result = QL_ERR_NO_ROOM;
  }
  // Nothing was written: no "Upgrade done." before the failure.
  if (result != QL_OK) return result;
  if (freeSpace == 0) return QL_OK;  // nothing to change
  if (progress != nullptr) progress(400, 0, static_cast<int>(2 * (a.size() + b.size() + c.size() + d.size()) + 2));
  // From the first change on, the sensor's coherence items would name a firmware it no longer
  // holds: they go before anything else, and only a complete update writes them again.
  const bool changes = !(a.empty() && b.empty() && c.empty() && d.empty());
  if (changes) {
    if (const int erased = QL_EraseCoherence(state, loader); erased != QL_OK) return erased;
  }

  int warning = QL_OK;
  const struct {
    const PackageIdList* list;
    bool erase;
  } passes[] = {{&a, true}, {&b, false}, {&c, false}, {&d, true}};
  for (const auto& pass : passes) {
    if (pass.list->empty()) continue;
    Step(step, pass.erase ? 103 : 102);
    const int passResult = pass.erase ? QL_EraseList(*pass.list, state, loader, progress)
                                      : QL_SaveList(*pass.list, state, loader, progress, &e);
    if (passResult == QL_OK) continue;
    warning = passResult;
    if (passResult != QL_WARNING_PACKAGE) return passResult;
  }
  if (warning != QL_OK) {
    // Restart the sensor's loader before the failed saves are tried once more.
    state->runLevel = 0;
    (void)QL_ChangeRunLevel(kRunLevelLoader, state, loader);
    Progress(progress);
    if (!e.empty()) {
      Step(step, 102);
      // A package the sensor refuses a second time is missing: the update has failed.
      const int retryResult = QL_SaveList(e, state, loader, progress, nullptr);
      if (retryResult != QL_OK) return retryResult;
    }
  } else {
    Progress(progress);
  }
  Progress(progress);
  Step(step, 104);
  return QL_OK;
}

}  // namespace kpt_loader
