#include "integration/InterfaceObjects.h"

#include <exception>

#include "integration/Dmu.h"
#include "integration/ExportCodes.h"
#include "integration/frmCaptureFingersU.h"
#include "integration/frmDisplayCapturedDataU.h"
#include "integration/frmMessageU.h"
#include "integration/frmProgressU.h"
#include "integration/frmSOPasswordU.h"
#include "integration/frmSignonU.h"
#include "integration/frmSingleFingerQualityU.h"
#include "platform/DisplayPlatform.h"

namespace qvi {

namespace {

// A form needs the QApplication of the process; a process whose display cannot be opened gets
// no form, and the interface is not created.
template <class Form>
std::function<Form*()> FormMaker() {
  return [] { return platform::EnsureFormsApplication() ? new Form() : nullptr; };
}

InterfaceMakers LibraryMakers() {
  return {FormMaker<TfrmProgress>(),   [] { return TDM::Create(); },         FormMaker<TfrmSignon>(),
          FormMaker<TfrmSOPassword>(), FormMaker<TfrmSingleFingerQuality>(), FormMaker<TfrmCaptureFingers>(),
          FormMaker<TfrmMessage>(),    FormMaker<TfrmDisplayCapturedData>()};
}

bool Created(CreatedTest test) {
  switch (test) {
    case CreatedTest::SignOnForm:
      return frmSignon != nullptr;
    case CreatedTest::CaptureForm:
      return frmCaptureFingers != nullptr;
    case CreatedTest::ByTheExport:
      return true;
    case CreatedTest::DataModule:
      break;
  }
  return DM != nullptr;
}

}  // namespace

InterfaceMakers& Makers() {
  static InterfaceMakers makers = LibraryMakers();
  return makers;
}

void ResetMakers() { Makers() = LibraryMakers(); }

void SetResult(int32_t code, const std::string& text) {
  LastCode = code;
  LastMessage = text;
}

int32_t RunGuarded(int32_t exceptionCode, const char* routine, const std::function<void()>& work) {
  try {
    work();
  } catch (...) {
    SetResult(exceptionCode, std::string(kTextExceptionWithPrefix) + routine);
  }
  return LastCode;
}

void SetResultUnlessBusy(int32_t code, const std::string& text) {
  const TBusyHold hold;
  if (hold.Held()) SetResult(code, text);
}

std::string ExceptionMessage(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "unknown error";
  }
}

Frame NamedFrame(const char* exportName, int32_t exceptionCode) {
  return Frame{CreatedTest::DataModule, exceptionCode, std::string(kTextExceptionWithPrefix) + exportName};
}

int32_t RunFramed(const Frame& frame, const std::function<void()>& work) {
  // The flag and the result belong to the call that is running: a refused call leaves both.
  const TBusyHold hold;
  if (!hold.Held()) return kInterfaceBusy;
  SetResult(kSuccess, kTextSuccess);
  int32_t result;
  try {
    if (frame.refused && frame.refused()) {
      // The test set the result.
    } else if (!Created(frame.test)) {
      SetResult(kInterfaceNotCreated, kTextInterfaceNotCreated);
    } else {
      work();
    }
    result = LastCode;
  } catch (...) {
    LastMessage = frame.exceptionText;
    if (frame.appendExceptionMessage) LastMessage += ExceptionMessage(std::current_exception());
    if (frame.exceptionSetsLastCode) LastCode = frame.exceptionCode;
    result = frame.exceptionCode;
  }
  if (frame.lastStep) {
    try {
      frame.lastStep(result);
    } catch (...) {
      // The call's result stands: a timing row or a form that failed changes nothing of it.
    }
  }
  return result;
}

}  // namespace qvi
