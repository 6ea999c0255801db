#include "platform/TTimer.h"

#include <QTimer>

#include "platform/ProcessMessages.h"

namespace platform {

TTimer::TTimer() {
  EnsureEventLoop();
  timer_ = std::make_unique<QTimer>();
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    if (!OnTimer) return;
    const TNotifyEvent handler = OnTimer;  // the handler may rebind OnTimer
    handler(this);
  });
  Restart();
}

TTimer::~TTimer() = default;

void TTimer::setInterval(uint32_t ms) {
  if (ms == interval_) return;
  interval_ = ms;
  Restart();
}

void TTimer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Restart();
}

void TTimer::Restart() {
  if (enabled_ && interval_ > 0) {
    timer_->start(std::chrono::milliseconds(interval_));
  } else {
    timer_->stop();
  }
}

}  // namespace platform
