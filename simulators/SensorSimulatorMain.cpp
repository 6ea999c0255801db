// The simulated sensor as a program: prints the device path of its serial line and serves it
// until interrupted. Put the path in the port table (QV_SERIAL_PORTS="COM3=<path>").
//
//   sensor_simulator [--loader] [usb <tree> <device folder> [<number>]]
//   sensor_simulator --help
//
// With "usb <tree> <device folder>" it is attached by USB instead: it speaks envelopes and plugs
// itself into the sysfs-like tree (QV_USB_DEVICES=<tree>, QV_USB_DEV_FOLDER=<device folder>).
// Sensor <number> (1 to 99, 1 when not given) is USB device 1-<number> on ttyACM<number - 1>
// with serial number SIM<number in four digits>, so several programs give several sensors in
// one tree; the discovery names ttyACM0..ttyACM24 itself (COM51..COM75) when the port table
// does not. --loader starts it with its loader mode
// on, as the firmware loader needs it.
//
// Its standard input is the person at the platen and at the test bench, one command a line, each
// answered on standard output once it holds ("refused: <line>" when it is not understood); the
// commands are the text of kCommands below. The end of the input leaves the sensor as it is.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simulators/SensorLoaderMode.h"
#include "simulators/SensorSimulator.h"
#include "simulators/SyntheticFingerprint.h"

namespace {

using simulators::SensorSimulator;
using Bytes = std::vector<uint8_t>;

// The longest a tapped finger waits for the capture that takes it.
constexpr std::chrono::seconds kTapCeiling{30};

constexpr const char* kUsage = "usage: sensor_simulator [--loader] [usb <tree> <device folder> [<number>]]\n";

constexpr int kMostUsbSensors = 99;

constexpr const char* kCommands =
    "The platen (at the start master 1's finger lies on it, as after \"place 1\"):\n"
    "  place <seed> [<impression> [<pattern> <ridge period>]]\n"
    "                          a 416 x 416 finger of that master lies on the platen (pattern 0 arch,\n"
    "                          1 left loop, 2 right loop, 3 whorl, 4 tented arch; period in pixels)\n"
    "  tap <seed> [...]        that finger for one capture: put down and, once a capture has taken\n"
    "                          it, lifted again (answered then)\n"
    "  lift                    the finger is lifted\n"
    "  await <milliseconds>    \"waiting\" once a capture waits for a finger on the empty platen,\n"
    "                          \"idle\" when none did within that time\n"
    "The sensor:\n"
    "  database <capacity> [<used> [<fields>]]\n"
    "                          database 0 with room for that many records, <used> of them taken\n"
    "                          (RECORD0, RECORD1, ...), <fields> fields F1.. of 16 bytes\n"
    "  database none           no database\n"
    "  identity <private key file> <certificate file>\n"
    "                          the secure identity (DER files): the security commands and the\n"
    "                          secure modes answer\n"
    "The loader mode (what the firmware loader talks to):\n"
    "  loader                  the loader mode answers\n"
    "  package <file>          installs a package (the bytes of one package of a bundle)\n"
    "  capacity <bytes>        the flash the packages may fill\n"
    "  refuse-saves <id> <n>   the next n saves of package <id> are refused (warning -34)\n"
    "  lose-saves <id> <n>     the next n saves of package <id> are acknowledged and lost\n"
    "Faults:\n"
    "  delay <milliseconds>    every reply is held back that long\n"
    "  silence on|off          requests are taken and never answered\n"
    "  corrupt <n>             the next n packets sent are corrupted\n"
    "  drop <n>                the next n packets sent are dropped\n"
    "  nack <n>                the next n packets received are refused\n"
    "  refuse <identifier>     that command (hexadecimal) gets an error reply\n"
    "  unplug                  (usb) the sensor leaves the tree and hangs up\n"
    "  replug                  (usb) it comes back on a new line\n"
    "  unplug-at <identifier> [<n>]\n"
    "                          (usb) pulled out as the n-th (1) request of that command\n"
    "                          (hexadecimal) comes, which it leaves unanswered\n"
    "  help                    this list\n";

bool ReadFile(const std::string& path, Bytes* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

simulators::SensorCommands::DatabaseConfig Database(uint32_t capacity, uint32_t used, int fields) {
  simulators::SensorCommands::DatabaseConfig config;
  config.capacity = capacity;
  config.used = used;
  for (int i = 1; i <= fields; ++i) config.fields.push_back({16, "F" + std::to_string(i), false});
  return config;
}

// The answer to one command line, or "" when the line is not a command.
std::string Follow(SensorSimulator& sensor, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "place" || command == "tap") {
    simulators::FingerSpec finger;
    finger.width = finger.height = simulators::SensorCommands::kImageSide;
    if (!simulators::ReadFingerWords(words, finger)) return "";
    sensor.SetLiftAfterCapture(command == "tap");
    sensor.PlaceFingers({finger});
    if (command == "tap") sensor.WaitForWaitingCapture(false, kTapCeiling);
    return "placed";
  }
  if (command == "lift") {
    sensor.PlaceFingers({});
    return "lifted";
  }
  if (command == "help") return kCommands;
  std::string text;
  long a = 0, b = 0, c = 0;
  if (command == "await" && words >> a && a >= 0) {
    return sensor.WaitForWaitingCapture(true, std::chrono::milliseconds(a)) ? "waiting" : "idle";
  }
  if (command == "database" && words >> text) {
    if (text == "none") {
      sensor.Commands().SetDatabase(std::nullopt);
      return "no database";
    }
    std::istringstream capacity(text);
    if (!(capacity >> a) || a <= 0) return "";
    if (words >> b) words >> c;
    if (b < 0 || b > a || c < 0 || c > 20) return "";
    sensor.Commands().SetDatabase(Database(static_cast<uint32_t>(a), static_cast<uint32_t>(b), static_cast<int>(c)));
    return "database";
  }
  if (command == "identity") {
    std::string keyPath, certificatePath;
    Bytes key, certificate;
    if (!(words >> keyPath >> certificatePath) || !ReadFile(keyPath, &key) ||
        !ReadFile(certificatePath, &certificate)) {
      return "";
    }
    sensor.Security().SetIdentity(std::move(key), std::move(certificate));
    return "identity";
  }
  if (command == "loader") {
    sensor.LoaderMode().Enable();
    return "loader";
  }
  if (command == "package") {
    Bytes package;
    if (!(words >> text) || !ReadFile(text, &package)) return "";
    sensor.LoaderMode().InstallPackage(package);
    return "package";
  }
  if (command == "capacity" && words >> a && a >= 0) {
    sensor.LoaderMode().SetCapacity(static_cast<uint32_t>(a));
    return "capacity";
  }
  if ((command == "refuse-saves" || command == "lose-saves") && words >> a >> b && a >= 0 && a < 256 && b >= 0) {
    if (command == "refuse-saves") {
      sensor.LoaderMode().RefuseSaves(static_cast<uint8_t>(a), static_cast<int>(b));
    } else {
      sensor.LoaderMode().LoseSaves(static_cast<uint8_t>(a), static_cast<int>(b));
    }
    return command;
  }
  if (command == "delay" && words >> a && a >= 0) {
    sensor.SetReplyDelay(std::chrono::milliseconds(a));
    return "delay";
  }
  if (command == "silence" && words >> text && (text == "on" || text == "off")) {
    sensor.SetSilent(text == "on");
    return "silence " + text;
  }
  if ((command == "corrupt" || command == "drop" || command == "nack") && words >> a && a >= 0) {
    if (command == "corrupt") sensor.CorruptOutgoingPackets(static_cast<int>(a));
    if (command == "drop") sensor.DropOutgoingPackets(static_cast<int>(a));
    if (command == "nack") sensor.NackIncomingPackets(static_cast<int>(a));
    return command;
  }
  if (command == "refuse" && words >> std::hex >> a && a >= 0 && a <= 0xFFFF) {
    sensor.RefuseCommand(static_cast<uint16_t>(a));
    return "refuse";
  }
  if (command == "unplug") {
    sensor.Unplug();
    return "unplugged";
  }
  if (command == "replug") return sensor.Replug() ? "replugged" : "";
  if (command == "unplug-at" && words >> std::hex >> a && a > 0 && a <= 0xFFFF) {
    if (!(words >> std::dec >> b)) b = 1;
    if (b < 1) return "";
    sensor.UnplugAtRequest(static_cast<uint16_t>(a), static_cast<int>(b));
    return "unplug-at";
  }
  return "";
}

void FollowCommands(SensorSimulator& sensor) {
  for (std::string line; std::getline(std::cin, line);) {
    std::string answer = Follow(sensor, line);
    if (answer.empty()) answer = "refused: " + line;
    std::printf("%s\n", answer.c_str());
    std::fflush(stdout);
  }
}

// Sensor `text` (1 to 99) of the tree, or 0 when the text is not such a number.
int UsbSensorNumber(const std::string& text) {
  int number = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, number);
  return error == std::errc() && at == end && number >= 1 && number <= kMostUsbSensors ? number : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::printf("%s\nCommands on standard input, one a line:\n%s", kUsage, kCommands);
    return 0;
  }
  const bool loader = !args.empty() && args[0] == "--loader";
  if (loader) args.erase(args.begin());
  const bool usb = (args.size() == 3 || args.size() == 4) && args[0] == "usb";
  const int number = args.size() == 4 ? UsbSensorNumber(args[3]) : 1;
  if ((!args.empty() && !usb) || number == 0) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }

  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  SensorSimulator sensor(usb ? SensorSimulator::Framing::Envelope : SensorSimulator::Framing::Packets);
  if (sensor.PortPath().empty()) {
    std::fprintf(stderr, "sensor_simulator: no pty\n");
    return 1;
  }
  if (usb) {
    SensorSimulator::UsbIdentity identity;
    identity.treeRoot = args[1];
    identity.devFolder = args[2];
    identity.entry = "1-" + std::to_string(number);
    identity.tty = "ttyACM" + std::to_string(number - 1);
    char serial[16];
    std::snprintf(serial, sizeof serial, "SIM%04d", number);
    identity.serialNumber = serial;
    if (!sensor.PlugIn(identity)) {
      std::fprintf(stderr, "sensor_simulator: cannot write the tree\n");
      return 1;
    }
  }
  if (loader) sensor.LoaderMode().Enable();
  // As a program it stands for a working sensor: each finger's image comes whole.
  sensor.Commands().SetFinalImages(true);
  sensor.Start();
  std::printf("%s\n", sensor.PortPath().c_str());
  std::fflush(stdout);
  // The commands may still be read when a signal ends the program.
  std::thread(FollowCommands, std::ref(sensor)).detach();
  int signal = 0;
  sigwait(&stop, &signal);
  sensor.Stop();
  return 0;
}
