#include "sensor_kit/loader/QL_DialogSheet.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "sensor_kit/loader/QL_DialogApp.h"
#include "sensor_kit/loader/QL_DialogMultiUsb.h"
#include "sensor_kit/loader/QL_DialogPages.h"
#include "sensor_kit/loader/QL_DownLoad.h"

namespace kpt_loader {
namespace {

constexpr int kBack = 1, kNext = 2, kFinish = 4, kDisabledFinish = 8;

QPushButton* Button(QWidget* owner, const char* name, const QString& text) {
  auto* button = new QPushButton(text, owner);
  button->setObjectName(QString::fromLatin1(name));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

CWizard97PropertySheet::CWizard97PropertySheet(CLoaderApp& app, const QString& caption, const QPixmap& watermark,
                                               const QPixmap& header)
    : app_(app) {
  setObjectName(QStringLiteral("CWizard97PropertySheet"));
  setWindowTitle(caption);
  app_.mainWindow = this;
  // The pages are laid out for a small dialog font; the desktop's default is larger and cuts texts.
  QFont dialogFont = font();
  dialogFont.setPixelSize(11);
  setFont(dialogFont);

  stack_ = new QStackedWidget(this);
  stack_->setObjectName(QStringLiteral("pages"));
  stack_->setFixedSize(449, 393);
  page1_ = std::make_unique<CWizard97PropertyPage1>(*this);
  page2_ = std::make_unique<CWizard97PropertyPage2>(*this);
  page3_ = std::make_unique<CWizard97PropertyPage3>(*this);
  page4_ = std::make_unique<CWizard97PropertyPage4>(*this);
  page1_->SetPicture(watermark);
  page2_->SetPicture(header);
  page3_->SetPicture(watermark);
  page4_->SetPicture(header);
  for (QWidget* page : {static_cast<QWidget*>(page1_.get()), static_cast<QWidget*>(page2_.get()),
                        static_cast<QWidget*>(page3_.get()), static_cast<QWidget*>(page4_.get())})
    stack_->addWidget(page);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  back_ = Button(this, "ID_WIZBACK", QStringLiteral("< Back"));
  next_ = Button(this, "ID_WIZNEXT", QStringLiteral("Next >"));
  finish_ = Button(this, "ID_WIZFINISH", QStringLiteral("Finish"));
  cancel_ = Button(this, "IDCANCEL", QStringLiteral("Cancel"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  for (QPushButton* button : {back_, next_, finish_}) buttons->addWidget(button);
  buttons->addSpacing(8);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->addWidget(stack_);
  layout->addWidget(line);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  connect(back_, &QPushButton::clicked, this, [this] { OnBack(); });
  connect(next_, &QPushButton::clicked, this, [this] { OnNext(); });
  connect(finish_, &QPushButton::clicked, this, [this] { OnFinish(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });

  page1_->ShowBundleText(app_.bundleInvalid == 1 ? QString()
                                                 : Text8(app_.loader.softwareReference) + QStringLiteral(" v") +
                                                       Text8(app_.loader.version));
  identityText = BuildIdentityText(app_.OwnPath().c_str());
  page1_->OnInitDialog();
  SetWizardButtons(kWizardNone);
  PostWizardButtons(kWizardNext);
}

CWizard97PropertySheet::~CWizard97PropertySheet() {
  if (worker_.joinable()) worker_.join();
  page4_.reset();  // stops the multi-USB threads before the other pages go
  if (app_.mainWindow == this) app_.mainWindow = nullptr;
}

int CWizard97PropertySheet::GetActiveIndex() const { return stack_->currentIndex(); }

void CWizard97PropertySheet::SetActivePage(int index) {
  if (index < kPageWelcome || index > kPageMultiUsb) return;
  stack_->setCurrentIndex(index);
  static_cast<CWizard97Page*>(stack_->currentWidget())->OnSetActive();
}

void CWizard97PropertySheet::SetWizardButtons(int flags) {
  buttons_ = flags;
  const bool finish = (flags & (kFinish | kDisabledFinish)) != 0;
  back_->setEnabled((flags & kBack) != 0);
  next_->setVisible(!finish);
  next_->setEnabled((flags & kNext) != 0);
  finish_->setVisible(finish);
  finish_->setEnabled((flags & kFinish) != 0);
}

void CWizard97PropertySheet::PostWizardButtons(int flags) {
  QMetaObject::invokeMethod(
      this, [this, flags] { SetWizardButtons(flags); }, Qt::QueuedConnection);
}

void CWizard97PropertySheet::PostThreadMessage(int message, int wParam, int lParam, std::string text) {
  QMetaObject::invokeMethod(
      this,
      [this, message, wParam, lParam, text = std::move(text)] { HandleThreadMessage(message, wParam, lParam, text); },
      Qt::QueuedConnection);
}

void CWizard97PropertySheet::HandleThreadMessage(int message, int wParam, int lParam, const std::string& text) {
  switch (message) {
    case WM_QL_STATUS:
      page2_->ShowStatus(Text8(text));
      break;
    case WM_QL_NOTE:
      page3_->SetNote(Text8(text));
      break;
    case WM_QL_NEXTPAGE:
      SetActivePage(GetActiveIndex() + 1);
      break;
    case WM_QL_PROGRESS:
      if (wParam == 400) page2_->StartProgress(lParam);
      if (wParam == 401) page2_->StepProgress();
      break;
    default:
      break;
  }
}

void CWizard97PropertySheet::EnableCancel(bool enabled) { cancel_->setEnabled(enabled); }

void CWizard97PropertySheet::OnBack() {
  switch (GetActiveIndex()) {
    case kPageConnection:
      PostWizardButtons(kWizardNext);
      SetActivePage(kPageWelcome);
      break;
    case kPageResult:
      PostWizardButtons(kWizardBackNext);
      SetActivePage(kPageConnection);
      break;
    case kPageMultiUsb:
      if (!page4_->OnWizardBack()) return;
      page1_->SetMultiUsb(false);
      page1_->OnMultiUsb();
      PostWizardButtons(kWizardBackNext);
      SetActivePage(kPageWelcome);
      break;
    default:
      break;
  }
}

void CWizard97PropertySheet::OnNext() {
  switch (GetActiveIndex()) {
    case kPageWelcome:
      if (page1_->MultiUsbChecked()) {
        SetActivePage(kPageMultiUsb);
        PostWizardButtons(kWizardBackFinish);
      } else {
        PostWizardButtons(kWizardBackNext);
        SetActivePage(kPageConnection);
      }
      break;
    case kPageConnection:
      if (workerRunning_) return;  // one upgrade at a time
      StartUpgradeWorker(page2_->ReadJob());
      PostWizardButtons(kWizardDisabledFinish);
      EnableCancel(false);
      break;
    default:
      break;
  }
}

void CWizard97PropertySheet::OnFinish() {
  if (GetActiveIndex() == kPageMultiUsb && !page4_->OnWizardFinish()) return;
  accept();
}

void CWizard97PropertySheet::reject() {
  if (workerRunning_) return;
  // Leaving the multi-USB page ends its upgrades as Finish does.
  if (GetActiveIndex() == kPageMultiUsb && !page4_->OnWizardFinish()) return;
  QDialog::reject();
}

void CWizard97PropertySheet::StartUpgradeWorker(UpgradeJob job) {
  if (worker_.joinable()) worker_.join();
  workerRunning_ = true;
  worker_ = std::thread(UpgradeWorkerThread, this, std::move(job));
}

void CWizard97PropertySheet::PostWorkerEnded() {
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (worker_.joinable()) worker_.join();
        workerRunning_ = false;
        EnableCancel(true);
      },
      Qt::QueuedConnection);
}

}  // namespace kpt_loader
