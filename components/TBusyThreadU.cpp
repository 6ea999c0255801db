#include "components/TBusyThreadU.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "components/BusyGaugeU.h"

namespace components {

TBusyThread::TBusyThread(bool CreateSuspended, TBusyGauge* Gauge, int32_t Step, int32_t Delay)
    : gauge_(Gauge), step_(Step), delay_(Delay) {
  if (!CreateSuspended) Start();
}

void TBusyThread::Execute() {
  try {
    Synchronize([this] { gauge_->setProgress(0); });
    running_ = true;
    const auto pause = std::chrono::milliseconds(std::max<int64_t>(0, int64_t{delay_} + 50));
    while (!Terminated()) {
      Synchronize([this] {
        gauge_->setProgress(gauge_->Progress() + step_);
        // The gauge clamps 0 to its MinValue.
        if (gauge_->Progress() >= gauge_->MaxValue()) gauge_->setProgress(0);
      });
      std::this_thread::sleep_for(pause);
    }
  } catch (...) {
    // The gauge simply stops moving; StopBusyProcess still finds the worker ended.
  }
  running_ = false;
  gauge_ = nullptr;
}

}  // namespace components
