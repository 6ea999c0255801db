#pragma once
// A step of the test that runs in the message loop of a blocking call (a capture that pumps the
// caller's messages while it waits), again and again until the step returns true.

#include <QObject>
#include <QTimer>
#include <functional>
#include <utility>

namespace qvtesting {

class DuringCapture {
 public:
  explicit DuringCapture(std::function<bool()> step) : step_(std::move(step)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (step_()) timer_.stop();
    });
    timer_.start(0);
  }

 private:
  std::function<bool()> step_;
  QTimer timer_;
};

}  // namespace qvtesting
