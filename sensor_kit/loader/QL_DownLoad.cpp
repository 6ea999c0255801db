#include "sensor_kit/loader/QL_DownLoad.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string_view>

#include "platform/SerialPort.h"
#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Transports.h"
#include "sensor_kit/loader/QL_Upgrade.h"
#include "sensor_kit/loader/TlUsbCodes.h"

namespace kpt_loader {
namespace {

constexpr const char* kStars = "****************************************************";  // 52

void Step(StepCallback step, int code) {
  if (step != nullptr) step(code);
}

void Progress(ProgressCallback progress, int code, int b) {
  if (progress != nullptr) progress(code, 0, b);
}

bool Is(const char* text, std::initializer_list<const char*> any) {
  return std::any_of(any.begin(), any.end(), [&](const char* t) { return std::strcmp(text, t) == 0; });
}

void QL_ReportDate(const QL_Loader* loader) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char line[128];
  std::strftime(line, sizeof line, "%A, %B %d, %Y, %H:%M:%S", &local);
  QL_ReportLine(loader, line);
}

void QL_ReportBundle(const QL_Loader* loader) {
  QL_Report(loader, "Upgrade to %s V%s", loader->softwareReference, loader->version);
  QL_Report(loader, "\nList of package to be updated (N=%d):", static_cast<int>(loader->recordCount));
  QL_ReportLine(loader, "  ID: Nom:            Date:(YY/MM/DD)");
  for (uint32_t i = 0; i < loader->recordCount; ++i) {
    const BundlePackage& p = loader->records[i];
    QL_Report(loader, "  %-3d %-15s %02d/%02d/%02d", p.identifier, p.name, p.year, p.month, p.day);
  }
}

void QL_ReportDevicePackages(const DeviceState* state, const QL_Loader* loader) {
  QL_Report(loader, "\nList of actual KPT package (N=%d):", static_cast<int>(state->packageCount));
  QL_ReportLine(loader, "  ID: Nom:            Date:(YY/MM/DD)");
  for (const DevicePackage& p : state->packages) {
    QL_Report(loader, "  %-3d %-15s %02d/%02d/%02d", p.identifier, p.name, p.year, p.month, p.day);
  }
}

// Every bundle package stands on the sensor as the bundle has it.
bool PackagesAgree(const DeviceState* state, const QL_Loader* loader) {
  for (uint32_t i = 0; i < loader->recordCount; ++i) {
    const BundlePackage& n = loader->records[i];
    const bool there = std::any_of(state->packages.begin(), state->packages.end(), [&](const DevicePackage& p) {
      return p.identifier == n.identifier && p.check[0] == n.check[0] && p.check[1] == n.check[1];
    });
    if (!there) return false;
  }
  return true;
}

// The sensor's reference and version items read back as the bundle's (the version as far as the
// sensor's item is read).
bool NamesTheBundle(const DeviceState* state, const QL_Loader* loader) {
  const size_t version = std::strlen(state->version);
  return std::strcmp(state->reference, loader->softwareReference) == 0 &&
         version == std::min(std::strlen(loader->version), kVersionItemRead) &&
         std::memcmp(state->version, loader->version, version) == 0;
}

// A serial port the open could not have found a sensor on: not in the port table, or naming a
// device that is not a terminal. (Another opener holding the port is told apart from these.)
bool NoSuchSerialPort(const DeviceState* state) {
  if (QL_UsbKind(state->kind)) return false;
  const auto path = platform::SerialPortTable::FromSettings().DevicePath(state->port);
  if (!path) return true;
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR;
  const bool terminal = ::isatty(fd) != 0;
  ::close(fd);
  return !terminal;
}

int QL_ReportError(int code, DeviceState* state, const QL_Loader* loader, MessageCallback message) {
  // Codes that say the sensor cannot be reached: no use trying to restart it.
  static constexpr int kUnreachable[] = {-523,
                                         -396,
                                         -397,
                                         -430,
                                         -553,
                                         kTlUsbPortOpen,
                                         kTlUsbNoSensor,
                                         kTlUsbStopped,
                                         kTlUsbServerEnded,
                                         kTlUsbServerTimeout,
                                         kTlUsbServerNotRunning};
  if (std::find(std::begin(kUnreachable), std::end(kUnreachable), code) == std::end(kUnreachable)) {
    (void)QL_ChangeRunLevel(kRunLevelApplication, state, loader);
  }
  const char* a = loader->softwareReference;
  const char* b = state->reference;
  const char* c = state->version;
  char text[1024];
  int id = QL_MSG_ERROR;
  switch (code) {
    case QL_ERR_INCOMPATIBLE:
      id = QL_MSG_INCOMPATIBLE;
      std::snprintf(text, sizeof text, "It is not possible to download a %s firmware into a %s device", a, b);
      break;
    case QL_ERR_NEWER:
      id = QL_MSG_NEWER;
      std::snprintf(text, sizeof text, "The current firmware version (%s v%s) is more recent", b, c);
      break;
    case QL_ERR_INCOHERENT:
      id = QL_MSG_INCOHERENT;
      std::snprintf(text, sizeof text, "The version is not coherent");
      break;
    case QL_ERR_IDENTICAL:
      id = QL_MSG_IDENTICAL;
      std::snprintf(text, sizeof text, "The firmware is identical");
      break;
    case QL_ERR_ONLY_NBX:
    case QL_ERR_ONLY_KPT:
      id = code == QL_ERR_ONLY_NBX ? QL_MSG_ONLY_NBX : QL_MSG_ONLY_KPT;
      b = loader->version;
      c = state->productName;
      std::snprintf(text, sizeof text,
                    code == QL_ERR_ONLY_NBX
                        ? "It is not possible to download a firmware version (%s v%s) into a %s device (only for NBX)"
                        : "It is not possible to download a firmware version (%s v%s) into a %s device (only for KPT)",
                    a, b, c);
      break;
    case -523:
      if (NoSuchSerialPort(state)) {
        id = QL_MSG_NO_PORT;
        a = state->port;
        std::snprintf(text, sizeof text, kNoPortText, a);
        break;
      }
      [[fallthrough]];
    case -396:
    case kTlUsbPortOpen:  // another process holds the sensor's port
      id = QL_MSG_BUSY;
      std::snprintf(text, sizeof text, "Another application is probably using the KPT");
      break;
    case -397:
      id = QL_MSG_NO_DRIVER;
      std::snprintf(text, sizeof text,
                    "Please check the LumeriSmart\nis correctly plugged to the PC \nor that the USB driver has been "
                    "correctly installed");
      break;
    default:
      if (QL_SensorLost(code)) {
        id = QL_MSG_UNPLUGGED;
        std::snprintf(text, sizeof text, "Please check the LumeriSmart\nis correctly plugged to the PC");
      } else {
        std::snprintf(text, sizeof text, "Error %d occured\nPlease contact Halvorn SA for more details.", code);
      }
      break;
  }
  if (message != nullptr) message(id, a, b, c, code);
  QL_CloseDevice(state, loader);
  QL_ReportLine(loader, "");
  QL_ReportLine(loader, text);
  return code;
}

}  // namespace

bool QL_SensorLost(int code) {
  switch (code) {
    case -430:
    case -553:
    case kTlUsbNoSensor:
    case kTlUsbStopped:
    case kTlUsbServerEnded:
    case kTlUsbServerTimeout:
    case kTlUsbServerNotRunning:
      return true;
    default:
      return false;
  }
}

int QL_AskQuestion(const QL_Loader* loader, QuestionCallback question, int code, const char* text) {
  int answer = QL_ERR_FLAGS;
  switch (code) {
    case QL_ASK_INCOHERENT:
      answer = QL_ERR_INCOHERENT;
      QL_ReportLine(
          loader,
          "\nWARNING : The current firmware has failed the version coherence checking.\nYour Lumerismart may "
          "have an unstable behavior. Upgrading a new firmware\nmay fix the problem, but note Halvorn SA will "
          "accept no responsability\nif the process fails.\nDo you want to proceed ?");
      break;
    case QL_ASK_IDENTICAL:
      answer = QL_ERR_IDENTICAL;
      QL_ReportLine(loader,
                    "\nThe current firmware version is identical.\nUpdating the device is useless.\nDo you really want "
                    "to proceed ?");
      break;
    case QL_ASK_NEWER:
      answer = QL_ERR_NEWER;
      QL_Report(loader, "\nThe current firmware version (%s) is more recent.\nDo you really want to proceed ?",
                text != nullptr ? text : "");
      break;
    default:
      break;
  }
  if (question != nullptr) answer = question(code, text);
  QL_Report(loader, "Response :%d", answer);
  return answer;
}

int QL_CheckCompatibility(const DeviceState* state, const QL_Loader* loader, QuestionCallback question) {
  const char* rd = state->reference;
  const char* rb = loader->softwareReference;
  if (Is(rd, {"", "KPTGeneric", "KPTTESTS"})) return QL_OK;
  if (std::strcmp(rb, "KPT") == 0 && !Is(rd, {"KPT200", "KPT300", "KPT_WSQ", "KPT"})) return QL_ERR_INCOMPATIBLE;
  if (std::strcmp(rb, "KPT_WSQ") == 0 && !Is(rd, {"KPT200", "KPT300", "KPT", "KPT_WSQ"})) return QL_ERR_INCOMPATIBLE;
  if (state->coherent == 0) return QL_AskQuestion(loader, question, QL_ASK_INCOHERENT, "");
  if (std::strcmp(rd, rb) != 0) return QL_OK;
  const int order = std::strcmp(loader->version, state->version);
  if (order == 0) return QL_AskQuestion(loader, question, QL_ASK_IDENTICAL, "");
  if (order < 0) {
    char text[2 * QL_TEXT + 4];
    std::snprintf(text, sizeof text, "%s v%s", rd, state->version);
    return QL_AskQuestion(loader, question, QL_ASK_NEWER, text);
  }
  return QL_OK;
}

int KPT_QL_DownLoad(const char* kind, const char* port, const char* serialNumber, uint32_t baud, uint8_t* attempted,
                    uint8_t* coherent, QL_Loader* loader, StepCallback step, ProgressCallback progress,
                    QuestionCallback question, MessageCallback message, const char* identity, int postCommand) {
  uint8_t attemptedLocal = 0, coherentLocal = 0;
  if (attempted == nullptr) attempted = &attemptedLocal;
  if (coherent == nullptr) coherent = &coherentLocal;
  *attempted = 0;
  *coherent = 0;
  QL_Report(loader, "\n%s", kStars);
  QL_ReportLine(loader, identity);
  QL_ReportLine(loader, kStars);
  QL_ReportDate(loader);
  QL_ReportBundle(loader);

  DeviceState state;
  QL_InitDeviceState(&state);
  Step(step, 100);
  int result = QL_OpenDevice(kind, port, serialNumber, baud, &state, loader);
  if (result == QL_OK) result = QL_CheckCompatibility(&state, loader, question);
  uint8_t security = 0;
  if (result == QL_OK) {
    (void)QL_GetSecurityOptions(&state, loader, &security);
    result = QL_GetAll(&state, loader);
  }
  if (result == QL_OK) {
    QL_ReportDevicePackages(&state, loader);
    Step(step, 101);
    result = QL_Upgrade(&state, loader, step, progress, security);
  }
  // The bundle's coherence is written only over the packages it names, as read back from the
  // sensor: otherwise it would claim a firmware that is not there.
  bool coherenceWritten = false;
  if (result == QL_OK) result = QL_GetAll(&state, loader);
  if (result == QL_OK) {
    if (PackagesAgree(&state, loader)) {
      result = QL_SetCoherence(&state, loader);
      coherenceWritten = result == QL_OK;
    } else {
      QL_ReportLine(loader, "\nThe packages differ from the bundle: coherence not written");
    }
  }
  if (result == QL_OK && loader->noGarbageCollector == 0) {
    Step(step, 105);
    Progress(progress, 400, 1);
    Progress(progress, 401, 0);
    result = QL_GarbageCollector(&state, loader);
    if (result == QL_OK) Progress(progress, 401, 0);
  }
  if (result == QL_OK) {
    Step(step, 106);
    result = QL_ChangeRunLevel(kRunLevelApplication, &state, loader);
  }
  if (result == QL_OK) {
    *attempted = 1;
    result = QL_GetCoherence(&state, loader);
  }
  if (result == QL_OK) result = QL_ReadReference(&state, loader);
  if (result == QL_OK) result = QL_ReadVersion(&state, loader);
  if (result != QL_OK) return QL_ReportError(result, &state, loader, message);

  // The verdict stands on what this run wrote and read back, never on items an earlier firmware left.
  if (!coherenceWritten || !NamesTheBundle(&state, loader)) state.coherent = 0;
  const char* finalText = "The version is not coherent after upgrade";
  if (state.coherent != 0) {
    *coherent = 1;
    Step(step, 107);
    finalText = "Congratulation, the upgrade was a success.";
  } else {
    Step(step, 108);
  }
  if (postCommand == 1 && state.coherent != 0) {
    *attempted = 1;
    uint8_t status = 0;
    static constexpr uint8_t kBytes[3] = {3, 4, 0};
    result = QL_CheckResult("KPT_Command150", KPT_Command150(state.link, kBytes, &status), 0, &state, loader);
  }
  QL_CloseDevice(&state, loader);
  QL_ReportLine(loader, "");
  QL_ReportLine(loader, finalText);
  return result;
}

std::string ProgramBaseName(const char* path) {
  std::string_view name = path != nullptr ? path : "";
  if (const size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  if (const size_t dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
  return std::string(name);
}

std::string BuildIdentityText(const char* programPath) {
  std::string version = QL_FILE_VERSION;
  std::replace(version.begin(), version.end(), ',', '.');
  return std::string(QL_COMPANY_NAME) + "   " + ProgramBaseName(programPath) + "   V" + version;
}

}  // namespace kpt_loader
