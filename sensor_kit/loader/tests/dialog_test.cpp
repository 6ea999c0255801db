// The loader's wizard under the offscreen platform, driven by the scripted operator: buttons and
// navigation, the model mode of a bundle, a serial upgrade of the simulated sensor through the
// pages, the callbacks' texts and boxes, and the multi-USB rows.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sensor_kit/loader/QL_Console.h"
#include "sensor_kit/loader/QL_DeviceMonitor.h"
#include "sensor_kit/loader/QL_DialogApp.h"
#include "sensor_kit/loader/QL_DialogMultiUsb.h"
#include "sensor_kit/loader/QL_DialogPages.h"
#include "sensor_kit/loader/QL_DialogPictures.h"
#include "sensor_kit/loader/QL_DialogSheet.h"
#include "sensor_kit/loader/QL_DownLoad.h"
#include "sensor_kit/loader/QL_Text.h"
#include "sensor_kit/loader/TlUsbClient.h"
#include "sensor_kit/loader/tests/BundleBuilder.h"
#include "sensor_kit/loader/tests/LoaderSensor.h"
#include "testing/HandMovedClock.h"
#include "testing/ScriptedOperator.h"
#include "testing/TempFolder.h"
#include "testing/UsbSensorTree.h"

namespace kpt_loader {
namespace {

using loader_testing::BundleBuilder;
using loader_testing::Bytes;

constexpr int kUpgradeCeilingMs = 60000;  // a ceiling only: the waits end on what they wait for

std::string WriteBundle(const std::string& path, const std::string& reference, const std::string& version) {
  BundleBuilder bundle;
  bundle.coherence = loader_testing::CoherenceText(reference, version, "00112233445566778899AABBCCDDEE");
  loader_testing::PackageSpec spec;
  spec.name = "main";
  bundle.packages = {loader_testing::MakePackage(spec)};
  const Bytes bytes = bundle.Build();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

// The simulated sensor on COM5, no USB sensor, and the wizard on a bundle of our own.
class WizardTest : public loader_testing::LoaderSensorTest {
 protected:
  void SetUp() override {
    LoaderSensorTest::SetUp();
    std::filesystem::create_directories(folder_.File("usb"));
    std::filesystem::create_directories(folder_.File("dev"));
    ::setenv("QV_USB_DEVICES", folder_.File("usb").c_str(), 1);
    ::setenv("QV_USB_DEV_FOLDER", folder_.File("dev").c_str(), 1);
    bundle_ = WriteBundle(folder_.File("bundle.bin"), "KPT", "2.0");
  }
  void TearDown() override {
    sheet_.reset();
    app_.reset();
    TlUsb_Shutdown();
    LoaderSensorTest::TearDown();
  }

  CWizard97PropertySheet& Open(const std::string& own) {
    app_ = std::make_unique<CLoaderApp>(own);
    app_->ReadOwnBundle();
    sheet_ = std::make_unique<CWizard97PropertySheet>(
        *app_, QString::fromLatin1(kSheetCaption), LoadLoaderBitmap(kBitmapWatermark), LoadLoaderBitmap(kBitmapHeader));
    sheet_->show();
    return *sheet_;
  }
  // The sensor holds a KPT package of the given version and nothing in the next slot.
  void SensorHolds(Bytes version) {
    Mode().SetPia(5, {'K', 'P', 'T'});
    Mode().SetPia(6, std::move(version));
    Mode().SetPia(7, Bytes(15, 0));
  }
  // Welcome page shown, then on to the connection page.
  void ToConnectionPage() {
    ASSERT_TRUE(WaitForButtons(kWizardNext));
    Click("ID_WIZNEXT");
    ASSERT_TRUE(WaitForButtons(kWizardBackNext));
  }
  QWidget* Sheet() { return sheet_.get(); }
  QString Text(const char* control) { return op_.Text(Sheet(), QString::fromLatin1(control)); }
  template <typename T>
  T* Get(const char* control) {
    return qobject_cast<T*>(op_.Control(Sheet(), QString::fromLatin1(control)));
  }
  void Click(const char* control) { op_.Click(Sheet(), QString::fromLatin1(control)); }
  bool WaitForButtons(int flags) {
    return QTest::qWaitFor([&] { return sheet_->WizardButtonFlags() == flags; }, kUpgradeCeilingMs);
  }
  bool WaitForPage(int index) {
    return QTest::qWaitFor([&] { return sheet_->GetActiveIndex() == index; }, kUpgradeCeilingMs);
  }
  // Back, Next and Finish as the operator sees them: enabled (1), disabled (0), hidden (-).
  std::string Buttons() {
    std::string seen;
    for (const char* name : {"ID_WIZBACK", "ID_WIZNEXT", "ID_WIZFINISH"}) {
      auto* button = Get<QPushButton>(name);
      seen += !button->isVisible() ? '-' : button->isEnabled() ? '1' : '0';
    }
    return seen;
  }
  static void Answer(QWidget* box, QMessageBox::StandardButton button) {
    qobject_cast<QMessageBox*>(box)->button(button)->click();
  }

  qvtesting::ScriptedOperator op_;
  std::string bundle_;
  std::unique_ptr<CLoaderApp> app_;
  std::unique_ptr<CWizard97PropertySheet> sheet_;
};

TEST(WizardModelMode, BySoftwareReference) {
  struct Case {
    const char* reference;
    int32_t mode;
    const char* interfaceText;
  };
  const Case cases[] = {{"KPT100", 0, "USB"},   {"KPT300", 0, "USB"},     {"KPT350", 0, "USB"},
                        {"KPT200", 1, "RS232"}, {"KPT250", 1, "RS232"},   {"KPT", -1, "RS232"},
                        {"", -1, "RS232"},      {"KPT1000", -1, "RS232"}, {"kpt100", -1, "RS232"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    const ModelMode model = ModelModeOf(c.reference);
    EXPECT_EQ(model.mode, c.mode);
    EXPECT_STREQ(model.interfaceText, c.interfaceText);
  }
}

TEST_F(WizardTest, ButtonsAndNavigationPerPage) {
  CWizard97PropertySheet& sheet = Open(bundle_);
  EXPECT_EQ(sheet.windowTitle(), QStringLiteral("KPT Zivar Irezizav"));
  ASSERT_TRUE(WaitForButtons(kWizardNext));
  EXPECT_EQ(Buttons(), "01-");
  EXPECT_EQ(Text("IDC_1003"), QStringLiteral("KPT v2.0"));
  // The pages' own texts, before any page sets them.
  EXPECT_EQ(Text("lblImportant"),
            QStringLiteral("Important : Do not plug out the LumeriSmart from the PC during the treatment. HALVORN "
                           "Ostrel will accept no responsibility for any damage that may result from a deliberate "
                           "disconnection while the upgrade is performing. "));
  EXPECT_EQ(Text("IDC_1012"), QStringLiteral("Thank you for choosing HALVORN Lumerismart. "));
  qvtesting::SaveScreenshot(Sheet(), QStringLiteral("loader-wizard-welcome.png"));

  Click("ID_WIZNEXT");
  ASSERT_TRUE(WaitForButtons(kWizardBackNext));
  EXPECT_EQ(sheet.GetActiveIndex(), kPageConnection);
  EXPECT_EQ(Buttons(), "11-");
  Click("ID_WIZBACK");
  ASSERT_TRUE(WaitForButtons(kWizardNext));
  EXPECT_EQ(sheet.GetActiveIndex(), kPageWelcome);

  // The multi-USB warning answered No leaves the box unchecked, Yes keeps it.
  op_.ExpectModal("msgMultiUsbWarning", [](QWidget* box) { Answer(box, QMessageBox::No); });
  Get<QAbstractButton>("IDC_1007")->click();
  EXPECT_FALSE(Get<QAbstractButton>("IDC_1007")->isChecked());
  op_.ExpectModal("msgMultiUsbWarning", [](QWidget* box) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text(),
              QStringLiteral("WARNING: You are starting to use the multi-USB mode !\nIt will upgrade ALL the KPT "
                             "connected to USB ports.\nDisconnect all the KPT you don't want to upgrade and \nall the "
                             "other devices on USB ports.\n\nImportant : HALVORN Ostrel will accept no responsibility "
                             "\nfor any damage that may result from a deliberate connection\non a USB port\nContinue "
                             "upgrading ALL the KPT ?"));
    Answer(box, QMessageBox::Yes);
  });
  Get<QAbstractButton>("IDC_1007")->click();
  EXPECT_TRUE(Get<QAbstractButton>("IDC_1007")->isChecked());
  Click("ID_WIZNEXT");
  ASSERT_TRUE(WaitForButtons(kWizardBackFinish));
  EXPECT_EQ(sheet.GetActiveIndex(), kPageMultiUsb);
  EXPECT_EQ(Buttons(), "1-1");
  EXPECT_EQ(Text("IDC_1020"), QString::fromStdString(bundle_));
  EXPECT_STREQ(Options().firmwarePath, bundle_.c_str());
  for (const char* mark : {"IDC_1052", "IDC_1059"}) EXPECT_EQ(Get<QLabel>(mark)->property("bitmap"), kBitmapNoSensor);

  // Back from the multi-USB page clears the mode.
  Click("ID_WIZBACK");
  ASSERT_TRUE(WaitForButtons(kWizardBackNext));
  EXPECT_EQ(sheet.GetActiveIndex(), kPageWelcome);
  EXPECT_FALSE(Get<QAbstractButton>("IDC_1007")->isChecked());
  EXPECT_EQ(Options().multiDevice, 0);

  Click("IDCANCEL");
  EXPECT_FALSE(sheet.isVisible());
  EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST_F(WizardTest, WithoutAnOwnBundleTheFileChooserComesFirst) {
  const std::string own = folder_.File("program");
  std::ofstream(own) << "no bundle in here";
  // A path that does not fit the firmware path buffer is a file that does not open.
  std::string deep = folder_.Path();
  while (deep.size() < 300) deep += "/folder_of_a_long_path";
  std::filesystem::create_directories(deep);
  const std::string longPath = WriteBundle(deep + "/bundle.bin", "KPT", "2.0");

  op_.ExpectModal("dlgOpenFirmware", [](QWidget* chooser) { qobject_cast<QDialog*>(chooser)->reject(); });
  op_.ExpectModal("msgInvalidCrc", [&](QWidget* box) {
    EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text().toStdString(),
              "Invalid CRC. The selected file\n" + own + "\nmay be corrupted,or does not\ncontain packages to upload.");
    Answer(box, QMessageBox::Ok);
  });
  CWizard97PropertySheet& sheet = Open(own);
  ASSERT_TRUE(QTest::qWaitFor([&] { return op_.FindShownForm("msgInvalidCrc") == nullptr && app_->bundleInvalid == 0; },
                              kUpgradeCeilingMs));
  QTest::qWait(0);
  EXPECT_EQ(sheet.WizardButtonFlags(), kWizardNone);  // no Next without a bundle
  EXPECT_EQ(Text("IDC_1003"), QString());

  struct Case {
    std::string chosen;
    const char* box;
    int buttons;
    const char* bundleText;
  };
  const Case cases[] = {
      {longPath, "msgOpeningFailed", kWizardNone, ""},
      {WriteBundle(folder_.File("other.bin"), "KPT200", "1.6.0.0"), nullptr, kWizardNext, "KPT200 v1.6.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen);
    // The path goes into the file name box itself: the chooser's selectFile() leaves the box as
    // it is once the box has the focus, which it gets when the window system activates the
    // chooser, and the chooser does not close on an empty name.
    op_.ExpectModal("dlgOpenFirmware", [&](QWidget* form) {
      if (auto* name = qobject_cast<QLineEdit*>(op_.Control(form, QStringLiteral("fileNameEdit"))))
        name->setText(QString::fromStdString(c.chosen));
      static_cast<QDialog*>(qobject_cast<QFileDialog*>(form))->accept();
    });
    if (c.box != nullptr) op_.ExpectModal(c.box, [](QWidget* box) { Answer(box, QMessageBox::Ok); });
    Get<QAbstractButton>("IDC_1023")->click();
    ASSERT_TRUE(WaitForButtons(c.buttons));
    EXPECT_EQ(Text("IDC_1003"), QString::fromLatin1(c.bundleText));
  }
  EXPECT_EQ(sheet.firmwarePath, cases[1].chosen);
  EXPECT_TRUE(Get<QAbstractButton>("IDC_1023")->isChecked());
}

TEST_F(WizardTest, TheBundlesModelChoosesTheConnection) {
  CWizard97PropertySheet& sheet = Open(bundle_);
  struct Case {
    const char* reference;
    bool serialChecked, serialEnabled, usbEnabled;
  };
  // One sheet for all cases: a page shown again starts from every control enabled.
  const Case cases[] = {{"KPT200", true, true, false}, {"KPT100", false, false, true}, {"OTHER", true, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference);
    ASSERT_TRUE(sheet.Page1().ReadBundle(WriteBundle(folder_.File("model.bin"), c.reference, "1.0")));
    sheet.SetActivePage(kPageConnection);
    EXPECT_EQ(Get<QRadioButton>("IDC_1001")->isChecked(), c.serialChecked);
    EXPECT_EQ(Get<QRadioButton>("IDC_1000")->isChecked(), !c.serialChecked);
    for (const char* name : {"IDC_1001", "IDC_1004", "IDC_1005"})
      EXPECT_EQ(Get<QWidget>(name)->isEnabled(), c.serialEnabled) << name;
    for (const char* name : {"IDC_1000", "IDC_1016", "IDC_1017"})
      EXPECT_EQ(Get<QWidget>(name)->isEnabled(), c.usbEnabled) << name;
    EXPECT_EQ(Get<QComboBox>("IDC_1004")->count(), 9);
    EXPECT_EQ(Text("IDC_1004"), QStringLiteral("COM1"));
    EXPECT_EQ(Text("IDC_1025"), QStringLiteral("115200"));
    EXPECT_EQ(sheet.Page2().ReadJob().interfaceText, c.serialChecked ? "RS232" : "USB");
    sheet.SetActivePage(kPageWelcome);
  }
}

// The sensor's firmware is newer, so the upgrade stops at a question: meanwhile the wizard offers a
// disabled Finish only and refuses Cancel.
TEST_F(WizardTest, SerialUpgradeThroughThePages) {
  SensorHolds({'3', '.', '0'});
  CWizard97PropertySheet& sheet = Open(bundle_);
  ToConnectionPage();
  if (HasFatalFailure()) return;
  Get<QComboBox>("IDC_1004")->setCurrentIndex(4);
  Get<QComboBox>("IDC_1025")->setCurrentIndex(1);
  EXPECT_EQ(sheet.Page2().ReadJob().portName, "COM5");
  qvtesting::SaveScreenshot(Sheet(), QStringLiteral("loader-wizard-connection.png"));

  qvtesting::TextTrail status(op_, "CWizard97PropertySheet", "IDC_1015");
  // The text before the upgrade, read now: the trail's first pass of the event loop may come
  // only once the upgrade has shown its first text.
  status.Sample();
  op_.ExpectModal("msgAskNewer", [&](QWidget* box) {
    EXPECT_EQ(
        qobject_cast<QMessageBox*>(box)->text(),
        QStringLiteral("The current firmware version (KPT v3.0) is more recent.\n\nDo you really want to proceed ?"));
    EXPECT_EQ(sheet.WizardButtonFlags(), kWizardDisabledFinish);
    EXPECT_EQ(Buttons(), "0-0");
    EXPECT_FALSE(Get<QPushButton>("IDCANCEL")->isEnabled());
    QTest::keyClick(Sheet(), Qt::Key_Escape);
    static_cast<QDialog&>(sheet).reject();
    EXPECT_TRUE(sheet.isVisible());
    Answer(box, QMessageBox::Yes);
  });
  // The sensor holds its replies, for less than the loader waits for one, until the page has shown
  // the initialisation; then the test moves the clock past the hold.
  constexpr auto kHold = std::chrono::milliseconds(2000);
  sensor_.SetReplyDelay(kHold);
  Click("ID_WIZNEXT");
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return Text("IDC_1015") == QStringLiteral("Initialisation..."); }, kUpgradeCeilingMs));
  status.Sample();
  sensor_.SetReplyDelay(std::chrono::milliseconds(0));
  qvtesting::HandMovedClock().AdvanceMs(kHold.count());
  ASSERT_TRUE(WaitForPage(kPageResult));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.WorkerRunning(); }, kUpgradeCeilingMs));
  status.Sample();
  EXPECT_EQ(sheet.LastResult(), 0);
  EXPECT_EQ(Buttons(), "0-1");
  EXPECT_TRUE(Get<QPushButton>("IDCANCEL")->isEnabled());
  // The trail samples once a pass of the event loop, so it sees the texts in their order, though
  // not every one of them.
  const QStringList order = {"",
                             "Initialisation...",
                             "Upgrade...",
                             "Upgrading. Please wait...",
                             "Upgrade done.",
                             "Garbage Collector... This process may take several minutes",
                             "Checking..."};
  ASSERT_GE(status.Texts().size(), 2);
  EXPECT_EQ(status.Texts()[1], QStringLiteral("Initialisation..."));
  EXPECT_EQ(status.Texts().back(), QStringLiteral("Checking..."));
  qsizetype at = 0;
  for (const QString& text : status.Texts()) {
    at = order.indexOf(text, at);
    EXPECT_GE(at, 0) << status.Texts().join("|").toStdString();
  }
  EXPECT_GT(Get<QProgressBar>("IDC_1014")->maximum(), 0);
  EXPECT_EQ(Text("IDC_1010"), QStringLiteral("Upgrade is successfull !"));
  EXPECT_EQ(Text("IDC_1011"), QStringLiteral("Firmware version coherent."));
  EXPECT_EQ(Text("IDC_1013"), QStringLiteral("Congratulation, the upgrade was a success."));
  EXPECT_EQ(Text("IDC_1012"), QStringLiteral("Thank you for choosing Halvorn Lumerismart."));
  EXPECT_EQ(Mode().Pia(6), (Bytes{'2', '.', '0'}));
  // The chosen baud rate reached the sensor's UART set-up.
  bool baudSent = false;
  for (const Bytes& request : Requests())
    if (!request.empty() && request[0] == 0xEE)
      for (size_t i = 0; i + 3 < request.size(); ++i)
        baudSent |= request[i] == 0x00 && request[i + 1] == 0xE1 && request[i + 2] == 0x00 && request[i + 3] == 0x00;
  EXPECT_TRUE(baudSent);
  qvtesting::SaveScreenshot(Sheet(), QStringLiteral("loader-wizard-result.png"));
  Click("ID_WIZFINISH");
  EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(WizardTest, IdenticalFirmwareIsShownAsNotUpgraded) {
  SensorHolds({'2', '.', '0'});
  CWizard97PropertySheet& sheet = Open(bundle_);
  ToConnectionPage();
  if (HasFatalFailure()) return;
  Get<QComboBox>("IDC_1004")->setCurrentIndex(4);
  op_.ExpectModal("msgAskIdentical", [](QWidget* box) { Answer(box, QMessageBox::Ok); });
  Click("ID_WIZNEXT");
  ASSERT_TRUE(WaitForPage(kPageResult));
  EXPECT_EQ(sheet.LastResult(), QL_ERR_IDENTICAL);
  EXPECT_EQ(Text("IDC_1010"), QStringLiteral("Not upgraded: the firmware is identical."));
  EXPECT_EQ(Text("IDC_1011"), QStringLiteral("Firmware version coherent."));
  EXPECT_EQ(Text("IDC_1015"), QString());
  EXPECT_EQ(Mode().RunLevel(), 1);
}

// The callbacks run on a worker thread; what they post shows on the dialog thread.
TEST_F(WizardTest, CallbackTextsAndBoxes) {
  CWizard97PropertySheet& sheet = Open(bundle_);
  auto onWorker = [&](const std::function<void()>& job) {
    bool done = false;
    std::thread worker([&] {
      job();
      done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, kUpgradeCeilingMs));
    worker.join();
    QTest::qWait(0);
  };
  struct Message {
    int code, error;
    const char* text;
    bool box;
  };
  const char* contact = "\nPlease contact Halvorn Ostrel for more details.";
  const Message messages[] = {
      {300, 0, "It is not possible to download a A firmware into a B device", true},
      {301, 0, "The version is not coherent", false},
      {302, 0, "The firmware is identical", false},
      {303, 0, "The current firmware version (B vC) is more recent", false},
      {304, 0, "Another application is probably using the KPT", true},
      {305, 0,
       "Please check the LumeriSmart\nis correctly plugged to the PC \nor that the USB driver has been correctly "
       "installed",
       true},
      {306, 0, "Please check the LumeriSmart\nis correctly plugged to the PC", true},
      {307, -225, "Error -225 occured:\nSecurity configuration is not correct.", true},
      {307, -223,
       "Error -223 occured:\nLoad this firmware is forbidden. The signature was not generated withthe same key.", true},
      {307, -49, "Error -49 occured:\nLoad an old firmware is forbidden.", true},
      {307, -32, "Error -32 occured:\nA package is not erasable.", true},
      {307, -7, "Error -7 occured", true},
      {308, 0, "It is not possible to download a firmware version (A vB) into a C device (only for NBX)", true},
      {309, 0, "It is not possible to download a firmware version (A vB) into a C device (only for KPT)", true},
      {310, 0, "A is not a serial port of this computer:\nit is not in the port table, or not a terminal device", true},
      {311, 0, "", false},
  };
  for (const Message& m : messages) {
    std::string text = m.text;
    if (m.code == 307) text += contact;
    SCOPED_TRACE(text);
    if (m.box)
      op_.ExpectModal("msgLoaderMessage", [&](QWidget* box) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(box)->text().toStdString(), text);
        Answer(box, QMessageBox::Ok);
      });
    onWorker([&] { DialogMessageCallback(m.code, "A", "B", "C", m.error); });
    EXPECT_EQ(Text("IDC_1015").toStdString(), text);
    EXPECT_EQ(app_->StatusText(), text);
  }

  // Steps 107 and 108 are notes for the result page, the others status lines.
  onWorker([] { DialogStepCallback(105); });
  EXPECT_EQ(Text("IDC_1015"), QStringLiteral("Garbage Collector... This process may take several minutes"));
  onWorker([] { DialogStepCallback(108); });
  EXPECT_EQ(Text("IDC_1013"), QStringLiteral("The version is not coherent after upgrade"));
  EXPECT_EQ(Text("IDC_1015"), QStringLiteral("Garbage Collector... This process may take several minutes"));
  onWorker([] { DialogStepCallback(99); });
  EXPECT_EQ(Text("IDC_1015"), QString());
  onWorker([] {
    DialogProgressCallback(400, 0, 0x10003);
    DialogProgressCallback(401, 0, 0);
    DialogProgressCallback(402, 0, 0);
  });
  EXPECT_EQ(Get<QProgressBar>("IDC_1014")->maximum(), 3);
  EXPECT_EQ(Get<QProgressBar>("IDC_1014")->value(), 1);

  struct Question {
    int code;
    const char* box;
    QMessageBox::StandardButton answer;
    int result;
  };
  const Question questions[] = {{200, "msgAskIncoherent", QMessageBox::No, QL_ERR_INCOHERENT},
                                {200, "msgAskIncoherent", QMessageBox::Yes, 0},
                                {201, "msgAskIdentical", QMessageBox::Ok, QL_ERR_IDENTICAL},
                                {202, "msgAskNewer", QMessageBox::No, QL_ERR_NEWER},
                                {202, "msgAskNewer", QMessageBox::Yes, 0},
                                {203, nullptr, QMessageBox::NoButton, 0}};
  for (const Question& q : questions) {
    SCOPED_TRACE(q.code);
    if (q.box != nullptr) op_.ExpectModal(q.box, [&](QWidget* box) { Answer(box, q.answer); });
    int result = 1;
    onWorker([&] { result = DialogQuestionCallback(q.code, "KPT v3.0"); });
    EXPECT_EQ(result, q.result);
  }
  EXPECT_TRUE(sheet.isVisible());
}

TEST_F(WizardTest, InitInstanceRunsTheWizardModally) {
  CLoaderApp app(bundle_);
  op_.ExpectModal("CWizard97PropertySheet", [&](QWidget* form) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("KPT Zivar Irezizav"));
    EXPECT_EQ(op_.Text(form, "IDC_1003"), QStringLiteral("KPT v2.0"));
    EXPECT_EQ(app.mainWindow, form);
    op_.Click(form, "IDCANCEL");
  });
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(app.mainWindow, nullptr);
  EXPECT_TRUE(app.loader.records.empty());
  EXPECT_STREQ(Options().firmwarePath, bundle_.c_str());
}

// The rows follow their slots' callbacks, from any thread; none reaches a page that is gone.
TEST_F(WizardTest, MultiUsbRowsFollowTheirSlots) {
  CWizard97PropertySheet& sheet = Open(bundle_);
  sheet.SetActivePage(kPageMultiUsb);
  UpgradeSlot slot;
  CWizard97PropertyPage4::InstallRowCallbacks(2, &slot);
  const CWizard97PropertyPage4::Row& row = sheet.Page4().GetRow(2);
  EXPECT_EQ(row.status->objectName(), QStringLiteral("IDC_1100"));
  auto run = [&](const std::function<void()>& job) {
    std::thread(job).join();
    QTest::qWait(0);
  };
  run([&] { slot.startCallback("SENSOR12"); });
  EXPECT_EQ(row.device->text(), QStringLiteral("SENSOR12"));
  EXPECT_EQ(row.upgradeMark->property("bitmap"), kBitmapSensorPresent);
  EXPECT_EQ(row.coherenceMark->property("bitmap"), kBitmapBlank);
  struct Case {
    std::function<void()> call;
    const char* status;
  };
  const Case cases[] = {
      {[&] { slot.stepCallback(105); }, "Garbage Collector..."},
      {[&] { slot.stepCallback(107); }, ""},
      {[&] { slot.stepCallback(108); }, "The version is not coherent"},
      {[&] { slot.messageCallback(300, "", "", "", 0); }, "Impossible to download this firmware"},
      {[&] { slot.messageCallback(306, "", "", "", 0); }, "KPT not found (disconnected ?) !"},
      {[&] { slot.messageCallback(307, "", "", "", -223); }, "Load this firmware is forbidden"},
      {[&] { slot.messageCallback(307, "", "", "", -5); }, "Error -5"},
      {[&] { slot.messageCallback(309, "", "", "", 0); }, "Incompatibility between firmware and device"},
      {[&] { slot.messageCallback(311, "", "", "", 0); }, ""},
  };
  for (const Case& c : cases) {
    run(c.call);
    EXPECT_EQ(row.status->text(), QString::fromLatin1(c.status));
  }
  EXPECT_EQ(slot.questionCallback(202, "newer"), 0);
  run([&] {
    slot.progressCallback(400, 0, 4);
    slot.progressCallback(401, 0, 0);
    slot.progressCallback(401, 0, 0);
  });
  EXPECT_EQ(row.progress->maximum(), 4);
  EXPECT_EQ(row.progress->value(), 2);
  run([&] { slot.resultCallback("SENSOR12", 1, 0); });
  EXPECT_EQ(row.upgradeMark->property("bitmap"), kBitmapRowSuccess);
  EXPECT_EQ(row.coherenceMark->property("bitmap"), kBitmapRowFailure);
  qvtesting::SaveScreenshot(Sheet(), QStringLiteral("loader-wizard-multi-usb.png"));
  run([&] { slot.resetCallback(); });
  EXPECT_EQ(row.device->text(), QString());
  EXPECT_EQ(row.upgradeMark->property("bitmap"), kBitmapNoSensor);

  sheet_.reset();
  run([&] {
    slot.stepCallback(100);
    slot.resetCallback();
  });
}

// Two simulated sensors that plug themselves in by USB as SN0 and SN1 (COM3 and COM4).
class MultiUsbWizardTest : public WizardTest {
 protected:
  // After the base's set-up, whose empty USB tree it replaces.
  void SetUp() override {
    WizardTest::SetUp();
    tree_.emplace("COM3={dev}/ttyACM0;COM4={dev}/ttyACM1");
  }
  void PlugIn(int i) {
    sensors_[i].LoaderMode().Enable();
    ASSERT_TRUE(sensors_[i].PlugIn(
        tree_->Identity("1-" + std::to_string(i + 1), "ttyACM" + std::to_string(i), "SN" + std::to_string(i))));
    sensors_[i].Start();
  }
  // The welcome page's multi-USB mode, then Next to the multi-USB page.
  void OpenMultiUsbPage() {
    Open(bundle_);
    ASSERT_TRUE(WaitForButtons(kWizardNext));
    op_.ExpectModal("msgMultiUsbWarning", [](QWidget* box) { Answer(box, QMessageBox::Yes); });
    Get<QAbstractButton>("IDC_1007")->click();
    Click("ID_WIZNEXT");
    ASSERT_TRUE(WaitForButtons(kWizardBackFinish));
  }
  bool RowDone(int index) {
    return QTest::qWaitFor(
        [&] { return sheet_->Page4().GetRow(index).coherenceMark->property("bitmap") != kBitmapBlank; },
        kUpgradeCeilingMs);
  }
  bool Loaded(int i) { return sensors_[i].LoaderMode().Pia(5) == Bytes{'K', 'P', 'T'}; }
  void FinishCleanly() {
    Click("ID_WIZFINISH");
    EXPECT_FALSE(sheet_->isVisible());
    EXPECT_EQ(sheet_->result(), QDialog::Accepted);
    EXPECT_EQ(TheUpgradeSlotTable().Count(), 0);
    EXPECT_FALSE(TheDeviceMonitor().KeepRunning());
  }

  // The device monitor's settling and spacing and the sensors' restarts pass on the clock the test
  // moves.
  const qvtesting::HandMovedClock::Moving moving_{8};
  std::optional<qvtesting::UsbSensorTree> tree_;
  simulators::SensorSimulator sensors_[2] = {
      simulators::SensorSimulator(simulators::SensorSimulator::Framing::Envelope),
      simulators::SensorSimulator(simulators::SensorSimulator::Framing::Envelope)};
};

TEST_F(MultiUsbWizardTest, UpgradesEverySensorPluggedIn) {
  // One sensor is there when the page opens, the other arrives while it is up.
  PlugIn(0);
  OpenMultiUsbPage();
  ASSERT_TRUE(RowDone(0));
  PlugIn(1);
  ASSERT_TRUE(RowDone(1));
  for (int i = 0; i < 2; ++i) {
    const CWizard97PropertyPage4::Row& row = sheet_->Page4().GetRow(i);
    EXPECT_EQ(row.device->text(), QString::fromStdString("SN" + std::to_string(i)));
    EXPECT_EQ(row.upgradeMark->property("bitmap"), kBitmapRowSuccess) << i;
    EXPECT_EQ(row.coherenceMark->property("bitmap"), kBitmapRowSuccess) << i;
    // A coherent upgrade ends on the step without text; an incoherent one would say so.
    EXPECT_EQ(row.status->text(), QString()) << i;
    EXPECT_GT(row.progress->maximum(), row.progress->minimum()) << i;
    EXPECT_EQ(row.progress->value(), row.progress->maximum()) << i;
    EXPECT_TRUE(Loaded(i)) << i;
    EXPECT_EQ(sensors_[i].LoaderMode().Pia(6), (Bytes{'2', '.', '0'})) << i;
  }
  EXPECT_EQ(sheet_->Page4().GetRow(2).device->text(), QString());
  EXPECT_EQ(sheet_->Page4().GetRow(2).upgradeMark->property("bitmap"), kBitmapNoSensor);

  // Both upgrades have ended: Finish closes without the abort warning and frees every slot.
  FinishCleanly();
}

TEST_F(MultiUsbWizardTest, AFullTableShowsTheBoxAndFinishStillEnds) {
  PlugIn(0);
  OpenMultiUsbPage();
  ASSERT_TRUE(RowDone(0));
  // The other seven slots taken by sensors that finished and stay plugged in.
  UpgradeSlotTable& table = TheUpgradeSlotTable();
  for (int i = 1; i < kUpgradeSlots; ++i) {
    UpgradeSlot job;
    QL_CopyText(job.portName, "COM9");
    QL_CopyText(job.serialNumber, "HELD" + std::to_string(i));
    ASSERT_NE(table.Allocate(job), nullptr);
    table.SetBusy(i, 0);
  }
  int boxes = 0;
  op_.ExpectModal("msgTooManySensors", [&](QWidget* box) {
    EXPECT_TRUE(qobject_cast<QMessageBox*>(box)->text().startsWith("Too much connected KPT."));
    ++boxes;
    Answer(box, QMessageBox::Ok);
  });
  PlugIn(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return boxes == 1; }, kUpgradeCeilingMs));
  EXPECT_FALSE(Loaded(1));
  EXPECT_EQ(sheet_->Page4().GetRow(1).device->text(), QString());
  // The dispatch thread waits for a slot; Finish wakes it and ends without loading SN1.
  FinishCleanly();
  EXPECT_FALSE(Loaded(1));
  EXPECT_EQ(boxes, 1);
}

}  // namespace
}  // namespace kpt_loader

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
