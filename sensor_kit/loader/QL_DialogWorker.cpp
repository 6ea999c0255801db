// The single-sensor upgrade of the wizard on its worker thread, and the callbacks through which it
// reports: they post to the dialog thread, and only the message boxes wait for the operator.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DialogApp.h"
#include "sensor_kit/loader/QL_DialogSheet.h"
#include "sensor_kit/loader/QL_DownLoad.h"

namespace kpt_loader {
namespace {

constexpr char kAskIncoherent[] =
    "WARNING : The current firmware has failed the version coherence checking.\nYour Lumerismart may have an unstable "
    "behavior. Upgrading a new firmware\nmay fix the problem, but note Halvorn Ostrel will accept no responsability\n"
    "if the process fails.\n\nDo you want to proceed ?";
constexpr char kAskIdentical[] = "The current firmware version is identical.\nUpdating the device is useless.";
constexpr char kAskNewer[] = "The current firmware version (%s) is more recent.\n\nDo you really want to proceed ?";
constexpr char kContact[] = "Please contact Halvorn Ostrel for more details.";

CWizard97PropertySheet* Sheet() {
  CLoaderApp* app = CLoaderApp::Current();
  return app != nullptr ? app->mainWindow : nullptr;
}

const char* Arg(const char* text) { return text != nullptr ? text : ""; }

// printf-style into a string of the length the text needs.
template <typename... Args>
std::string Format(const char* format, Args... args) {
  const int length = std::snprintf(nullptr, 0, format, args...);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(text.data(), text.size(), format, args...);
  text.resize(static_cast<size_t>(length));
  return text;
}

void Post(int message, std::string text) {
  CWizard97PropertySheet* sheet = Sheet();
  if (sheet == nullptr) return;
  CLoaderApp* app = CLoaderApp::Current();
  sheet->PostThreadMessage(message, 0, 0, app->KeepStatusText(std::move(text)));
}

std::string ErrorText(int error) {
  const char* cause = nullptr;
  switch (error) {
    case -225:
      cause = "Security configuration is not correct.";
      break;
    case -223:
      cause = "Load this firmware is forbidden. The signature was not generated withthe same key.";
      break;
    case -49:
      cause = "Load an old firmware is forbidden.";
      break;
    case -32:
      cause = "A package is not erasable.";
      break;
    default:
      return Format("Error %d occured\n%s", error, kContact);
  }
  return Format("Error %d occured:\n%s\n%s", error, cause, kContact);
}

}  // namespace

void UpgradeWorkerThread(CWizard97PropertySheet* sheet, UpgradeJob job) {
  sheet->loaded = 0;
  sheet->coherent = 0;
  uint32_t baud = 115200;
  if (job.interfaceText != "USB") baud = static_cast<uint32_t>(std::strtoul(job.baudText.c_str(), nullptr, 10));
  uint8_t attempted = 0, coherent = 0;
  const int result =
      KPT_QL_DownLoad(job.interfaceText.c_str(), job.portName.c_str(), job.serialNumber.c_str(), baud, &attempted,
                      &coherent, &sheet->App().loader, DialogStepCallback, DialogProgressCallback,
                      DialogQuestionCallback, DialogMessageCallback, sheet->identityText.c_str(), 0);
  if (result == QL_OK) {
    sheet->loaded = attempted == 1 ? 1 : 0;
    sheet->coherent = coherent == 1 ? 1 : 0;
  } else {
    // Identical firmware was left as it is: coherent, but not upgraded.
    if (result == QL_ERR_IDENTICAL) sheet->coherent = 1;
    sheet->PostThreadMessage(WM_QL_STATUS, 0, 0, std::string());
  }
  sheet->lastResult_ = result;
  sheet->PostWizardButtons(kWizardFinish);
  sheet->PostThreadMessage(WM_QL_NEXTPAGE, 0, 0);
  sheet->PostWorkerEnded();
}

void DialogStepCallback(int step) {
  const std::string text = UpgradeStepText(step, StepTextView::Wizard);
  Post(step == 107 || step == 108 ? WM_QL_NOTE : WM_QL_STATUS, text);
}

void DialogProgressCallback(int code, int a, int b) {
  CWizard97PropertySheet* sheet = Sheet();
  if (sheet == nullptr) return;
  if (code == 400) sheet->PostThreadMessage(WM_QL_PROGRESS, 400, b);
  if (code == 401) sheet->PostThreadMessage(WM_QL_PROGRESS, 401, 0);
}

int DialogQuestionCallback(int code, const char* text) {
  CWizard97PropertySheet* sheet = Sheet();
  switch (code) {
    case QL_ASK_INCOHERENT:
      return LoaderMessageBox(sheet, "msgAskIncoherent", QString::fromLatin1(kAskIncoherent), QMessageBox::Warning,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::No
                 ? QL_ERR_INCOHERENT
                 : 0;
    case QL_ASK_IDENTICAL:
      LoaderMessageBox(sheet, "msgAskIdentical", QString::fromLatin1(kAskIdentical), QMessageBox::Information);
      return QL_ERR_IDENTICAL;
    case QL_ASK_NEWER:
      return LoaderMessageBox(sheet, "msgAskNewer", Text8(Format(kAskNewer, Arg(text))), QMessageBox::Warning,
                              QMessageBox::Yes | QMessageBox::No) == QMessageBox::No
                 ? QL_ERR_NEWER
                 : 0;
    default:
      return 0;
  }
}

void DialogMessageCallback(int message, const char* a, const char* b, const char* c, int error) {
  std::string text;
  bool box = true;
  switch (message) {
    case QL_MSG_INCOMPATIBLE:
      text = Format("It is not possible to download a %s firmware into a %s device", Arg(a), Arg(b));
      break;
    case QL_MSG_INCOHERENT:
      text = "The version is not coherent";
      box = false;
      break;
    case QL_MSG_IDENTICAL:
      text = "The firmware is identical";
      box = false;
      break;
    case QL_MSG_NEWER:
      text = Format("The current firmware version (%s v%s) is more recent", Arg(b), Arg(c));
      box = false;
      break;
    case QL_MSG_BUSY:
      text = "Another application is probably using the KPT";
      break;
    case QL_MSG_NO_DRIVER:
      text =
          "Please check the LumeriSmart\nis correctly plugged to the PC \nor that the USB driver has been correctly "
          "installed";
      break;
    case QL_MSG_UNPLUGGED:
      text = "Please check the LumeriSmart\nis correctly plugged to the PC";
      break;
    case QL_MSG_NO_PORT:
      text = Format(kNoPortText, Arg(a));
      break;
    case QL_MSG_ERROR:
      text = ErrorText(error);
      break;
    case QL_MSG_ONLY_NBX:
      text = Format("It is not possible to download a firmware version (%s v%s) into a %s device (only for NBX)",
                    Arg(a), Arg(b), Arg(c));
      break;
    case QL_MSG_ONLY_KPT:
      text = Format("It is not possible to download a firmware version (%s v%s) into a %s device (only for KPT)",
                    Arg(a), Arg(b), Arg(c));
      break;
    default:
      box = false;
      break;
  }
  if (box) LoaderMessageBox(Sheet(), "msgLoaderMessage", Text8(text), QMessageBox::NoIcon);
  Post(WM_QL_STATUS, std::move(text));
}

}  // namespace kpt_loader
