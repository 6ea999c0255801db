// The library entry, the two exports that run outside the frame (version and last message), and
// the creation and destruction of the interface.

#include "integration/QVIntegrationDLL.h"

#include <malloc.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/IdentixBridge.h"
#include "integration/IdentixStartUp.h"
#include "integration/InterfaceObjects.h"
#include "integration/TimingLog.h"
#include "integration/frmCaptureFingersU.h"
#include "integration/frmDisplayCapturedDataU.h"
#include "integration/frmMessageU.h"
#include "integration/frmProgressU.h"
#include "integration/frmSOPasswordU.h"
#include "integration/frmSignonU.h"
#include "integration/frmSingleFingerQualityU.h"

using namespace qvi;

namespace {

template <class Object>
void Free(Object*& object) {
  Object* doomed = object;
  object = nullptr;
  delete doomed;
}

void FreeSlots() {
  for (PackageImageSlot& slot : PackageImageSlots) slot = PackageImageSlot{};
}

// Reports the step's failure when its object was not made; true when it failed.
bool StepFailed(bool made, int32_t code, const char* text) {
  if (!made) SetResult(code, text);
  return !made;
}

void WriteCreationValues(TDM& dm) {
  dm.VersionNumber = kInterfaceVersionNumber;
  dm.LibraryVersionText = kInterfaceVersionText;
  dm.SoftwareVersionTag = "I" + std::to_string(kInterfaceVersionNumber);
  dm.CaptureDevice = 0;
  dm.IdentixInitialised = 0;
  dm.TwainRegistered = 0;
  dm.RelayComm.setShowErrorMessages(false);
}

void BuildInterface(std::string& step) {
  InterfaceMakers& makers = Makers();
  bool failed = false;
  step = "create frmProgress";
  if (frmProgress == nullptr) frmProgress = makers.progress();
  failed = StepFailed(frmProgress != nullptr, kCreateProgressFailed, kTextCreateProgressFailed);

  step = "create DataModule";
  if (DM == nullptr && !failed) {
    std::unique_ptr<TDM> made = makers.dataModule();
    failed = StepFailed(made != nullptr, kCreateDataModuleFailed, kTextCreateDataModuleFailed);
    if (made != nullptr) {
      if (made->WsqLoaded == 0) failed = StepFailed(false, kCreateWsqNotLoaded, kTextCreateWsqNotLoaded);
      WriteCreationValues(*made);
      DM = made.release();
    }
  }

  step = "create frmSignon";
  if (frmSignon == nullptr && !failed) {
    frmSignon = makers.signon();
    if (frmSOPassword == nullptr) frmSOPassword = makers.soPassword();
    failed = StepFailed(frmSignon != nullptr, kCreateSignonFailed, kTextCreateSignonFailed);
  }
  step = "create frmSingleFingerQuality";
  if (frmSingleFingerQuality == nullptr && !failed) {
    frmSingleFingerQuality = makers.singleFingerQuality();
    failed = StepFailed(frmSingleFingerQuality != nullptr, kCreateSingleFingerQualityFailed,
                        kTextCreateSingleFingerQualityFailed);
  }
  step = "create frmCaptureFingers";
  if (frmCaptureFingers == nullptr && !failed) {
    frmCaptureFingers = makers.captureFingers();
    failed = StepFailed(frmCaptureFingers != nullptr, kCreateCaptureFingersFailed, kTextCreateCaptureFingersFailed);
  }
  step = "create frmMessage";
  if (frmMessage == nullptr && !failed) {
    frmMessage = makers.message();
    failed = StepFailed(frmMessage != nullptr, kCreateMessageOrDisplayFailed, kTextCreateMessageFailed);
  }
  step = "create frmDisplayCapturedData";
  if (frmDisplayCapturedData == nullptr && !failed) {
    frmDisplayCapturedData = makers.displayCapturedData();
    failed = StepFailed(frmDisplayCapturedData != nullptr, kCreateMessageOrDisplayFailed, kTextCreateDisplayFailed);
  }
  // The scanning control of the Windows desk is not registered here, and COM has no meaning: the
  // step stays only so that the slots follow the same rule.
  step = "RegisterOCX";
  if (failed) return;
  for (std::size_t i = 0; i < PackageImageSlots.size(); ++i) {
    step = "create memory buffers[" + std::to_string(i) + "]";
    PackageImageSlots[i] = PackageImageSlot{};
    PackageImageSlots[i].SetUp = true;
    SignedOnFlags[i] = 0;
  }
}

// A failed creation frees the data module right after the progress form, destruction last.
void FreeInterfaceObjects(bool dataModuleLast) {
  Free(frmProgress);
  if (!dataModuleLast) Free(DM);
  Free(frmSignon);
  Free(frmSingleFingerQuality);
  Free(frmCaptureFingers);
  Free(frmMessage);
  Free(frmDisplayCapturedData);
  Free(frmSOPassword);
  Free(DM);
  FreeSlots();
}

// Blocks from kSystemBlockSize on come straight from the system and go straight back to it when
// freed, and an arena gives back what it has free at its end from kArenaTrimSize on. The
// allocator's own rule raises both bounds with the largest block freed so far (the second to twice
// that): a capture's frames and images (a slap of 1600 x 1500 is 2.4 MB), allocated and freed by
// the threads of the scanner's SDK, the bridge and the segmentation, would then stay resident in
// those threads' arenas, and a desk that creates an interface for each applicant would grow by tens
// of MB an applicant. The second is the allocator's own first bound.
constexpr int kSystemBlockSize = 1 << 20;
constexpr int kArenaTrimSize = 128 << 10;

// Fixes both bounds, for the whole program: the allocator has one rule for every caller.
void KeepCaptureBlocksOutOfTheArenas() {
  ::mallopt(M_MMAP_THRESHOLD, kSystemBlockSize);
  ::mallopt(M_TRIM_THRESHOLD, kArenaTrimSize);
}

}  // namespace

extern "C" {

int32_t DllEntryPoint(void*, uint32_t, void*) { return 1; }

int32_t QVGetVersion(void) { return kInterfaceVersionNumber; }

int32_t QVGetLastMessage(int32_t* code, char* text) {
  const TBusyHold hold;
  if (!hold.Held()) return kInterfaceBusy;
  try {
    if (code != nullptr) *code = LastCode;
    if (text == nullptr) return kLastMessageNoText;
    std::memset(text, 0, QVI_LAST_MESSAGE_SIZE);
    std::memcpy(text, LastMessage.data(), std::min<std::size_t>(LastMessage.size(), QVI_LAST_MESSAGE_SIZE - 1));
    return kSuccess;
  } catch (...) {
    return kLastMessageFailed;
  }
}

int32_t QVCreateInterface(void) {
  std::string step = "GetCurrentDir";
  // A refused call leaves the running call's flag, result and timing log alone.
  const TBusyHold hold;
  if (!hold.Held()) return kInterfaceBusy;
  // Every creation starts a new timing log. It is no trace: the tracing switch leaves it alone.
  TimingLog().setFolder(TimingFolderSetting());
  TimingLog().StartTimingLog();
  SetResult(kSuccess, kTextSuccess);
  KeepCaptureBlocksOutOfTheArenas();
  SensorDeviceName.clear();
  try {
    BuildInterface(step);
  } catch (...) {
    SetResult(kCreateException, kTextCreateExceptionPrefix + step + " - " + ExceptionMessage(std::current_exception()));
  }
  if (LastCode != kSuccess) {
    try {
      FreeInterfaceObjects(false);
    } catch (...) {
      SetResult(kCreateCleanupException,
                kTextCreateExceptionPrefix + step + " - " + ExceptionMessage(std::current_exception()));
    }
  }
  return LastCode;
}

int32_t QVDestroyInterface(void) {
  const TBusyHold hold;
  if (!hold.Held()) return kInterfaceBusy;
  SetResult(kSuccess, kTextSuccess);
  try {
    // The scanner routines find no data module without an interface.
    if (DM == nullptr) {
      SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    } else {
      Identix_UnInitializeIdentixScanner(*DM);
      // Leaves the result of the routine before it when the bridge is released cleanly.
      FreeIdentixDll();
    }
    SensorDeviceName.clear();
    FreeInterfaceObjects(true);
    SignedOnFlags.fill(0);
  } catch (...) {
    SetResult(kDestroyException, kTextDestroyException);
  }
  // What the interface's objects held, freed amid blocks still in use, goes back to the system.
  ::malloc_trim(0);
  return LastCode;
}

}  // extern "C"
