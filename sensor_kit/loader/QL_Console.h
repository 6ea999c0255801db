#pragma once
// The loader program's console front end: options, usage, one load with the callbacks that print
// the upgrade's steps and ask on the terminal, and the exit status.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace kpt_loader {

constexpr size_t kOptionText = 256;  // 255 characters and the zero

// Cleared at the start of every console run.
struct ConsoleOptions {
  char firmwarePath[kOptionText] = {};
  char serialNumber[kOptionText] = {};
  char serialPort[kOptionText] = {};
  char baudText[kOptionText] = {};
  uint8_t yes = 0;
  uint8_t loop = 0;
  uint8_t noGc = 0;  // recorded only
  uint8_t serialMode = 0;
  uint8_t u = 0;  // recorded only
  uint8_t verbose = 0;
  uint8_t multiDevice = 0;
};

ConsoleOptions& Options();

// Runs the console front end: the result (0 or a negative code). The device monitor and the USB
// client have ended when it returns.
int ConsoleMain(int argc, char** argv);
// 0 or -830 (usage), -831, -832, -833 (the program's own file is not a bundle).
int ParseCommandLine(int argc, char** argv);
// The usage text of the program of that name.
void WriteUsage(std::FILE* stream, const std::string& name);
// The usage on the error stream; always -830.
int PrintUsage(int argc, char** argv);
int ConsoleSingleDevice();
// Waits for the sensor to load (by -t, or the first one plugged in with -l) and loads it.
int ConsoleUsbWait();
// One bundle read and one download: the download's result, except that a download ending with the
// sensor not coherent gives -834, and one whose report could not be written (said on the error
// stream) -843.
int RunLoad(const char* path, uint32_t baud, uint8_t serialMode, const char* port, const char* serialNumber);

// The texts of the upgrade steps 100..108 as each front end shows them; "" for other steps.
enum class StepTextView { Console, Wizard, Row };
const char* UpgradeStepText(int step, StepTextView view);

// The firmware that must never be loaded, whatever front end is asked to, and its warning.
bool IsForbiddenFirmware(const char* path);
inline constexpr char kForbiddenFirmwareWarning[] = "W A R N I N G\n\nYou must not load a firmware v06.03.G";

void ConsoleStep(int step);
// Progress is not shown on the console.
void ConsoleProgress(int code, int a, int b);
int ConsoleQuestion(int code, const char* text);
void ConsoleMessage(int message, const char* a, const char* b, const char* c, int error);

// The program's own file, as the console run found it.
const std::string& ProgramPath();

// The 8-bit exit status of a result (the table in the usage text).
int ExitStatus(int result);

}  // namespace kpt_loader
