#pragma once
// TBusyThread: the worker of a TBusyGauge. It advances the gauge by Step every Delay + 50 ms,
// wrapping to 0 at MaxValue, until it is asked to end. It never touches the gauge itself: every
// change, and every read of Progress, is a job run on the main thread through Synchronize.

#include <atomic>
#include <cstdint>

#include "platform/TThread.h"

namespace components {

class TBusyGauge;

class TBusyThread final : public platform::TThread {
 public:
  // Starts at once unless CreateSuspended.
  TBusyThread(bool CreateSuspended, TBusyGauge* Gauge, int32_t Step, int32_t Delay);

  // True from the start of the body until it ends.
  bool Running() const { return running_; }

 protected:
  void Execute() override;

 private:
  TBusyGauge* gauge_;  // none once the body has ended
  const int32_t step_;
  const int32_t delay_;
  std::atomic<bool> running_{false};
};

}  // namespace components
