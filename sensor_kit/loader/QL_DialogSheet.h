#pragma once
// The wizard of the dialog front end: a sheet of four pages (welcome, connection, result, multi
// USB) with Back, Next or Finish, and Cancel, whose buttons follow the flag sets the pages and
// threads post. The single-sensor upgrade runs on a worker thread that reports through thread
// messages, each handled on the dialog thread.

#include <QDialog>
#include <QPixmap>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

class QPushButton;
class QStackedWidget;

namespace kpt_loader {

class CLoaderApp;
class CWizard97PropertyPage1;
class CWizard97PropertyPage2;
class CWizard97PropertyPage3;
class CWizard97PropertyPage4;

// Thread messages to the dialog thread.
enum QL_ThreadMessage : int {
  WM_QL_STATUS = 1025,    // page 2 status line := text
  WM_QL_NOTE = 1026,      // page 3 note := text
  WM_QL_NEXTPAGE = 1027,  // the page after the active one
  WM_QL_PROGRESS = 1028,  // wParam 400: a range of lParam steps starts; 401: one step
};

// Flag sets of the set-wizard-buttons message (Back 1, Next 2, Finish 4, disabled Finish 8).
enum WizardButtons : int {
  kWizardNone = 0,
  kWizardNext = 2,
  kWizardBackNext = 3,
  kWizardFinish = 4,
  kWizardBackFinish = 5,
  kWizardDisabledFinish = 8,
};

enum WizardPage : int { kPageWelcome = 0, kPageConnection = 1, kPageResult = 2, kPageMultiUsb = 3 };

// What the single-sensor worker loads, read from the connection page before it starts.
struct UpgradeJob {
  std::string interfaceText;  // "USB" or "RS232"
  std::string portName;
  std::string serialNumber;
  std::string baudText;
};

class CWizard97PropertySheet : public QDialog {
 public:
  CWizard97PropertySheet(CLoaderApp& app, const QString& caption, const QPixmap& watermark, const QPixmap& header);
  // Waits for the upgrade worker and the multi-USB threads.
  ~CWizard97PropertySheet() override;

  CLoaderApp& App() { return app_; }
  CWizard97PropertyPage1& Page1() { return *page1_; }
  CWizard97PropertyPage2& Page2() { return *page2_; }
  CWizard97PropertyPage3& Page3() { return *page3_; }
  CWizard97PropertyPage4& Page4() { return *page4_; }

  int GetActiveIndex() const;
  void SetActivePage(int index);

  // On the dialog thread.
  void SetWizardButtons(int flags);
  int WizardButtonFlags() const { return buttons_; }
  // From any thread: the flags are applied when the dialog thread comes to the message.
  void PostWizardButtons(int flags);
  void PostThreadMessage(int message, int wParam, int lParam, std::string text = {});
  void EnableCancel(bool enabled);

  bool WorkerRunning() const { return workerRunning_; }
  // The last single-sensor upgrade's result code.
  int LastResult() const { return lastResult_; }

  std::string firmwarePath;
  std::string identityText;
  std::atomic<uint8_t> loaded{0};
  std::atomic<uint8_t> coherent{0};

 protected:
  // Cancel, Escape and the window's close: refused while an upgrade runs.
  void reject() override;

 private:
  friend void UpgradeWorkerThread(CWizard97PropertySheet* sheet, UpgradeJob job);

  void OnBack();
  void OnNext();
  void OnFinish();
  void HandleThreadMessage(int message, int wParam, int lParam, const std::string& text);
  void StartUpgradeWorker(UpgradeJob job);
  // The worker's last message: it has ended.
  void PostWorkerEnded();

  CLoaderApp& app_;
  QStackedWidget* stack_ = nullptr;
  std::unique_ptr<CWizard97PropertyPage1> page1_;
  std::unique_ptr<CWizard97PropertyPage2> page2_;
  std::unique_ptr<CWizard97PropertyPage3> page3_;
  std::unique_ptr<CWizard97PropertyPage4> page4_;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  QPushButton* finish_ = nullptr;
  QPushButton* cancel_ = nullptr;
  int buttons_ = kWizardNone;
  std::thread worker_;
  std::atomic<bool> workerRunning_{false};
  std::atomic<int> lastResult_{0};
};

// The single-sensor upgrade of one job with the dialog callbacks.
void UpgradeWorkerThread(CWizard97PropertySheet* sheet, UpgradeJob job);

// The dialog callbacks of the single-sensor upgrade (worker thread).
void DialogStepCallback(int step);
void DialogProgressCallback(int code, int a, int b);
int DialogQuestionCallback(int code, const char* text);
void DialogMessageCallback(int message, const char* a, const char* b, const char* c, int error);

}  // namespace kpt_loader
