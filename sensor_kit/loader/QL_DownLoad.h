#pragma once
// One upgrade of one sensor with a loaded bundle: open, check that bundle and sensor fit (asking
// where the firmware is incoherent, identical or older), read the installed packages, update them,
// write the bundle's coherence, collect garbage, restart the sensor's application and check its
// coherence. Every step goes to the upgrade report; every failure becomes one message.

#include <cstdint>
#include <string>

#include "sensor_kit/loader/QL_Callbacks.h"
#include "sensor_kit/loader/QL_Loader.h"
#include "sensor_kit/loader/QL_Steps.h"

namespace kpt_loader {

// Messages of the MessageCallback, by the code that caused them.
enum QL_Message : int {
  QL_MSG_INCOMPATIBLE = 300,
  QL_MSG_INCOHERENT = 301,
  QL_MSG_IDENTICAL = 302,
  QL_MSG_NEWER = 303,
  QL_MSG_BUSY = 304,
  QL_MSG_NO_DRIVER = 305,
  QL_MSG_UNPLUGGED = 306,
  QL_MSG_ERROR = 307,
  QL_MSG_ONLY_NBX = 308,
  QL_MSG_ONLY_KPT = 309,
  QL_MSG_NO_PORT = 310,  // a serial port not in the port table, or not a terminal device (a: its name)
};

// The text of QL_MSG_NO_PORT, with the port's name.
inline constexpr char kNoPortText[] =
    "%s is not a serial port of this computer:\nit is not in the port table, or not a terminal device";

enum QL_Question : int {
  QL_ASK_INCOHERENT = 200,
  QL_ASK_IDENTICAL = 201,
  QL_ASK_NEWER = 202,
};

// kind "USB" (by serial number) or "RS232" (port and baud). attempted: 1 once the sensor runs its
// application again after the update; coherent: 1 when the final check passes. postCommand 1 ends
// a coherent upgrade with the sensor's command 0x150. 0 also for an update that ends incoherent.
int KPT_QL_DownLoad(const char* kind, const char* port, const char* serialNumber, uint32_t baud, uint8_t* attempted,
                    uint8_t* coherent, QL_Loader* loader, StepCallback step, ProgressCallback progress,
                    QuestionCallback question, MessageCallback message, const char* identity, int postCommand);

// A failure that says the sensor could not be reached any more: it went away, or the USB server
// that held it ended (QL_MSG_UNPLUGGED).
bool QL_SensorLost(int code);

// 0 when the bundle suits the sensor, -835 when it cannot, else the answer to the question asked.
int QL_CheckCompatibility(const DeviceState* state, const QL_Loader* loader, QuestionCallback question);
// Reports the question and the answer: the callback's, or the refusal that belongs to the code.
int QL_AskQuestion(const QL_Loader* loader, QuestionCallback question, int code, const char* text);

// "<company>   <program>   V<file version>" from the program's path (folder and extension dropped)
// and the build's version constants.
std::string BuildIdentityText(const char* programPath);
// A path's file name without folder and extension.
std::string ProgramBaseName(const char* path);

}  // namespace kpt_loader
