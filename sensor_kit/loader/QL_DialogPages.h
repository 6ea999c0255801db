#pragma once
// The welcome, connection and result pages of the loader's wizard.

#include <QPixmap>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <string>

#include "sensor_kit/loader/UsbDeviceRecord.h"

class Ui_CWizard97PropertyPage1;
class Ui_CWizard97PropertyPage2;
class Ui_CWizard97PropertyPage3;
class QProgressBar;

namespace kpt_loader {

class CWizard97PropertySheet;

// Steps the bar once; past its end it starts over, as a stepped progress bar does.
void StepProgressBar(QProgressBar* bar);
struct UpgradeJob;

// A page of the sheet. Exterior pages (welcome, result) stand on the watermark, interior pages
// under the header band.
class CWizard97Page : public QWidget {
 public:
  CWizard97Page(CWizard97PropertySheet& sheet, bool exterior);
  void SetPicture(const QPixmap& picture);
  // The page has become the active one.
  virtual void OnSetActive() {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Texts from bundles, sensors and paths are shown as they are, never as markup.
  void ShowPlainTexts();

  CWizard97PropertySheet& sheet_;

 private:
  bool exterior_;
  QPixmap picture_;
};

// Which connections a bundle's software reference allows: 0 USB only, 1 serial only, -1 either.
struct ModelMode {
  int32_t mode;
  const char* interfaceText;
};
ModelMode ModelModeOf(const char* softwareReference);

class CWizard97PropertyPage1 : public CWizard97Page {
 public:
  explicit CWizard97PropertyPage1(CWizard97PropertySheet& sheet);
  ~CWizard97PropertyPage1() override;

  void OnInitDialog();
  // The "Load Other Firmware" action, also run on the first painting without a valid bundle.
  void OnLoadOther();
  // The "Multi USB mode" check box was clicked.
  void OnMultiUsb();
  // Reads a bundle into the application's loader; true when it loaded.
  bool ReadBundle(const std::string& path);

  bool MultiUsbChecked() const;
  void SetMultiUsb(bool checked);
  void ShowBundleText(const QString& text);

  bool loadOther = false;
  uint8_t bundleLoaded = 0;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<Ui_CWizard97PropertyPage1> ui_;
  bool painted_ = false;
};

class CWizard97PropertyPage2 : public CWizard97Page {
 public:
  explicit CWizard97PropertyPage2(CWizard97PropertySheet& sheet);
  ~CWizard97PropertyPage2() override;

  void OnSetActive() override;
  void SelectUsb();
  void SelectSerial();
  // What the worker is to load, from the controls.
  UpgradeJob ReadJob() const;

  void ShowStatus(const QString& text);
  void StartProgress(int steps);
  void StepProgress();

  int32_t modelMode = -1;
  std::string interfaceText = "RS232";
  std::string portName;

 private:
  void ShowSelectedDevice();
  void ReleaseDevices();

  std::unique_ptr<Ui_CWizard97PropertyPage2> ui_;
  UsbDeviceRecord* devices_ = nullptr;
  uint32_t deviceCount_ = 0;
};

class CWizard97PropertyPage3 : public CWizard97Page {
 public:
  explicit CWizard97PropertyPage3(CWizard97PropertySheet& sheet);
  ~CWizard97PropertyPage3() override;

  // Shows the sheet's result flags each time the page comes up.
  void OnSetActive() override;
  void SetNote(const QString& text);

 private:
  std::unique_ptr<Ui_CWizard97PropertyPage3> ui_;
};

}  // namespace kpt_loader
