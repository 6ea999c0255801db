#include "components/BusyGaugeU.h"

#include <chrono>

#include "components/TBusyThreadU.h"
#include "platform/ProcessMessages.h"

namespace components {

namespace {

// How often the stop looks at the worker's running flag; it wakes earlier for every message,
// the worker's ticks and its end included.
constexpr std::chrono::milliseconds kStopCheck{500};

}  // namespace

TBusyGauge::TBusyGauge(QWidget* Parent) : TCGauge(Parent) {}

TBusyGauge::~TBusyGauge() {
  try {
    EndWorker();
  } catch (...) {
  }
}

void TBusyGauge::StartBusyProcess(int Step, int Delay) {
  try {
    EndWorker();
    worker_ = std::make_unique<TBusyThread>(false, this, Step, Delay);
  } catch (...) {
  }
}

void TBusyGauge::StopBusyProcess() {
  try {
    EndWorker();
    setProgress(0);
  } catch (...) {
  }
}

void TBusyGauge::EndWorker() {
  // Taken off the gauge first: a handler run while the stop waits may start or stop the gauge.
  const std::unique_ptr<TBusyThread> worker = std::move(worker_);
  if (worker == nullptr) return;
  worker->Terminate();
  while (worker->Running()) platform::WaitAndProcessMessages(kStopCheck);
  // A worker that has not begun its body yet still has a job for the main thread to run:
  // WaitFor keeps the messages going until the thread has ended.
  worker->WaitFor();
}

}  // namespace components
