#pragma once
// TfrmBusyWithSequencingAndEncoding: the window slap sequencing keeps up to date while it searches
// for fingers, retrieves finger information and checks for duplicates. Not modal: each update
// shows it when hidden and lets pending messages run once; the data module closes it
// (TdmIdentix::CloseSequencingProgress).

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "enrolment_bridge/Dmidentixu.h"
#include "enrolment_bridge/ProgressWindow.h"

class QLabel;

namespace vss {

class Ui_TfrmBusyWithSequencingAndEncoding;

class TFingertipMark;

// The steps slap sequencing reports.
enum SequencingStep : uint8_t {
  kSearchingForFingers = 0,
  kRetrievingFingerInformation = 2,
  kPerformingDuplicateCheck = 3,
};

class TfrmBusyWithSequencingAndEncoding : public TProgressWindow {
 public:
  explicit TfrmBusyWithSequencingAndEncoding(TdmIdentix& dm);  // no owner
  ~TfrmBusyWithSequencingAndEncoding() override;

  // Nothing at all when `show` is 0. Otherwise marks the fingers (all of them by `toCapture`,
  // then the done ones, then the slap's group by `kind`, then `fingerNumber` 1 to 10, 0 for
  // none), writes the step's two lines and shows the window. The two counters are not shown.
  // Never fails visibly.
  void ShowSequencingProgress(uint8_t show, uint8_t kind, uint8_t step, int32_t fingerNumber, int32_t counter,
                              int32_t total, std::span<const uint8_t, kFingerCount> toCapture,
                              std::span<const uint8_t, kFingerCount> done, uint8_t markAll, uint8_t markDone,
                              uint8_t markGroup);

  QLabel* lblProcess() const;
  QLabel* lblAdditionalDetail() const;
  TFingertipMark* Mark(int fingerIndex) const;  // marks 1 to 10 by finger index 0 to 9

 private:
  TdmIdentix& dm_;
  std::unique_ptr<Ui_TfrmBusyWithSequencingAndEncoding> ui_;
  std::array<TFingertipMark*, kFingerCount> marks_{};
};

// The name of a finger number 1 to 10 ("Right hand thumb" to "Left hand little finger"); empty
// for any other number.
const char* FingerName(int32_t fingerNumber);

}  // namespace vss
