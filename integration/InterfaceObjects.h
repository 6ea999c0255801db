#pragma once
// The integration library's process-wide state: the result of the last export, the busy flag that
// refuses re-entrant calls, the interface objects (data module and forms), the package image
// slots, and the frame that every framed export runs its work in.

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "integration/ExportCodes.h"

namespace qvi {

class TDM;
class TfrmProgress;
class TfrmSignon;
class TfrmSOPassword;
class TfrmSingleFingerQuality;
class TfrmCaptureFingers;
class TfrmMessage;
class TfrmDisplayCapturedData;

// Set while an export runs. A second call arrives while a running call pumps messages (modal
// forms, waits), or from another thread of a caller that does not keep to one: either way it is
// refused. Taken only through TBusyHold.
inline std::atomic<bool> InterfaceBusy{false};
inline int32_t LastCode = 0;
inline std::string LastMessage = "No message";

// The interface counts as created while these exist.
inline TDM* DM = nullptr;
inline TfrmProgress* frmProgress = nullptr;
inline TfrmSignon* frmSignon = nullptr;
inline TfrmSOPassword* frmSOPassword = nullptr;
inline TfrmSingleFingerQuality* frmSingleFingerQuality = nullptr;
inline TfrmCaptureFingers* frmCaptureFingers = nullptr;
inline TfrmMessage* frmMessage = nullptr;
inline TfrmDisplayCapturedData* frmDisplayCapturedData = nullptr;

// One slot of the images that the package readers take out of an offline package.
struct PackageImageSlot {
  bool SetUp = false;
  std::vector<uint8_t> Image;
  uint16_t FingerNumber = 0;
  uint16_t Quality = 0;
  uint16_t ImageLength = 0;
};
inline std::array<PackageImageSlot, 10> PackageImageSlots;
inline std::array<uint8_t, 10> SignedOnFlags{};
inline std::string SensorDeviceName;

// Switches of QVSetAsMaster that live as long as the library.
inline uint8_t IsMaster = 0;
inline uint8_t ImageRetrievalAllowed = 0;
inline uint8_t AcceptPackagesWithoutFingers = 0;

// The makers of the interface objects, in the order of creation. Each yields the object, or
// null when it could not be made.
struct InterfaceMakers {
  std::function<TfrmProgress*()> progress;
  std::function<std::unique_ptr<TDM>()> dataModule;
  std::function<TfrmSignon*()> signon;
  std::function<TfrmSOPassword*()> soPassword;
  std::function<TfrmSingleFingerQuality*()> singleFingerQuality;
  std::function<TfrmCaptureFingers*()> captureFingers;
  std::function<TfrmMessage*()> message;
  std::function<TfrmDisplayCapturedData*()> displayCapturedData;
};
InterfaceMakers& Makers();
// Back to the library's own makers.
void ResetMakers();

// What a framed export tests to know that the interface is created.
// ByTheExport: the export makes the test itself, at the step where its rules place it.
enum class CreatedTest { DataModule, SignOnForm, CaptureForm, ByTheExport };

// The busy flag held for one call, taken by an atomic test-and-set: of two calls that arrive at
// once only one gets it. A call that did not get it must leave the flag and the result alone,
// since both belong to the call that holds it.
class TBusyHold {
 public:
  TBusyHold() : held_(!InterfaceBusy.exchange(true)) {}
  ~TBusyHold() {
    if (held_) InterfaceBusy = false;
  }
  TBusyHold(const TBusyHold&) = delete;
  TBusyHold& operator=(const TBusyHold&) = delete;
  bool Held() const { return held_; }

 private:
  bool held_;
};

struct Frame {
  CreatedTest test = CreatedTest::DataModule;
  int32_t exceptionCode;
  std::string exceptionText;
  // Some exports report an exception by their result alone and leave LastCode as it was.
  bool exceptionSetsLastCode = true;
  // Some put the exception's own message after exceptionText.
  bool appendExceptionMessage = false;
  // Tests of the export's arguments that its rules place before the created test, made with the
  // flag held: true when the call ends there, with the result the test set.
  std::function<bool()> refused{};
  // The call's last step, after its work or its exception, with the flag still held: what it
  // touches (the timing log, the progress form) belongs to the call that holds the flag, so a
  // call refused as busy never runs it. Gets the call's result; anything it raises is dropped.
  std::function<void(int32_t result)> lastStep{};
};

// The frame of most exports: the data module tested, an exception reported with the code and
// "Exception occurred with " followed by the export's name.
Frame NamedFrame(const char* exportName, int32_t exceptionCode = kExportException);

// Runs `work` inside the export frame: result reset to success, busy refusal, created test,
// exceptions caught into the frame's code and text, busy flag cleared. `work` reports a failure
// through SetResult. Returns LastCode, or the exception code.
int32_t RunFramed(const Frame& frame, const std::function<void()>& work);

void SetResult(int32_t code, const std::string& text);
// For the routines that run inside an export's frame: runs `work`; anything it raises becomes
// `exceptionCode` with "Exception occurred with " + `routine`. Returns LastCode.
int32_t RunGuarded(int32_t exceptionCode, const char* routine, const std::function<void()>& work);
// The message of a caught exception.
std::string ExceptionMessage(std::exception_ptr error);
// For the exports outside the frame: a call made while another runs leaves that call's result.
// The flag is held while the result is set.
void SetResultUnlessBusy(int32_t code, const std::string& text);

}  // namespace qvi
