// Echoes on a Qt timer; see timed_echoes.hpp.
#include "platform/qt/timed_echoes.hpp"

#include <utility>

namespace quenlow::platform::qt {

// Starts a single-shot timer when the log asks for one and stops it when the log no longer does;
// on timeout the log gives up its requests before settled runs.
TimedEchoes::TimedEchoes(std::function<void()> settled, std::chrono::milliseconds settle)
    : log_([this](bool armed) {
        if (armed) {
          settleTimer_.start();
        } else {
          settleTimer_.stop();
        }
      }) {
  settleTimer_.setSingleShot(true);
  settleTimer_.setInterval(settle);
  QObject::connect(&settleTimer_, &QTimer::timeout, &settleTimer_, [this, settled = std::move(settled)] {
    log_.timedOut();
    settled();
  });
}

}  // namespace quenlow::platform::qt
