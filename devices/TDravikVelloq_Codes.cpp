// TDravikVelloq: the texts of the component's codes and of the SDK's, the label mirrors, the
// acquisition label and the device log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLabel>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <system_error>

#include "devices/DisplayShims.h"
#include "devices/DravikVelloqProcess.h"
#include "platform/LockedFile.h"
#include "platform/PrivateFile.h"
#include "platform/ProcessMessages.h"

namespace devices {

namespace {

// The path is relative, so the log lies in whatever working directory the process has when the
// line is written.
constexpr const char* kDeviceLog = "./VelloqDev.log";

// One row of the two SDK tables. The text carries no code, because SdkText adds it in brackets.
struct CodeText {
  int code;
  const char* text;
};

// The component's codes; those marked append the last text.
struct OwnText {
  int code;
  const char* text;
  bool withLastText;
};
// GetReturnMessage joins the last text directly to the row's text, so the rows marked true end in
// a colon and a space. A new row with the flag set needs the same ending. The order of the rows
// does not matter while each code stands once.
constexpr OwnText kOwnTexts[] = {
    {kVelloqOk, "Success / No Error", false},
    {kVelloqException, "An exception occurred: ", true},
    {kVelloqNullValue, "NULL value passed: ", true},
    {kVelloqInitialiseFailed, "Failed to initialize interface: ", true},
    {kVelloqNotInitialised, "Interface not initialized", false},
    {kVelloqUninitialiseFailed, "Failed to uninitialize interface: ", true},
    {kVelloqConnectFailed, "Failed to connect to device: ", true},
    {kVelloqStartCaptureFailed, "Failed to start capture: ", true},
    {kVelloqDisconnectFailed, "Failed to disconnect from device: ", true},
    {kVelloqAbortFailed, "Failed to abort capture: ", true},
    {kVelloqCalibrateFailed, "Failed to calibrate scanner: ", true},
    {kVelloqFingerLedsFailed, "Failed to set finger LEDs: ", true},
    {kVelloqModeLedsFailed, "Failed to set mode LEDs: ", true},
    {kVelloqKeysFailed, "Failed to set keys: ", true},
    {kVelloqForceCaptureFailed, "Failed to force capture: ", true},
    {kVelloqSegmentFailed, "Failed to segment slap: ", true},
    {kVelloqCaptureFailed, "Failed to capture slap: ", true},
    {kVelloqCaptureAborted, "Capture aborted", false},
    {kVelloqFingerCountMismatch, "Number of verification fingers does not matched scanned fingers", false},
    {kVelloqVerificationFailed, "Verification failed", false},
    {kVelloqSetLfdFailed, "Failed to set LDF mode or mode not supported by device.", false},
    {kVelloqGetLfdFailed, "Failed to get LDF mode or mode not supported by device.", false},
};

// Texts for GetDravikWXMessage. A code without a row still yields a text, through kNotDefined.
constexpr CodeText kSdkTexts[] = {
    {0, "OK"},
    {133, "Possible synthetic fingerprint detected"},
    {-10, "The SDK is not yet initialized"},
    {-11, "The SDK is already initialized"},
    {-12, "Insufficient hardware."},
    {-13, "One of the parameters is invalid"},
    {-14, "Cannot allocated memory"},
    {-15, "The feature is not yet supported"},
    {-16, "Cannot open the specified file"},
    {-17, "File could not be read."},
    {-18, "Could not write to file"},
    {-100, "No device detected"},
    {-101, "The device index is invalid"},
    {-102, "The device handle is invalid"},
    {-103, "Unable to initialize device"},
    {-104, "Device is not supported"},
    {-105, "Cannot connect to the device"},
    {-106, "The device is already initialized"},
    {-107, "Cannot open device"},
    {-108, "Cannot write the data to the device"},
    {-109, "Write timeout"},
    {-110, "Cannot read the data from the device"},
    {-111, "Read timeout"},
    {-112, "The camera mode is not supported"},
    {-113, "The wave file is in unsupported format"},
    {-114, "The command is not supported"},
    {-115, "The sensor surface is dirty."},
    {-116, "The finger already exisits."},
    {-117, "Ambient light is too strong."},
    {-200, "The capture mode is not supported"},
    {-201, "The capture is not enabled"},
    {-202, "The capture process is not finished within the specified timeout period"},
    {-203, "The capture process is aborted"},
    {-204, "Scanner camera error."},
    {-205, "No preview image available."},
    {-206, "A part of the finger is lifted"},
    {-207, "The sensor surface is dirty, or more than one finger is detected"},
    {-208, "Rolling speed is too fast"},
    {-209, "The rolling finger shifted"},
    {-210, "The finger could not be recognized correctly because of bad image contrast or smeared finger patterns"},
    {-211, "The finger waws rolled in the incorrect direction specified."},
    {-212, "The capture process is already running"},
    {-213, "Capture process is not running"},
    {-214, "Rolling time is too short"},
    {-215, "Unable to segment the slapped image"},
    {-216, "Unable to get the quality of the image"},
    {-217, "Please attempt to segment less fingers."},
    {-218, "Incorrect hand was scanned"},
    {-219, "Unable to extract template."},
    {-220, "No fingerprint match was found"},
    {-221, "No finger was detected"},
    {-300, "Cannot configure the preview window"},
    {-301, "No more overlays can be added. Maximum 16 overlays can be added to the preview window"},
    {-302, "The overlay handle is invalid"},
    {-303, "The overlay cannot be dsiplayed"},
    {-304, "Preview overlay cannot be displayed"},
};

// Texts for GetDravikWXEMessage. The same number can read differently here: -16 is "Cannot open
// the specified file" in kSdkTexts but an unsupported format in this table. The caller therefore
// has to choose the method by where the code came from.
constexpr CodeText kShortSdkTexts[] = {
    {0, "OK"},
    {-13, "One of the parameters is invalid"},
    {-14, "Cannot allocate memory"},
    {-16, "The specified file is in an unsupported format."},
    {-17, "Cannot read the standard file"},
    {-18, "Cannot write the standard file"},
    {-100, "No device is connected to the PC"},
    {-215, "Cannot segment the slap image"},
    {-216, "Cannot get the quality score of the image."},
    {-219, "Cannot extract template from the image"},
    {-220, "Two fingerprint images do not match"},
};

// Shared by both kinds of lookup: GetReturnMessage returns it bare, while SdkText still appends
// the unknown code.
constexpr const char* kNotDefined = "Return code not defined";

// Takes the table by reference to an array, so N follows from the table and rows can be added
// without changing a count. For example, -10 in kSdkTexts gives "The SDK is not yet
// initialized[-10]", and 7 gives "Return code not defined[7]".
template <std::size_t N>
std::string SdkText(const CodeText (&table)[N], int code) {
  const char* text = kNotDefined;
  for (const CodeText& row : table) {
    // The loop runs on after a match, so of two rows with the same code the later one would win;
    // in kOwnTexts the earlier one would.
    if (row.code == code) text = row.text;
  }
  return std::string(text) + "[" + std::to_string(code) + "]";
}

// Latin-1 maps each byte to one character, so any byte in the text can be shown without a decoding
// error. A null label is skipped, which lets callers pass labels that were not set.
void ShowText(QLabel* label, const std::string& text) {
  if (label != nullptr) label->setText(QString::fromLatin1(text.data(), static_cast<int>(text.size())));
}

// Runs `job` at once on the main thread, else hands it there.
void OnLabelThread(std::function<void()> job) {
  // Qt allows widgets to be touched only on the main thread, yet the label methods may be called
  // from other threads.
  if (platform::IsMainThread()) {
    job();
  } else {
    OnMainThread(std::move(job));
  }
}

// Keeps the newest half of the log's lines once the next line would pass the cap.
void CapLog(const std::string& line) {
  struct stat status {};
  // A missing file, or one that cannot be examined, needs no cut. A log that reaches exactly
  // kVelloqLogCap with the new line is still left whole.
  if (::lstat(kDeviceLog, &status) != 0 || static_cast<std::size_t>(status.st_size) + line.size() <= kVelloqLogCap) {
    return;
  }
  const std::error_code error = platform::RewriteFileLocked(
      kDeviceLog,
      [](std::string& content) {
        // The cut falls on a line boundary. With three lines of 6 bytes, 18 in all, the search
        // starts at byte 9, finds the newline at 11 and keeps everything from byte 12, which is
        // the third line.
        std::size_t from = content.size() / 2;
        const std::size_t lineEnd = content.find('\n', from);
        // Without a newline in the second half there is no whole line to keep, so the content is
        // emptied.
        from = lineEnd == std::string::npos ? content.size() : lineEnd + 1;
        content.erase(0, from);
        return true;
      },
      platform::FileMode::Private);
  // The exception leaves LogIt before it appends, so a failed cut also means the new line is not
  // written.
  if (error) throw std::system_error(error, kDeviceLog);
}

}  // namespace

// Looks up a code of the component itself. For a marked row the result depends on the moment of
// the call: kVelloqConnectFailed with the last text "timeout" gives "Failed to connect to device:
// timeout".
std::string TDravikVelloq::GetReturnMessage(int code) {
  for (const OwnText& row : kOwnTexts) {
    if (row.code == code) return row.withLastText ? row.text + LastText() : std::string(row.text);
  }
  return kNotDefined;
}

// A standard exception raised while the text is built is returned as a text in its turn, so
// callers need not handle it separately.
std::string TDravikVelloq::GetDravikWXMessage(int code) {
  try {
    return SdkText(kSdkTexts, code);
  } catch (const std::exception& e) {
    return std::string("An exception occurred: ") + e.what();
  }
}

std::string TDravikVelloq::GetDravikWXEMessage(int code) {
  try {
    return SdkText(kShortSdkTexts, code);
  } catch (const std::exception& e) {
    return std::string("An exception occurred: ") + e.what();
  }
}

// The returned string is copied while textLock is held, so another thread may replace lastText
// afterwards without disturbing the caller.
std::string TDravikVelloq::LastText() {
  dravik_velloq::Process& process = dravik_velloq::Shared();
  std::lock_guard guard(process.textLock);
  return process.lastText;
}

void TDravikVelloq::SetMessageLabels(int code) {
  // Built before the job is handed over, so the label shows the last text as it stood at this
  // call, not as it stands when the main thread gets to the job.
  const std::string text = GetReturnMessage(code);
  // The job holds copies of the label pointers, the code and the text, and does not capture this.
  // It can therefore run after the method has returned.
  OnLabelThread([codeLabel = returnCodeLabel_, messageLabel = returnMessageLabel_, code, text] {
    ShowText(codeLabel, std::to_string(code));
    ShowText(messageLabel, text);
  });
}

void TDravikVelloq::setAcquisitionFeedback(const std::string& text) {
  OnLabelThread([label = acquisitionMessageLabel_, text] { ShowText(label, text); });
}

void TDravikVelloq::DoCallBackAcMsg(const std::string& text) { setAcquisitionFeedback(text); }

void TDravikVelloq::LogIt(const std::string& line) {
  // The line end is added first so that CapLog counts its two bytes as well.
  const std::string entry = line + "\r\n";
  // Cutting comes before appending, so the new line is not among those that can be dropped.
  CapLog(entry);
  std::string error;
  // The log names the device and its captures: private to the user.
  if (!platform::AppendPrivateFile(kDeviceLog,
                                   std::span(reinterpret_cast<const std::uint8_t*>(entry.data()), entry.size()), error))
    throw std::system_error(errno, std::generic_category(), kDeviceLog);
}

}  // namespace devices
