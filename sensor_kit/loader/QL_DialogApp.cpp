#include "sensor_kit/loader/QL_DialogApp.h"

#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <atomic>

#include "platform/DisplayPlatform.h"
#include "platform/TThread.h"
#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DialogPictures.h"
#include "sensor_kit/loader/QL_DialogSheet.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/TlUsbClient.h"

namespace kpt_loader {
namespace {

std::atomic<CLoaderApp*> gApp{nullptr};

std::string RunningProgram() {
  char path[kOptionText] = {};
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

}  // namespace

CLoaderApp::CLoaderApp(std::string ownPath) : ownPath_(ownPath.empty() ? RunningProgram() : std::move(ownPath)) {
  gApp = this;
}

CLoaderApp::~CLoaderApp() {
  KPT_QL_CloseLoader(&loader);
  CLoaderApp* self = this;
  gApp.compare_exchange_strong(self, nullptr);
}

CLoaderApp* CLoaderApp::Current() { return gApp; }

std::string CLoaderApp::KeepStatusText(std::string text) {
  std::lock_guard lock(statusMutex_);
  statusText_ = text;
  return text;
}

std::string CLoaderApp::StatusText() const {
  std::lock_guard lock(statusMutex_);
  return statusText_;
}

int CLoaderApp::ReadOwnBundle() {
  KPT_QL_CloseLoader(&loader);
  loader.Init(QL_FLAG_REPORT, nullptr);
  const int result = QL_SLib_InitLoader(ownPath_.c_str(), &loader);
  if (result == QL_ERR_OPEN) {
    LoaderMessageBox(nullptr, "msgOpeningFailed", QString::fromLatin1(kOpeningFailed), QMessageBox::NoIcon);
    bundleInvalid = 1;
  } else if (result == QL_ERR_CRC || result == QL_ERR_FORMAT) {
    bundleInvalid = 1;
  } else if (result == QL_OK) {
    QL_CopyText(Options().firmwarePath, ownPath_);
  }
  return result;
}

bool CLoaderApp::InitInstance() {
  ReadOwnBundle();
  const QPixmap watermark = LoadLoaderBitmap(kBitmapWatermark);
  const QPixmap header = LoadLoaderBitmap(kBitmapHeader);
  if (!watermark.isNull() && !header.isNull()) {
    CWizard97PropertySheet sheet(*this, QString::fromLatin1(kSheetCaption), watermark, header);
    sheet.exec();
  }
  KPT_QL_CloseLoader(&loader);
  return false;
}

int DialogMain(int argc, char** argv) {
  if (!platform::EnsureFormsApplication()) return 1;
  TlUsb_Startup();
  {
    CLoaderApp app;
    app.InitInstance();
  }
  TlUsb_Shutdown();
  return 0;
}

QMessageBox::StandardButton LoaderMessageBox(QWidget* parent, const char* objectName, const QString& text,
                                             QMessageBox::Icon icon, QMessageBox::StandardButtons buttons) {
  QMessageBox::StandardButton pressed = QMessageBox::NoButton;
  platform::TThread::Synchronize([&] {
    QMessageBox box(icon, QStringLiteral("KPT_RazerUzaziz"), text, buttons, parent);
    box.setObjectName(QString::fromLatin1(objectName));
    box.setTextFormat(Qt::PlainText);
    for (QAbstractButton* button : box.buttons())
      button->setObjectName(QStringLiteral("btn") + button->text().remove(QLatin1Char('&')));
    const int answer = box.exec();
    pressed = static_cast<QMessageBox::StandardButton>(answer);
  });
  return pressed;
}

}  // namespace kpt_loader
