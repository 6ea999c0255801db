#include "components/TBusyThreadU.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "components/BusyGaugeU.h"

namespace components {

TBusyThread::TBusyThread(bool CreateSuspended, TBusyGauge* Gauge, int32_t Step, int32_t Delay)
    : fGauge(Gauge), fStep(Step), fDelay(Delay) {
  if (!CreateSuspended) Start();
}

void TBusyThread::Execute() {
  try {
    Synchronize([this] { fGauge->setProgress(0); });
    fRunning = true;
    const auto pause = std::chrono::milliseconds(std::max<int64_t>(0, int64_t{fDelay} + 50));
    while (!Terminated()) {
      Synchronize([this] {
        fGauge->setProgress(fGauge->Progress() + fStep);
        // The gauge clamps 0 to its MinValue.
        if (fGauge->Progress() >= fGauge->MaxValue()) fGauge->setProgress(0);
      });
      std::this_thread::sleep_for(pause);
    }
  } catch (...) {
    // The gauge simply stops moving; StopBusyProcess still finds the worker ended.
  }
  fRunning = false;
  fGauge = nullptr;
}

}  // namespace components
