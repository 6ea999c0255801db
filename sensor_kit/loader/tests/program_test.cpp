// The loader program itself, run as a process: options, usage, exit statuses and a serial upgrade
// of the simulated sensor.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/SerialPort.h"
#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/loader/QL_Report.h"
#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/TlUsbCodes.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "simulators/SensorSimulator.h"
#include "testing/ChildProcess.h"
#include "testing/HandMovedClock.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"
#include "testing/UsbServerProcess.h"

namespace {

using loader_testing::BundleBuilder;
using loader_testing::Bytes;
using loader_testing::MakePackage;
using loader_testing::PackageSpec;
using simulators::SensorSimulator;

// Runs the loader program as a child process and checks what a caller can observe: exit status,
// both output streams, the report file and what the simulated sensors hold afterwards. Runs that
// end by themselves go through RunProgram, which fills an Outcome; the multi-device runs go on
// until stopped, so those tests hold a ChildProcess and wait for text in its output. Bundles are
// built in memory, written into a temporary folder and named with -f. The port table, the sensors
// and a server, if used, must be set up before the program starts. Sensor restarts pass on a clock
// moved in the test process.
struct Outcome {
  // Stays -1 when the program could not be started or was ended by a signal, a value no normal
  // exit can give, so a crash cannot pass for an expected status.
  int status = -1;
  std::string out, err;
};

// Runs the program in folder (its current directory) with the arguments and what stdin gives; waits for its end.
Outcome RunProgram(const std::string& folder, const std::vector<std::string>& args, const std::string& input = "") {
  // The three names are fixed, so a later run in the same folder replaces the streams of the
  // earlier one. They have no extension, which matters to the test that looks for .txt reports in
  // this folder.
  const std::string in = folder + "/stdin", out = folder + "/stdout", err = folder + "/stderr";
  // The unnamed stream is destroyed at the end of this statement, so the input is flushed and
  // closed before it is opened for reading. An empty input gives end of file at the first read.
  std::ofstream(in) << input;
  const int input_fd = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  // Output goes to files and not to pipes: nothing reads while the parent sits in waitpid, and a
  // full pipe would block the program for good.
  const int output_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int error_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  Outcome run;
  // Its report goes to its current directory.
  const pid_t pid = input_fd >= 0 && output_fd >= 0 && error_fd >= 0
                        ? qvtesting::SpawnForTest(QL_PROGRAM, args, folder, input_fd, output_fd, error_fd)
                        : 0;
  // The parent's descriptors are closed whether or not the program was started; one that failed to
  // open is -1 and is skipped.
  for (const int fd : {input_fd, output_fd, error_fd})
    if (fd >= 0) ::close(fd);
  // Without a child, waitpid must not be called: a pid of 0 or -1 would make it wait for some
  // other child, such as a server or simulator started by a test.
  if (pid > 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // WEXITSTATUS has a meaning only after a normal exit, hence the WIFEXITED check first.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Read only after the wait, when the program can no longer add to its streams.
  run.out = qvtesting::ReadText(out);
  run.err = qvtesting::ReadText(err);
  return run;
}

// Builds the complete help text, compared character for character with the error stream, so tabs,
// trailing blanks and spelling must match what the program prints.
std::string Usage() {
  const std::string n = "KPT_RazerUzaziz";
  return "\n\n" + n + "\n\nusage :\n\t" + n + " -h\n\t" + n + " -?\n\t" + n +
         " [-f Firmware] [-t KPT_Serial_Number] [-s SerialComPort] \t\t \t[-b SerialComBaudRate] [-y] [-l] [-g] [-v]\n"
         "\t" +
         n +
         " -d\n\n"
         "\t-h : This Help \n"
         "\t-f : firmware upgrading mode\n"
         "\t Firmware : path with firmware name of the firmware to load to the KPT\n"
         "\t-t : the USB port can be chosen. The loader will only try\n\t \tto load the KPT attached to this USB "
         "port.\n"
         "\t KPT_Serial_Number : The KPT's serial number. The loader will only try\n\t \tto load this KPT.\n"
         "\t-s : the serial port can be chosen. The loader will only try to load \n\t \tthe KPT attached to this "
         "port.\n"
         "\t SerialComPort : The serial port used by the KPT.\n"
         "\t-b : the serial baudrate can be chosen. The loader will only try to \n\t \tload the KPT using the "
         "specified baudrate.\n"
         "\t SerialComBaudRate : the specified baudrate: 115200, 57600, 19200, \n\t \t14400 or 9600 bauds.\n"
         "\t-y : answer 'yes' automatically to all the questions.\n"
         "\t-l : infinite loop for loading.\n"
         "\t-g : no garbage collector\n"
         "\t-d : launch " +
         n + " with all the default options (L + F + V)\n\n\n\n";
}

// The smallest bundle these tests load: one package named main. The name KPT and version 2.0 come
// back in the sensor's items 5 and 6 and in the report name KPT_2.0.txt, so a change here must be
// followed there.
Bytes TheBundle() {
  BundleBuilder bundle;
  bundle.coherence = loader_testing::CoherenceText("KPT", "2.0", "00112233445566778899AABBCCDDEE");
  PackageSpec spec;
  spec.name = "main";
  bundle.packages = {MakePackage(spec)};
  return bundle.Build();
}

void Write(const std::string& path, const Bytes& bytes) {
  // The unnamed stream closes at the end of the statement, so the whole file is on disk before the
  // program is started.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(LoaderProgram, OptionsUsageAndExitStatus) {
  qvtesting::TempFolder folder;
  const std::string bundle = folder.File("bundle.bin");
  Write(bundle, TheBundle());
  // A usage error prints the help followed by its result line, and the program exits with status
  // 2; -h and -? end the same way.
  const std::string usage = Usage() + "result -830\n";
  const std::string longValue(256, 'a');
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // exactly, or what the error stream ends with
    // Only a prefix for most rows, where an empty string accepts any output; for rows with status
    // 2 it is the whole output.
    std::string outStart;
  };
  // Order counts in some rows. With -l before -x the -830 is also printed to the output, with -x
  // first it is not; and -s after -l still selects the serial port. Neither none nor v6.03.G.bin
  // is ever created: the first gives -831 as an unreadable bundle, while the second is turned down
  // for its name alone.
  const Case cases[] = {
      {{"-h"}, 2, usage, ""},
      {{"-?"}, 2, usage, ""},
      {{"-x"}, 2, usage, ""},
      {{"-yy"}, 2, usage, ""},
      {{"y"}, 2, usage, ""},
      {{"-f"}, 2, usage, ""},
      {{"-b", "fast"}, 2, usage, ""},
      {{"-f", longValue}, 2, usage, ""},
      {{"-t", "ABC", "-s", "COM1"}, 2, usage, ""},
      {{"-s", "COM1", "-t", "ABC"}, 2, usage, ""},
      {{"-l", "-x"}, 2, usage, "-830\n"},
      {{"-x", "-l"}, 2, usage, ""},
      {{"-s", "COM9", "-f", folder.File("none"), "-v"},
       3,
       "result -831\n",
       "Start Loading SERIAL COM9\nQL_SLib_InitLoader returned -831\nKPT_QL_CloseLoader returned\n"},
      {{"-v"}, 4, "result -832\n", ""},  // the program's own file carries no bundle
      {{"-f", folder.File("v6.03.G.bin")}, 1, "W A R N I N G\n\nYou must not load a firmware v06.03.G\n", ""},
      {{"-l", "-s", "COM9", "-f", bundle, "-v"}, 20, "result -523\n", "Start Loading SERIAL COM9\n"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // Each argument is cut to 20 characters so that the 256-character value does not flood a
    // failure message.
    for (const auto& a : c.args) joined += a.substr(0, 20) + " ";
    SCOPED_TRACE(joined);
    const Outcome run = RunProgram(folder.Path(), c.args);
    EXPECT_EQ(run.status, c.status);
    if (c.err == usage) {
      EXPECT_EQ(run.err, usage);
    } else {
      EXPECT_GE(run.err.size(), c.err.size());
      // Compares the end of the stream. For the 12 characters of "result -832\n" and a stream of
      // 50, the comparison starts at 38. If the stream is shorter than expected, std::min brings
      // the start to 0; a plain subtraction would wrap around and substr would throw.
      EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), c.err.size())), c.err) << run.err;
    }
    EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << run.out;
    if (c.status == 2) {
      EXPECT_EQ(run.out, c.outStart);
    }
  }
}

// The program against the simulated sensor on a port; the sensor's restarts pass on the clock the
// test moves, while the program runs on real time.
class LoaderProgramOnAPort : public loader_testing::LoaderSensorTest {
 protected:
  // A fixture member, so it lives as long as the test body. RunProgram blocks the test's thread
  // until the program ends, so the body could not move the clock itself during a run.
  const qvtesting::HandMovedClock::Moving moving_{8};
};

// Adds nothing to its base. GoogleTest wants one fixture class per suite name, and the
// parameterized tests build on the same base as LoaderProgramVerdict.
class LoaderProgramSerial : public LoaderProgramOnAPort {};

TEST_F(LoaderProgramSerial, UpgradesTheSensorOnAPort) {
  Write(folder_.File("bundle.bin"), TheBundle());
  const Outcome run = RunProgram(folder_.Path(), {"-s", "COM5", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The whole output is compared, so a step that is missing, repeated or out of order fails, and
  // so does any question, which -y must have answered silently.
  EXPECT_EQ(run.out,
            "Start Loading SERIAL COM5\n"
            "QL_SLib_InitLoader returned 0\n"
            "     Initialisation...\n"
            "     Upgrade...\n"
            "     Upgrading. Please wait...\n"
            "     Upgrade done.\n"
            "     Garbage Collector...\n"
            "     Checking...\n"
            "     Congratulation, the upgrade was a success.\n"
            "KPT_QL_DownLoad returned 0\n"
            "KPT_QL_CloseLoader returned\n");
  EXPECT_EQ(run.err, "result 0\n");
  EXPECT_EQ(Mode().Pia(5), (Bytes{'K', 'P', 'T'}));
  EXPECT_EQ(Mode().RunLevel(), 1);
  // The report is named after the bundle's KPT and 2.0 and lands in the program's current
  // directory, which RunProgram sets to this folder.
  const std::string report = qvtesting::ReadText(folder_.File("KPT_2.0.txt"));
  EXPECT_NE(report.find("\nVandrel   KPT_RazerUzaziz   V1.0.0.0\n"), std::string::npos) << report;
}

TEST_F(LoaderProgramSerial, APortThatIsNoSensorsIsNotCalledBusy) {
  Write(folder_.File("bundle.bin"), TheBundle());
  // COM8 is in the table and its file exists, but it is no terminal device, so this row takes
  // another path than COM9, which has no entry at all.
  Write(folder_.File("plain-file"), Bytes{1});
  ::setenv("QV_SERIAL_PORTS", ("COM5=" + sensor_.PortPath() + ";COM8=" + folder_.File("plain-file")).c_str(), 1);
  const std::string noPort =
      " is not a serial port of this computer:\nit is not in the port table, or not a terminal "
      "device\n";
  // Held by another opener, the sensor's own port is busy.
  platform::SerialPort holder;
  struct Case {
    const char* port;
    bool hold;
    std::string message;
  } const cases[] = {
      {"COM9", false, "ERR: COM9" + noPort},  // not in the table
      {"COM8", false, "ERR: COM8" + noPort},  // a plain file
      {"COM5", true, "ERR: Another application is probably using the KPT\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    // Opened by its path, not through the port table, and held in this process until the program
    // has ended, so the program meets a port that exists but is taken.
    if (c.hold) {
      ASSERT_EQ(holder.Open(sensor_.PortPath()), platform::SerialOpen::Opened);
    }
    const Outcome run = RunProgram(folder_.Path(), {"-s", c.port, "-f", "bundle.bin", "-y", "-v"});
    // Done in each pass, also where nothing was opened, so no row leaves the port held for the
    // next.
    holder.Close();
    // All three rows share status 20 and result -523; only the printed message tells a wrong port
    // from a busy one.
    EXPECT_EQ(run.status, 20) << run.err;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Upgrade done."), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "result -523\n");
  }
  // Checked once after all rows: even the run on the sensor's own port ended before any request
  // reached it.
  EXPECT_TRUE(Requests().empty());
}

// Refused as it is read: the sensor hears nothing and no report is written.
TEST_F(LoaderProgramSerial, ABundleThatCannotBeLoadedWholeIsRefusedBeforeTheSensorHearsOfIt) {
  BundleBuilder twice;
  twice.coherence = loader_testing::CoherenceText("KPT", "2.0", "00112233445566778899AABBCCDDEE");
  PackageSpec spec;
  // Both packages come from the same unchanged spec, so the second repeats the first; that
  // repetition is what makes this bundle unacceptable.
  twice.packages = {MakePackage(spec), MakePackage(spec)};
  BundleBuilder noVersion = twice;
  noVersion.coherence = loader_testing::CoherenceText("KPT", "", "00112233445566778899AABBCCDDEE");
  // The copy also took over the repeated package. Dropping it leaves the empty version as the only
  // reason for this bundle to be refused.
  noVersion.packages.pop_back();
  for (const Bytes& bundle : {twice.Build(), noVersion.Build()}) {
    Write(folder_.File("bundle.bin"), bundle);
    const Outcome run = RunProgram(folder_.Path(), {"-s", "COM5", "-f", "bundle.bin", "-y", "-v"});
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_NE(run.out.find("QL_SLib_InitLoader returned -833\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.err, "result -833\n");
  }
  EXPECT_TRUE(Requests().empty());
  // A report would carry the extension .txt, as KPT_2.0.txt does, and the bundle and stream files
  // do not. One scan after both runs covers both bundles.
  for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
    EXPECT_NE(entry.path().extension(), ".txt") << entry.path();
}

TEST_F(LoaderProgramSerial, AQuestionAnsweredNoEndsWithItsStatus) {
  Write(folder_.File("bundle.bin"), TheBundle());
  // Items 5 and 6 are given the name and version of TheBundle, which makes the program see an
  // identical firmware and ask before going on.
  Mode().SetPia(5, {'K', 'P', 'T'});
  Mode().SetPia(6, {'2', '.', '0'});
  Mode().SetPia(7, Bytes(15, 0));
  // There is no -y here, so the program reads its answer from stdin, and "n" must end the run with
  // result -838 and status 13.
  const Outcome run = RunProgram(folder_.Path(), {"-s", "COM5", "-b", "57600", "-f", "bundle.bin", "-v"}, "n");
  EXPECT_EQ(run.status, 13);
  EXPECT_NE(run.out.find("WARNING: The current firmware version is identical. Updating the device is useless.\n"
                         "Do you want to continue ? type Y or N\n"
                         "response : n\n"
                         "WAR: The firmware is identical\n"
                         "KPT_QL_DownLoad returned -838\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.err, "result -838\n");
  EXPECT_EQ(Mode().RunLevel(), 1);
}

// What a script sees of an upgrade that does not go as planned: the exit status, the printed
// verdict and what the sensor claims afterwards.
struct VerdictCase {
  const char* name;
  std::function<void(simulators::SensorLoaderMode&)> setup;  // after the five packages are installed
  std::string version;                                       // of the bundle
  int status;
  std::vector<std::string> outHas;
  const char* errEnd;
  // Also decides whether the output may hold the word Congratulation: where this is false, the
  // program must not claim success.
  bool coherentAfter;  // the sensor's coherence items name the bundle
};

class LoaderProgramVerdict : public LoaderProgramOnAPort, public ::testing::WithParamInterface<VerdictCase> {};

// Five packages 2..6; the bundle changes every one of them.
Bytes FivePackageBundle(const std::string& version, uint8_t check) {
  BundleBuilder bundle;
  bundle.coherence = loader_testing::CoherenceText("KPT", version, "00112233445566778899AABBCCDDEE");
  for (uint8_t id = 2; id <= 6; ++id) {
    PackageSpec spec;
    spec.identifier = id;
    // Identifiers and package names are the same on each call, so this byte is what sets the
    // packages apart: 0x70 for those installed beforehand, 0x80 for those in the bundle under
    // test.
    spec.check[0] = check;
    spec.name = "p" + std::to_string(id);
    bundle.packages.push_back(MakePackage(spec));
  }
  return bundle.Build();
}

// Puts the sensor in the state of a finished 7.0 upgrade. The bundle is split by the loader's own
// QL_ReadBundle, so the installed packages have the form the program would send. The function
// returns void because ASSERT_EQ needs that.
void CoherentAtSeven(simulators::SensorLoaderMode& mode) {
  const Bytes installed = FivePackageBundle("7.0", 0x70);
  kpt_loader::QL_Loader loader;
  ASSERT_EQ(kpt_loader::QL_ReadBundle(installed.data(), installed.size(), &loader), kpt_loader::QL_OK);
  // Each record is copied into its own Bytes while the loader is still open; the loader may be
  // closed only after this loop.
  for (const auto& p : loader.records) mode.InstallPackage(Bytes(p.data, p.data + p.size));
  kpt_loader::KPT_QL_CloseLoader(&loader);
  // Set to match the version of the bundle just installed, so that packages and claimed version
  // agree before the test begins.
  mode.SetPia(5, {'K', 'P', 'T'});
  mode.SetPia(6, {'7', '.', '0'});
  mode.SetPia(7, Bytes(15, 0));
}

TEST_P(LoaderProgramVerdict, StatusAndVerdictTellTheOutcome) {
  const VerdictCase& c = GetParam();
  // LongVersionShortensTheReportName passes nullptr, and calling an empty std::function would
  // throw.
  if (c.setup) c.setup(Mode());
  const Bytes bundle = FivePackageBundle(c.version, 0x80);
  Write(folder_.File("bundle.bin"), bundle);
  const Outcome run = RunProgram(folder_.Path(), {"-s", "COM5", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, c.status) << run.err;
  for (const auto& text : c.outHas) EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nin\n" << run.out;
  if (!c.coherentAfter) {
    EXPECT_EQ(run.out.find("Congratulation"), std::string::npos) << run.out;
  }
  const std::string err = c.errEnd;
  EXPECT_EQ(run.err.substr(run.err.size() - std::min(run.err.size(), err.size())), err) << run.err;
  // Both items must match for the sensor to count as naming the bundle. When false is expected, a
  // sensor still claiming 7.0 passes as well as one claiming nothing; what must not happen is a
  // claim to the new version.
  EXPECT_EQ(Mode().Pia(5) == Bytes({'K', 'P', 'T'}) && Mode().Pia(6) == Bytes(c.version.begin(), c.version.end()),
            c.coherentAfter);
  // Status 7, the report that could not be written, is left out here even though its upgrade
  // succeeded, because there is no report to read.
  if (c.status == 0) {
    // The report is there, under a name a file system takes.
    kpt_loader::QL_Loader loader;
    // The name is worked out by the loader's own code from the same bundle bytes, so this checks
    // that the program wrote its report under exactly that name.
    ASSERT_EQ(kpt_loader::QL_ReadBundle(bundle.data(), bundle.size(), &loader), kpt_loader::QL_OK);
    const std::string name = kpt_loader::QL_ReportName(loader);
    // File names on Linux are usually limited to 255 bytes. The long version has 2 + 253 = 255
    // characters, so "KPT_", the version and ".txt" would make 263, and the name must be shortened
    // for the file to be created.
    EXPECT_LE(name.size(), 255u);
    EXPECT_NE(qvtesting::ReadText(folder_.File(name)).find("Congratulation, the upgrade was a success."),
              std::string::npos);
    kpt_loader::KPT_QL_CloseLoader(&loader);
  }
}

const char* const kRefused = "ERR: Error -34 occured\nPlease contact Halvorn ostrel for more details.\n";

// The rows differ in where the upgrade goes wrong. Refused saves stop it with -34 and status 20. A
// lost save goes unnoticed by the download, which returns 0, and is caught by the check
// afterwards, giving status 6. A directory already standing at the report's name keeps the report
// from being created: status 7, though the sensor is fully upgraded.
INSTANTIATE_TEST_SUITE_P(
    Loader, LoaderProgramVerdict,
    ::testing::Values(VerdictCase{"RefusedSavesOverACoherentFirmware",
                                  [](simulators::SensorLoaderMode& mode) {
                                    CoherentAtSeven(mode);
                                    // Two refusals for a package end the run, whereas
                                    // SaveRefusedOnceIsRetried gives one refusal and still expects
                                    // status 0.
                                    mode.RefuseSaves(3, 2);
                                    mode.RefuseSaves(4, 2);
                                  },
                                  "8.0",
                                  20,
                                  {kRefused, "KPT_QL_DownLoad returned -34\n"},
                                  "result -34\n",
                                  false},
                      VerdictCase{"RefusedSaveOnAFreshSensor",
                                  [](simulators::SensorLoaderMode& mode) { mode.RefuseSaves(4, 2); },
                                  "8.0",
                                  20,
                                  {kRefused},
                                  "result -34\n",
                                  false},
                      VerdictCase{"SaveRefusedOnceIsRetried",
                                  [](simulators::SensorLoaderMode& mode) {
                                    // Must come first: it installs the old packages and version,
                                    // so the retried save replaces a firmware that was coherent.
                                    CoherentAtSeven(mode);
                                    mode.RefuseSaves(3, 1);
                                  },
                                  "8.0",
                                  0,
                                  {"     Congratulation, the upgrade was a success.\n"},
                                  "result 0\n",
                                  true},
                      VerdictCase{"LostSaveEndsIncoherent",
                                  [](simulators::SensorLoaderMode& mode) { mode.LoseSaves(4, 1); },
                                  "8.0",
                                  6,
                                  {"     The version is not coherent after upgrade\nKPT_QL_DownLoad returned 0\n"},
                                  "result -834\n",
                                  false},
                      VerdictCase{"LongVersionShortensTheReportName",
                                  nullptr,
                                  "8." + std::string(253, '0'),
                                  0,
                                  {"     Congratulation, the upgrade was a success.\n"},
                                  "result 0\n",
                                  true},
                      VerdictCase{"ReportThatCannotBeWritten",
                                  [](simulators::SensorLoaderMode&) { ASSERT_EQ(::mkdir("KPT_8.0.txt", 0700), 0); },
                                  "8.0",
                                  7,
                                  {"     Congratulation, the upgrade was a success.\n"},
                                  "The upgrade report KPT_8.0.txt could not be written\nresult -843\n",
                                  true}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

// The README's way to try the loader: a sample bundle from the tools script, the simulator program
// in its loader mode on a pty, the loader program on that port.
TEST(LoaderProgramTry, TheSampleBundleLoadsIntoTheSimulatorProgram) {
  qvtesting::TempFolder folder;
  const std::string bundle = folder.File("sample.bin");
  // The script path is a string literal joined at compile time. Its own output is discarded, and
  // only an exit status of 0 lets the test go on to use the bundle.
  ASSERT_EQ(std::system(("bash " SAMPLE_BUNDLE_SCRIPT " " + bundle + " KPT 2.0 >/dev/null").c_str()), 0);
  qvtesting::ChildProcess help(SENSOR_SIMULATOR, {"--help"});
  ASSERT_TRUE(help.WaitFor("help "));
  for (const char* control : {"place ", "tap ", "lift", "await ", "database ", "identity ", "loader", "package ",
                              "refuse-saves ", "lose-saves ", "delay ", "silence ", "corrupt ", "drop ", "nack ",
                              "refuse ", "unplug", "replug", "unplug-at "}) {
    // The leading line break and two blanks make sure that the word opens an entry of the help
    // list and is not merely mentioned in some description.
    EXPECT_NE(help.Text().find("\n  " + std::string(control)), std::string::npos) << control;
  }

  qvtesting::ChildProcess simulator(SENSOR_SIMULATOR, {"--loader"});
  ASSERT_TRUE(simulator.WaitFor("\n"));
  // The simulator's first line is the path of its terminal. The wait for a line break above
  // ensures that the path is complete before it is cut out and put in the port table as COM5.
  const std::string pty = simulator.Text().substr(0, simulator.Text().find('\n'));
  ::setenv("QV_SERIAL_PORTS", ("COM5=" + pty).c_str(), 1);
  const Outcome run = RunProgram(folder.Path(), {"-s", "COM5", "-f", bundle, "-y", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("     Congratulation, the upgrade was a success.\n"), std::string::npos) << run.out;
  EXPECT_NE(qvtesting::ReadText(folder.File("KPT_2.0.txt")).find("  2   main "), std::string::npos);
}

// Simulated sensors in loader mode attached by USB: COM3..COM11 are ttyACM0..8 of the tree.
class LoaderProgramUsb : public ::testing::Test {
 protected:
  // One more than the eight the multi-device mode handles at a time, so that SN8 can be made to
  // wait for a slot.
  static constexpr int kSensors = 9;
  void SetUp() override {
    for (int i = 0; i < kSensors; ++i)
      sensors_.push_back(std::make_unique<SensorSimulator>(SensorSimulator::Framing::Envelope));
    Write(folder_.File("bundle.bin"), TheBundle());
  }
  // Plugs sensor i in as "SN<i>" on COM<i+3>.
  void PlugIn(int i) {
    // Loader mode is switched on before the sensor appears in the tree, so a program already
    // scanning cannot find it in another mode. For i = 1 the sensor becomes ttyACM1 with serial
    // SN1, which is COM4.
    sensors_[i]->LoaderMode().Enable();
    ASSERT_TRUE(sensors_[i]->PlugIn(
        tree_.Identity("1-" + std::to_string(i + 1), "ttyACM" + std::to_string(i), "SN" + std::to_string(i))));
    sensors_[i]->Start();
  }
  // Item 5 receives the name from the bundle when an upgrade succeeds. The tests that expect false
  // rely on a new sensor not holding it yet.
  bool Loaded(int i) { return sensors_[i]->LoaderMode().Pia(5) == Bytes{'K', 'P', 'T'}; }

  // Gives one entry for each sensor, beginning COM3={dev}/ttyACM0;COM4={dev}/ttyACM1; where {dev}
  // stands for the device folder of the tree it is passed to.
  static std::string Ports() {
    std::string ports;
    for (int i = 0; i < kSensors; ++i)
      ports += "COM" + std::to_string(i + 3) + "={dev}/ttyACM" + std::to_string(i) + ";";
    return ports;
  }

  // The simulated sensors' restarts pass on the clock the test moves; the program runs on real time.
  const qvtesting::HandMovedClock::Moving moving_{8};
  qvtesting::TempFolder folder_;
  qvtesting::UsbSensorTree tree_{Ports()};
  // Declared last and so destroyed first: the sensors go while the tree they are plugged into
  // still exists and the clock still moves.
  std::vector<std::unique_ptr<SensorSimulator>> sensors_;
};

TEST_F(LoaderProgramUsb, WaitingRunLoadsTheNamedSensorOnly) {
  PlugIn(0);
  PlugIn(1);
  const Outcome run = RunProgram(folder_.Path(), {"-t", "SN1", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string start =
      "================================================================\n\n"
      "Test_KPT_RazerUzaziz_Prod Firmware : bundle.bin\n"
      "Branchez un KPT, Port de com traqu\xC3\xA9 : SN1\n"
      "Start Loading USB SN1\n"
      "QL_SLib_InitLoader returned 0\n"
      "     Initialisation...\n";
  EXPECT_EQ(run.out.substr(0, start.size()), start) << run.out;
  EXPECT_NE(run.out.find("     Congratulation, the upgrade was a success.\nKPT_QL_DownLoad returned 0\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(Loaded(1));
  EXPECT_FALSE(Loaded(0));
  // Stronger than not being loaded: the program must pick SN1 without sending the other sensor a
  // single request.
  EXPECT_TRUE(sensors_[0]->ReceivedRequests().empty());
  EXPECT_EQ(sensors_[1]->LoaderMode().RunLevel(), 1);
}

TEST_F(LoaderProgramUsb, LaterLoopOptionTakesTheFirstUsbSensor) {
  // Only SN2 is present, so the first sensor found is known. No -t is given, which the program
  // prints as "tous". RunProgram waits for the end, so the run must also finish after this one
  // load.
  PlugIn(2);
  // -l takes back the serial mode of -s; -V is -v.
  const Outcome run = RunProgram(folder_.Path(), {"-s", "COM1", "-l", "-f", "bundle.bin", "-V", "-y"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("Branchez un KPT, Port de com traqu\xC3\xA9 : tous\nStart Loading USB SN2\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(Loaded(2));
}

TEST_F(LoaderProgramUsb, UpgradesThroughTheUsbServerWhenOneRuns) {
  PlugIn(1);
  // A small section: every frame crosses in many chunks.
  qvtesting::UsbServerProcess server(TLUSB_SERVER, {"-S", "64"});
  // The server has to be up before the program starts; the other USB tests run none, and there the
  // program reaches the sensor without it.
  ASSERT_TRUE(server.Ready());
  const Outcome run = RunProgram(folder_.Path(), {"-t", "SN1", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("     Congratulation, the upgrade was a success.\nKPT_QL_DownLoad returned 0\n"),
            std::string::npos)
      << run.out;
  // The server, not the program, had the sensor open.
  EXPECT_TRUE(server.WaitFor("open SN1"));
  EXPECT_TRUE(Loaded(1));
  EXPECT_EQ(sensors_[1]->LoaderMode().RunLevel(), 1);
}

TEST_F(LoaderProgramUsb, ASensorOpenedByAnotherProcessIsNotShared) {
  PlugIn(0);
  // This process opens the sensor directly, as another program would.
  void* handle = nullptr;
  kpt_loader::TlUsb_Shutdown();  // a client started before this tree would not know it
  ASSERT_EQ(kpt_loader::TlUsb_StartupDirect(), kpt_loader::kTlUsbOk);
  ASSERT_EQ(kpt_loader::TlUsb_OpenEx(&handle, "SN0", 0, "USB"), kpt_loader::kTlUsbOk);
  // Counted after the open, which may itself have sent requests, so that any later growth can only
  // come from the program's run.
  const size_t requests = sensors_[0]->ReceivedRequests().size();
  Outcome run = RunProgram(folder_.Path(), {"-t", "SN0", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, 20) << run.err;
  EXPECT_NE(run.out.find("ERR: Another application is probably using the KPT\n"), std::string::npos) << run.out;
  // The message is the one for a busy serial port, but the result is -398 here and -523 there,
  // while both exit with status 20.
  EXPECT_EQ(run.err, "result -398\n");
  EXPECT_EQ(sensors_[0]->ReceivedRequests().size(), requests);  // the program sent the sensor nothing
  EXPECT_FALSE(Loaded(0));

  // Let go, the sensor is the program's.
  EXPECT_EQ(kpt_loader::TlUsb_Close(&handle), kpt_loader::kTlUsbOk);
  kpt_loader::TlUsb_Shutdown();
  run = RunProgram(folder_.Path(), {"-t", "SN0", "-f", "bundle.bin", "-y", "-v"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(Loaded(0));
}

// With only the first sensor's tty in the port table, the second is found by its name by rule
// (ttyACM1 is COM52) and loaded too.
TEST_F(LoaderProgramUsb, MultiDeviceLoadsASensorThePortTableDoesNotName) {
  ::setenv("QV_SERIAL_PORTS", ("COM3=" + tree_.DevFolder() + "/ttyACM0").c_str(), 1);
  PlugIn(0);
  PlugIn(1);
  // RunProgram would never return in this mode, so the program is watched through its growing
  // output instead.
  qvtesting::ChildProcess program(QL_PROGRAM, {"-m", "-f", "bundle.bin", "-y", "-v"}, folder_.Path());
  // Waits for two outcome lines of either kind, so a failed load shows up in the counts below and
  // not as a timeout.
  ASSERT_TRUE(program.WaitFor("--- ", 2)) << program.Text();
  EXPECT_EQ(program.Count("--- SUCCESS : SN0\n"), 1) << program.Text();
  EXPECT_EQ(program.Count("--- SUCCESS : SN1\n"), 1) << program.Text();
  EXPECT_TRUE(Loaded(0));
  EXPECT_TRUE(Loaded(1));
  // The report tells the two sensors apart.
  const std::string report = qvtesting::ReadText(folder_.File("KPT_2.0.txt"));
  for (const char* serial : {"SN0", "SN1"})
    EXPECT_NE(report.find(std::string("\n  Serial: ") + serial + "\n"), std::string::npos) << serial << report;
}

TEST_F(LoaderProgramUsb, MultiDeviceLoadsEverySensorEightAtATime) {
  for (int i = 0; i < 3; ++i) PlugIn(i);
  // The multi-device mode runs until it is stopped.
  qvtesting::ChildProcess program(QL_PROGRAM, {"-m", "-f", "bundle.bin", "-y", "-v"}, folder_.Path());
  // The three present at the start are found by the first scan. Every worker ends with a line
  // of its outcome, so a failed one is seen at once.
  ASSERT_TRUE(program.WaitFor("--- ", 3)) << program.Text();
  ASSERT_EQ(program.Count("--- SUCCESS : "), 3) << program.Text();
  for (int i = 3; i < 8; ++i) PlugIn(i);
  // Counts run over all output since the start: three from the first scan plus these five make
  // eight.
  ASSERT_TRUE(program.WaitFor("--- ", 8)) << program.Text();
  ASSERT_EQ(program.Count("--- SUCCESS : "), 8) << program.Text();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(Loaded(i)) << i;
  // A ninth waits for a slot: eight finished sensors are still plugged in and stay tracked.
  PlugIn(8);
  ASSERT_TRUE(
      program.WaitFor("Too much connected KPT. Disconnect the last oneand retry after dsconnecting another "
                      "one which has finished to be upgraded.\n"))
      << program.Text();
  EXPECT_FALSE(Loaded(8));
  // Removing one finished sensor frees its slot. SN8 is then loaded without being plugged in
  // again, and its line is the ninth.
  sensors_[0]->Unplug();
  ASSERT_TRUE(program.WaitFor("--- ", 9)) << program.Text();
  ASSERT_EQ(program.Count("--- SUCCESS : SN8\n"), 1) << program.Text();
  EXPECT_TRUE(Loaded(8));
  // Nobody was loaded twice.
  for (int i = 0; i < kSensors; ++i) EXPECT_EQ(program.Count("--- SUCCESS : SN" + std::to_string(i) + "\n"), 1) << i;
  EXPECT_EQ(program.Count("--- ERROR"), 0) << program.Text();
}

// Pulled out during its upgrade in multi-device mode, at the request given: the failure is
// reported as it happens, and the sensor plugged back is upgraded once.
struct Pull {
  const char* name;
  uint16_t identifier;
  // Counts requests with this identifier from 1, so 4 lets three of them pass and pulls the sensor
  // at the fourth.
  int nth;
};

class LoaderProgramUsbPulled : public LoaderProgramUsb, public ::testing::WithParamInterface<Pull> {};

TEST_P(LoaderProgramUsbPulled, ASensorBackAfterBeingPulledOutIsUpgradedOnce) {
  PlugIn(0);
  // Armed before the program starts, so that the chosen request cannot slip by before the sensor
  // is set to vanish.
  sensors_[0]->UnplugAtRequest(GetParam().identifier, GetParam().nth);
  qvtesting::ChildProcess program(QL_PROGRAM, {"-m", "-f", "bundle.bin", "-y", "-v"}, folder_.Path());
  ASSERT_TRUE(program.WaitFor("--- ")) << program.Text();
  EXPECT_EQ(program.Count("--- ERROR : SN0 : KPT_QL_DownLoad returned -415\n"), 1) << program.Text();
  // Plugged back only after the failure has been printed, so the first attempt is over and the
  // next outcome line belongs to a new one.
  ASSERT_TRUE(sensors_[0]->Replug());
  ASSERT_TRUE(program.WaitFor("--- ", 2)) << program.Text();
  EXPECT_EQ(program.Count("--- SUCCESS : SN0\n"), 1) << program.Text();
  EXPECT_TRUE(Loaded(0));
}

// Three stages of the same upgrade, from its first descriptor to a package save. The expectations
// are shared, so each pull must end in -415 and each return in one success.
INSTANTIATE_TEST_SUITE_P(Loader, LoaderProgramUsbPulled,
                         ::testing::Values(Pull{"AtItsFirstDescriptor", 0x05, 1},
                                           // The identification of its open after the restart into its loader.
                                           Pull{"AtItsIdentificationAfterARestart", SensorSimulator::kIdentify, 4},
                                           Pull{"AtAPackageSave", 0x101, 1}),
                         [](const ::testing::TestParamInfo<Pull>& info) { return std::string(info.param.name); });

}  // namespace
