#pragma once
// The loader's dialog front end, run when the program is started without arguments: the
// application object that reads the program's own bundle and runs the wizard, and the message
// boxes of the wizard and its threads.

#include <QMessageBox>
#include <QString>
#include <cstdint>
#include <mutex>
#include <string>

#include "sensor_kit/loader/QL_Loader.h"

class QWidget;

namespace kpt_loader {

class CWizard97PropertySheet;

// The sheet's caption (string resource 102).
inline constexpr char kSheetCaption[] = "KPT Zivar Irezizav";
inline constexpr char kOpeningFailed[] = "Opening module failed.";

// One per process.
class CLoaderApp {
 public:
  // ownPath: the program's own file, which carries its bundle; empty for the running program.
  explicit CLoaderApp(std::string ownPath = {});
  ~CLoaderApp();
  CLoaderApp(const CLoaderApp&) = delete;
  CLoaderApp& operator=(const CLoaderApp&) = delete;

  // Reads the own bundle, runs the wizard modally and frees the loader; always false, so that the
  // program ends when the wizard closes.
  bool InitInstance();
  // The first step of InitInstance: the own file read as bundle, bundle invalid set by the result
  // (-831 with its message box). The reader's result.
  int ReadOwnBundle();

  // The application of the process, null when none is made.
  static CLoaderApp* Current();

  const std::string& OwnPath() const { return ownPath_; }

  // Keeps the last status or note text of the upgrade callbacks and returns the copy that travels
  // with the message, so the dialog thread never reads a text the worker has replaced since.
  std::string KeepStatusText(std::string text);
  std::string StatusText() const;

  QL_Loader loader;
  uint8_t bundleInvalid = 0;
  CWizard97PropertySheet* mainWindow = nullptr;  // the running sheet, set by the sheet itself

 private:
  std::string ownPath_;
  mutable std::mutex statusMutex_;
  std::string statusText_;
};

// The program without arguments: makes the application object for forms (exit code 1 when it
// cannot) and runs the wizard; exit code 0 otherwise.
int DialogMain(int argc, char** argv);

// A message box of the loader, named for operator scripts, shown on the dialog thread: a worker
// thread waits there for the answer. The pressed button.
QMessageBox::StandardButton LoaderMessageBox(QWidget* parent, const char* objectName, const QString& text,
                                             QMessageBox::Icon icon,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok);

// 8-bit texts of the bundle and the sensor, shown as they are.
inline QString Text8(const std::string& text) { return QString::fromLatin1(text.data(), qsizetype(text.size())); }

}  // namespace kpt_loader
