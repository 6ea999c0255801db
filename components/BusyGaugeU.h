#pragma once
// TBusyGauge: a TCGauge that can animate itself while work of open length goes on. Once
// started, its worker (TBusyThread) advances Progress by a fixed step at a fixed pace, wrapping
// to 0 at MaxValue, until StopBusyProcess. Used from the main thread only.
//
// A gauge has at most one worker: StartBusyProcess while one runs stops that one first, and
// destroying the gauge stops its worker, so no worker acts on a gauge that is gone or has a
// new worker.

#include <memory>

#include "components/CGauge.h"

namespace components {

class TBusyThread;

class TBusyGauge : public TCGauge {
 public:
  explicit TBusyGauge(QWidget* Parent = nullptr);
  ~TBusyGauge() override;

  // Starts a worker that adds Step to Progress every Delay + 50 ms.
  void StartBusyProcess(int Step, int Delay);
  // Stops and frees the worker, then sets Progress to 0. Lets the main thread's messages run
  // while it waits, so a tick waiting for the main thread is made and the worker can end.
  void StopBusyProcess();

  bool Busy() const { return worker_ != nullptr; }

 private:
  void EndWorker();

  std::unique_ptr<TBusyThread> worker_;
};

}  // namespace components
