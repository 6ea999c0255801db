#pragma once
// A step of the test that runs in the message loop of a blocking call (a capture that pumps the
// caller's messages while it waits), at every pass of the loop until the step returns true, so a
// short-lived state is not missed. A step that waits itself (a question answered) is not entered
// again meanwhile.

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace qvtesting {

class DuringCapture {
 public:
  explicit DuringCapture(std::function<bool()> step) : step_(std::move(step)) {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (!step_())
        timer_.start();
      else
        finished_ = true;
    });
    timer_.start(0);
  }
  bool Done() const { return finished_; }

 private:
  std::function<bool()> step_;
  QTimer timer_;
  bool finished_ = false;
};

}  // namespace qvtesting
