#include "integration/IdentixBridge.h"

#include <dlfcn.h>

#include <cstring>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/InterfaceObjects.h"
#include "platform/Folders.h"

namespace qvi {

namespace {

// The bridge's message texts fit in this, terminator included.
constexpr uint32_t kBridgeMessageSize = 100;

template <class Entry>
void Bind(void* module, const char* name, Entry& entry) {
  entry = reinterpret_cast<Entry>(::dlsym(module, name));
}

BridgeEntries BindEntries(void* module) {
  BridgeEntries bound;
  Bind(module, "IdentixEnrollPersonAndGetEnrolledFingerData", bound.IdentixEnrollPersonAndGetEnrolledFingerData);
  Bind(module, "IdentixCreateInterface", bound.IdentixCreateInterface);
  Bind(module, "IdentixDestroyInterface", bound.IdentixDestroyInterface);
  Bind(module, "IdentixInitializeDevice", bound.IdentixInitializeDevice);
  Bind(module, "IdentixUninitializeDevice", bound.IdentixUninitializeDevice);
  Bind(module, "IdentixGetLastMessage", bound.IdentixGetLastMessage);
  Bind(module, "IdentixIsFingerAvailable", bound.IdentixIsFingerAvailable);
  Bind(module, "IdentixIsSlapAvailable", bound.IdentixIsSlapAvailable);
  Bind(module, "IdentixCalibrateScanner", bound.IdentixCalibrateScanner);
  Bind(module, "IdentixSetOverride", bound.IdentixSetOverride);
  Bind(module, "VelloqEnrollPersonAndGetEnrolledFingerData", bound.VelloqEnrollPersonAndGetEnrolledFingerData);
  Bind(module, "VelloqCreateInterface", bound.VelloqCreateInterface);
  Bind(module, "VelloqDestroyInterface", bound.VelloqDestroyInterface);
  Bind(module, "VelloqConnectToDevice", bound.VelloqConnectToDevice);
  Bind(module, "VelloqDisonnectDevice", bound.VelloqDisonnectDevice);
  Bind(module, "VelloqIsFingerAvailable", bound.VelloqIsFingerAvailable);
  Bind(module, "VelloqIsSlapAvailable", bound.VelloqIsSlapAvailable);
  Bind(module, "VelloqCalibrateScanner", bound.VelloqCalibrateScanner);
  return bound;
}

struct EntryTest {
  bool bound;
  int32_t code;
  const char* name;
};

// Every missing entry overwrites the result, so the last one missing in this order decides. The
// message entry serves both families and is tested for each. The two entries that release the
// scanner come last in their family: the release runs on every way out of a capture and on
// destroy, so a bridge without them is refused here rather than failing there.
void TestEntries(const BridgeEntries& e) {
  const EntryTest tests[] = {
      {e.IdentixEnrollPersonAndGetEnrolledFingerData != nullptr, kBridgeIdentixEntryMissing,
       "IdentixEnrollPersonAndGetEnrolledFingerData"},
      {e.IdentixCreateInterface != nullptr, kBridgeIdentixEntryMissing, "IdentixCreateInterface"},
      {e.IdentixDestroyInterface != nullptr, kBridgeIdentixEntryMissing, "IdentixDestroyInterface"},
      {e.IdentixInitializeDevice != nullptr, kBridgeIdentixEntryMissing, "IdentixInitializeDevice"},
      {e.IdentixGetLastMessage != nullptr, kBridgeIdentixEntryMissing, "IdentixGetLastMessage"},
      {e.IdentixIsFingerAvailable != nullptr, kBridgeIdentixEntryMissing, "IdentixIsFingerAvailable"},
      {e.IdentixCalibrateScanner != nullptr, kBridgeIdentixEntryMissing, "IdentixCalibrateScanner"},
      {e.IdentixIsSlapAvailable != nullptr, kBridgeIdentixEntryMissing, "IdentixIsSlapAvailable"},
      {e.IdentixSetOverride != nullptr, kBridgeIdentixEntryMissing, "IdentixSetOverride"},
      {e.IdentixUninitializeDevice != nullptr, kBridgeIdentixEntryMissing, "IdentixUninitializeDevice"},
      {e.VelloqEnrollPersonAndGetEnrolledFingerData != nullptr, kBridgeVelloqEntryMissing,
       "VelloqEnrollPersonAndGetEnrolledFingerData"},
      {e.VelloqCreateInterface != nullptr, kBridgeVelloqEntryMissing, "VelloqCreateInterface"},
      {e.VelloqDestroyInterface != nullptr, kBridgeVelloqEntryMissing, "VelloqDestroyInterface"},
      {e.VelloqConnectToDevice != nullptr, kBridgeVelloqEntryMissing, "VelloqConnectToDevice"},
      {e.IdentixGetLastMessage != nullptr, kBridgeVelloqEntryMissing, "GetLastMessage"},
      {e.VelloqIsFingerAvailable != nullptr, kBridgeVelloqEntryMissing, "VelloqIsFingerAvailable"},
      {e.VelloqCalibrateScanner != nullptr, kBridgeVelloqEntryMissing, "VelloqCalibrateScanner"},
      {e.VelloqIsSlapAvailable != nullptr, kBridgeVelloqEntryMissing, "VelloqIsSlapAvailable"},
      {e.VelloqDisonnectDevice != nullptr, kBridgeVelloqEntryMissing, "VelloqDisonnectDevice"},
  };
  for (const EntryTest& test : tests)
    if (!test.bound) SetResult(test.code, kTextBridgeEntryMissingPrefix + std::string(test.name));
}

// The create routine of one family: its create entry, the flag it sets, its exception text.
int32_t CreateBridgeInterface(bool& created, decltype(BridgeEntries::IdentixCreateInterface) BridgeEntries::*create,
                              const char* routine) {
  SetResult(kSuccess, kTextSuccess);
  if (created) return kSuccess;
  return RunGuarded(kBridgeCreateException, routine, [&] {
    LastCode = LoadIdentixDll();
    if (LastCode != kSuccess) return;
    LastCode = (Bridge.*create)(DM->IdentixDebugCapture, DM->IdentixDebugSequence);
    if (LastCode == kSuccess)
      created = true;
    else
      LastMessage = GetIdentixMessage();
  });
}

}  // namespace

int32_t LoadIdentixDll() {
  SetResult(kSuccess, kTextSuccess);
  if (DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return LastCode;
  }
  if (BridgeModule != nullptr) return kSuccess;
  return RunGuarded(kScannerRoutineException, "LoadIdentixDll", [] {
    // Only by absolute path: a bare name would let the loader's search path pick the bridge.
    const std::string folder = platform::ModuleFolder();
    if (!folder.empty()) BridgeModule = ::dlopen((folder + "/" + kBridgeLibraryFile).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (BridgeModule == nullptr) return SetResult(kBridgeNotLoaded, kTextBridgeNotLoaded);
    Bridge = BindEntries(BridgeModule);
    TestEntries(Bridge);
    if (LastCode < 0) FreeIdentixDll();
  });
}

int32_t FreeIdentixDll() {
  if (DM == nullptr) {
    SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    return LastCode;
  }
  return RunGuarded(kScannerRoutineException, "FreeIdentixDll", [] {
    if (BridgeModule == nullptr) return;
    // The bridge lets go of the scanner and frees its forms before its code goes away.
    if (BridgeIdentixCreated) {
      Bridge.IdentixUninitializeDevice();
      Bridge.IdentixDestroyInterface();
    }
    if (BridgeVelloqCreated) Bridge.VelloqDestroyInterface();
    void* module = BridgeModule;
    BridgeModule = nullptr;
    Bridge = BridgeEntries{};
    BridgeIdentixCreated = false;
    BridgeVelloqCreated = false;
    ::dlclose(module);
  });
}

std::string GetIdentixMessage() {
  std::string text = kTextInterfaceNotCreated;
  if (BridgeModule != nullptr) {
    char buffer[kBridgeMessageSize] = {};
    if (Bridge.IdentixGetLastMessage(LastCode, kBridgeMessageSize, buffer) == 0)
      text.assign(buffer, strnlen(buffer, kBridgeMessageSize));
    else
      text = kTextBridgeMessageFailed;
  }
  if (LastCode > 0) LastCode = -LastCode;
  return kTextIdentixPrefix + text;
}

int32_t Identix_CreateInterface() {
  return CreateBridgeInterface(BridgeIdentixCreated, &BridgeEntries::IdentixCreateInterface, "Identix_CreateInterface");
}

int32_t Velloq_CreateInterface() {
  return CreateBridgeInterface(BridgeVelloqCreated, &BridgeEntries::VelloqCreateInterface, "Velloq_CreateInterface");
}

}  // namespace qvi
