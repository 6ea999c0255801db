#include "sensor_kit/loader/QL_Console.h"

#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/DeviceEvent.h"
#include "sensor_kit/loader/QL_DeviceMonitor.h"

#include "sensor_kit/loader/QL_DownLoad.h"
#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/loader/QL_MultiDevice.h"
#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/TlUsbClient.h"

namespace kpt_loader {
namespace {

constexpr uint32_t kDefaultBaud = 115200;

std::string gProgramName = "KPT_RazerUzaziz";
std::string gProgramPath;

constexpr const char* kStarLine = "* * * * * * * * * * * * * * * * * * * * * * * * * * * \n";

// Stands where a message box would: nothing of that firmware is loaded, the process ends.
void RefuseForbiddenVersion(const char* path) {
  if (!IsForbiddenFirmware(path)) return;
  std::fprintf(stderr, "%s\n", kForbiddenFirmwareWarning);
  std::exit(1);
}

// The program's own file: where a bundle is carried when none is named.
std::string OwnPath() {
  char path[kOptionText] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// One key without echo from the terminal, or the next character of a redirected input.
int ReadKey() {
  termios saved{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &saved) == 0;
  if (terminal) {
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  }
  const int key = std::getchar();
  if (terminal) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  return key;
}

// An option value is kept only when it fits its field.
bool Take(char (&field)[kOptionText], const char* value) {
  if (std::strlen(value) >= kOptionText) return false;
  QL_CopyText(field, value);
  return true;
}

bool Decimal(const char* text) {
  const size_t n = std::strlen(text);
  return n > 0 && n <= 9 && std::strspn(text, "0123456789") == n;
}

}  // namespace

void ConsoleProgress(int, int, int) {}

const std::string& ProgramPath() { return gProgramPath; }

ConsoleOptions& Options() {
  static ConsoleOptions options;
  return options;
}

void WriteUsage(std::FILE* stream, const std::string& name) {
  const char* n = name.c_str();
  std::fprintf(stream, "\n\n%s\n", n);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "usage :\n");
  std::fprintf(stream, "\t%s -h\n", n);
  std::fprintf(stream, "\t%s -?\n", n);
  std::fprintf(stream,
               "\t%s [-f Firmware] [-t KPT_Serial_Number] [-s SerialComPort] \t\t \t[-b SerialComBaudRate] [-y] [-l] "
               "[-g] [-v]\n",
               n);
  std::fprintf(stream, "\t%s -d\n", n);
  std::fprintf(stream, "\n");
  std::fprintf(stream, "\t-h : This Help \n");
  std::fprintf(stream, "\t-f : firmware upgrading mode\n");
  std::fprintf(stream, "\t Firmware : path with firmware name of the firmware to load to the KPT\n");
  std::fprintf(stream,
               "\t-t : the USB port can be chosen. The loader will only try\n\t \tto load the KPT attached to this USB "
               "port.\n");
  std::fprintf(stream,
               "\t KPT_Serial_Number : The KPT's serial number. The loader will only try\n\t \tto load this KPT.\n");
  std::fprintf(stream,
               "\t-s : the serial port can be chosen. The loader will only try to load \n\t \tthe KPT attached to this "
               "port.\n");
  std::fprintf(stream, "\t SerialComPort : The serial port used by the KPT.\n");
  std::fprintf(stream,
               "\t-b : the serial baudrate can be chosen. The loader will only try to \n\t \tload the KPT using the "
               "specified baudrate.\n");
  std::fprintf(stream,
               "\t SerialComBaudRate : the specified baudrate: 115200, 57600, 19200, \n\t \t14400 or 9600 bauds.\n");
  std::fprintf(stream, "\t-y : answer 'yes' automatically to all the questions.\n");
  std::fprintf(stream, "\t-l : infinite loop for loading.\n");
  std::fprintf(stream, "\t-g : no garbage collector\n");
  std::fprintf(stream, "\t-d : launch %s with all the default options (L + F + V)\n", n);
  std::fprintf(stream, "\n\n\n");
}

int PrintUsage(int argc, char** argv) {
  WriteUsage(stderr, argc > 0 && argv != nullptr ? ProgramBaseName(argv[0]) : gProgramName);
  const ConsoleOptions& o = Options();
  if (o.loop != 0 && o.verbose == 0) std::printf("%d\n", QL_ERR_FLAGS);
  return QL_ERR_FLAGS;
}

int ParseCommandLine(int argc, char** argv) {
  ConsoleOptions& o = Options();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strlen(arg) != 2 || arg[0] != '-') return PrintUsage(argc, argv);
    const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(arg[1])));
    const bool takesValue = letter == 'f' || letter == 't' || letter == 's' || letter == 'b';
    const char* value = nullptr;
    if (takesValue) {
      if (i + 1 >= argc) return PrintUsage(argc, argv);
      value = argv[++i];
    }
    switch (letter) {
      case 'f':
        if (!Take(o.firmwarePath, value)) return PrintUsage(argc, argv);
        break;
      case 't':
        if (o.serialPort[0] != '\0' || !Take(o.serialNumber, value)) return PrintUsage(argc, argv);
        o.serialMode = 0;
        break;
      case 's':
        if (o.serialNumber[0] != '\0' || !Take(o.serialPort, value)) return PrintUsage(argc, argv);
        o.serialMode = 1;
        break;
      case 'b':
        if (!Decimal(value) || !Take(o.baudText, value)) return PrintUsage(argc, argv);
        break;
      case 'y':
        o.yes = 1;
        break;
      case 'l':
        o.loop = 1;
        o.serialMode = 0;
        break;
      case 'g':
        o.noGc = 16;
        break;
      case 'v':
        o.verbose = 1;
        break;
      case 'd':
        o.verbose = 1;
        o.loop = 1;
        break;
      case 'm':
        o.multiDevice = 1;
        break;
      case 'u':
        o.u = 1;
        break;
      default:  // -h, -? and every other letter
        return PrintUsage(argc, argv);
    }
  }
  if (o.firmwarePath[0] != '\0') return QL_OK;
  QL_CopyText(o.firmwarePath, gProgramPath);
  if (IsForbiddenFirmware(o.firmwarePath)) {
    std::fprintf(stderr, "\n%s%s\n%s\n", kStarLine, kForbiddenFirmwareWarning, kStarLine);
    return PrintUsage(argc, argv);
  }
  QL_Loader loader;
  loader.Init(QL_FLAG_REPORT, nullptr);
  const int result = QL_SLib_InitLoader(o.firmwarePath, &loader);
  KPT_QL_CloseLoader(&loader);
  if (result != QL_OK) o.firmwarePath[0] = '\0';
  return result;
}

bool IsForbiddenFirmware(const char* path) {
  return std::strstr(path, "6.03.g") != nullptr || std::strstr(path, "6.03.G") != nullptr;
}

const char* UpgradeStepText(int step, StepTextView view) {
  // The columns follow StepTextView.
  static const char* const kTexts[][3] = {
      {"Initialisation...", "Initialisation...", "Initialisation..."},
      {"Upgrade...", "Upgrade...", "Upgrade..."},
      {"Upgrading. Please wait...", "Upgrading. Please wait...", "Upgrading. Please wait..."},
      {"Erasing useless package...", "Erasing useless package...", "Erasing useless package..."},
      {"Upgrade done.", "Upgrade done.", "Upgrade done."},
      {"Garbage Collector...", "Garbage Collector... This process may take several minutes", "Garbage Collector..."},
      {"Checking...", "Checking...", "Checking..."},
      {"Congratulation, the upgrade was a success.", "Congratulation, the upgrade was a success.", ""},
      {"The version is not coherent after upgrade", "The version is not coherent after upgrade",
       "The version is not coherent"},
  };
  return step >= 100 && step <= 108 ? kTexts[step - 100][static_cast<int>(view)] : "";
}

void ConsoleStep(int step) {
  if (Options().verbose != 0 && step >= 100 && step <= 108)
    std::printf("     %s\n", UpgradeStepText(step, StepTextView::Console));
}

int ConsoleQuestion(int code, const char* text) {
  // Workers of the multi-device mode ask at once: one question at a time on the terminal.
  static std::mutex asking;
  std::lock_guard hold(asking);
  const bool verbose = Options().verbose != 0;
  int refusal = 0;
  switch (code) {
    case QL_ASK_INCOHERENT:
      refusal = QL_ERR_INCOHERENT;
      if (verbose) std::printf("WARNING: The current firmware has failed the version coherence checking.\n");
      break;
    case QL_ASK_IDENTICAL:
      refusal = QL_ERR_IDENTICAL;
      if (verbose) std::printf("WARNING: The current firmware version is identical. Updating the device is useless.\n");
      break;
    case QL_ASK_NEWER:
      refusal = QL_ERR_NEWER;
      if (verbose) std::printf("WARNING: The current firmware version (%s) is more recent.\n", text ? text : "");
      break;
    default:
      break;
  }
  if (Options().yes != 0) return 0;
  if (verbose) std::printf("Do you want to continue ? type Y or N\n");
  std::fflush(stdout);
  const int key = ReadKey();
  if (verbose) std::printf("response : %c\n", key == EOF ? ' ' : key);
  return key == 'Y' || key == 'y' ? 0 : refusal;
}

void ConsoleMessage(int message, const char* a, const char* b, const char* c, int error) {
  if (Options().verbose == 0) return;
  switch (message) {
    case QL_MSG_INCOMPATIBLE:
      std::printf("ERR: It is not possible to download a %s firmware into a %s device\n", a, b);
      break;
    case QL_MSG_INCOHERENT:
      std::printf("WAR: The version is not coherent\n");
      break;
    case QL_MSG_IDENTICAL:
      std::printf("WAR: The firmware is identical\n");
      break;
    case QL_MSG_NEWER:
      std::printf("WAR: The current firmware version (%s v%s) is more recent\n", b, c);
      break;
    case QL_MSG_BUSY:
      std::printf("ERR: Another application is probably using the KPT\n");
      break;
    case QL_MSG_NO_DRIVER:
      std::printf(
          "ERR: Please check the LumeriSmart\nis correctly plugged to the PC\nor that the USB driver has been "
          "correctly "
          "installed\n");
      break;
    case QL_MSG_UNPLUGGED:
      std::printf("ERR: Please check the LumeriSmart\nis correctly plugged to the PC\n");
      break;
    case QL_MSG_NO_PORT:
      std::printf("ERR: ");
      std::printf(kNoPortText, a);
      std::printf("\n");
      break;
    case QL_MSG_ERROR:
      std::printf("ERR: Error %d occured\nPlease contact Halvorn ostrel for more details.\n", error);
      break;
    case QL_MSG_ONLY_NBX:
      std::printf("ERR: It is not possible to download a firmware version (%s v%s) into a %s device (only for NBX)", a,
                  b, c);
      break;
    case QL_MSG_ONLY_KPT:
      std::printf("ERR: It is not possible to download a firmware version (%s v%s) into a %s device (only for KPT)", a,
                  b, c);
      break;
    default:
      break;
  }
}

int RunLoad(const char* path, uint32_t baud, uint8_t serialMode, const char* port, const char* serialNumber) {
  const bool verbose = Options().verbose != 0;
  RefuseForbiddenVersion(path);
  if (verbose) {
    if (serialMode == 1) {
      std::printf("Start Loading SERIAL %s\n", port);
    } else {
      std::printf("Start Loading USB %s\n", serialNumber);
    }
  }
  QL_Loader loader;
  loader.Init(QL_FLAG_REPORT, nullptr);
  int result = QL_SLib_InitLoader(path, &loader);
  if (verbose) std::printf("QL_SLib_InitLoader returned %d\n", result);
  if (result == QL_OK) {
    const std::string identity = BuildIdentityText(gProgramPath.c_str());
    uint8_t coherent = 0;
    result = KPT_QL_DownLoad(serialMode == 1 ? "RS232" : "USB", port, serialNumber, baud, nullptr, &coherent, &loader,
                             ConsoleStep, ConsoleProgress, ConsoleQuestion, ConsoleMessage, identity.c_str(), 0);
    if (verbose) std::printf("KPT_QL_DownLoad returned %d\n", result);
    // A script tells an incoherent end and a lost report from a success by the status.
    if (result == QL_OK && coherent == 0) result = QL_ERR_NOT_COHERENT;
    if (loader.reportLost != 0) {
      std::fprintf(stderr, "The upgrade report %s could not be written\n", QL_ReportName(loader).c_str());
      if (result == QL_OK) result = QL_ERR_REPORT_LOST;
    }
  }
  KPT_QL_CloseLoader(&loader);
  if (verbose) std::printf("KPT_QL_CloseLoader returned\n");
  return result;
}

int ConsoleSingleDevice() {
  const ConsoleOptions& o = Options();
  if (o.serialMode == 1) {
    const uint32_t baud =
        o.baudText[0] != '\0' ? static_cast<uint32_t>(std::strtoul(o.baudText, nullptr, 10)) : kDefaultBaud;
    return RunLoad(o.firmwarePath, baud, 1, o.serialPort, o.serialNumber);
  }
  return ConsoleUsbWait();
}

int ConsoleUsbWait() {
  ConsoleOptions& o = Options();
  const bool verbose = o.verbose != 0;
  // Refused before waiting for a sensor it would never be loaded into.
  RefuseForbiddenVersion(o.firmwarePath);
  DeviceMonitor& monitor = TheDeviceMonitor();
  // Without a serial number the first sensor plugged in is taken, with -l or without: a run that
  // could accept none would wait for ever.
  monitor.SetSingleDeviceTarget(o.serialNumber, o.loop != 0 || o.serialNumber[0] == '\0');
  int result = QL_OK;
  if (monitor.Start(DeviceMonitor::Proc::SingleDevice) != 0) return result;
  do {
    if (verbose) {
      std::printf("================================================================\n\n");
      std::printf("Test_KPT_RazerUzaziz_Prod Firmware : %s\n", o.firmwarePath);
      std::printf("Branchez un KPT, Port de com traqué : %s\n", o.serialNumber[0] != '\0' ? o.serialNumber : "tous");
    }
    std::fflush(stdout);
    monitor.StartWorking().Wait(platform::processDeviceClock(), platform::DeviceEvent::kForever);
    PendingSensor sensor;
    if (!monitor.Front(&sensor)) continue;
    QL_CopyText(o.serialNumber, sensor.serialNumber.c_str());
    QL_CopyText(o.serialPort, sensor.portName.c_str());
    result = RunLoad(o.firmwarePath, kDefaultBaud, o.serialMode, o.serialPort, o.serialNumber);
    monitor.Pop();
  } while (monitor.Loop());
  monitor.Stop();
  return result;
}

int ConsoleMain(int argc, char** argv) {
  Options() = ConsoleOptions();
  gProgramPath = OwnPath();
  if (argc > 0 && argv != nullptr) gProgramName = ProgramBaseName(argv[0]);
  const int result = ParseCommandLine(argc, argv);
  if (result != QL_OK) return result;
  const int run = Options().multiDevice == 1 ? MultiDeviceMain() : ConsoleSingleDevice();
  // No thread of the run outlives it: the device monitors would otherwise still signal their
  // events while the program's statics are destroyed.
  TheDeviceMonitor().Stop();
  TlUsb_Shutdown();
  return run;
}

int ExitStatus(int result) {
  switch (result) {
    case QL_OK:
      return 0;
    case QL_ERR_FLAGS:
      return 2;
    case QL_ERR_OPEN:
      return 3;
    case QL_ERR_CRC:
      return 4;
    case QL_ERR_FORMAT:
      return 5;
    case QL_ERR_NOT_COHERENT:
      return 6;
    case QL_ERR_REPORT_LOST:
      return 7;
    case QL_ERR_INCOMPATIBLE:
      return 10;
    case QL_ERR_NEWER:
      return 11;
    case QL_ERR_INCOHERENT:
      return 12;
    case QL_ERR_IDENTICAL:
      return 13;
    case QL_ERR_FREE_SPACE:
      return 14;
    case QL_ERR_NO_ROOM:
      return 15;
    case QL_ERR_ONLY_NBX:
    case QL_ERR_ONLY_KPT:
      return 16;
    default:
      return result > 0 && result < 256 ? result : 20;
  }
}

}  // namespace kpt_loader
