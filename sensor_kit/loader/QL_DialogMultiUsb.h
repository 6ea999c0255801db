#pragma once
// The multi-USB page of the loader's wizard: every sensor plugged in while the page is up is
// upgraded, up to eight at a time, each in the display row of its upgrade slot. A dispatch thread
// takes the sensors the device monitor accepts and starts a worker per slot; the workers' row
// callbacks reach the row controls only through queued calls to the dialog thread.

#include <QLabel>
#include <QProgressBar>
#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "sensor_kit/loader/QL_DialogPages.h"
#include "sensor_kit/loader/UpgradeSlotTable.h"

class Ui_CWizard97PropertyPage4;

namespace kpt_loader {

class CWizard97PropertyPage4 : public CWizard97Page {
 public:
  struct Row {
    QLabel* status;
    QProgressBar* progress;
    QLabel* upgradeMark;  // the picture shown is kept in the property "bitmap"
    QLabel* coherenceMark;
    QLabel* device;
  };

  explicit CWizard97PropertyPage4(CWizard97PropertySheet& sheet);
  // Ends the dispatch thread and waits for the running upgrades.
  ~CWizard97PropertyPage4() override;

  void OnSetActive() override;
  // Finish: true when the wizard may close.
  bool OnWizardFinish();
  // Back: true when the wizard may go to the welcome page.
  bool OnWizardBack();

  const Row& GetRow(int index) const { return rows_[index]; }
  void ResetRow(int index);
  // Stores the callbacks of row index + 1 in the slot.
  static void InstallRowCallbacks(int index, UpgradeSlot* slot);

 private:
  // Ends the dispatch thread, and the upgrades after a warning when some still run; the rows
  // are reset as their slots are released.
  void StopUpgrades(bool warn);
  void StartDispatch();

  std::unique_ptr<Ui_CWizard97PropertyPage4> ui_;
  std::array<Row, kUpgradeSlots> rows_{};
  std::thread dispatch_;
  bool stopping_ = false;
};

}  // namespace kpt_loader
