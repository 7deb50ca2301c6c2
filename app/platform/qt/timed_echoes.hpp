// The echoes of our own geometry requests (../xcommon/echoes.hpp) with their settle
// timeout on a Qt timer.
//
// Implements: the settle timeout as a single-shot QTimer. Does not implement: telling
// echoes apart, which is the shared core's.
#pragma once

#include <QTimer>
#include <chrono>
#include <functional>

#include "platform/platform.hpp"
#include "platform/xcommon/echoes.hpp"

namespace quenlow::platform::qt {

class TimedEchoes {
 public:
  static constexpr std::chrono::milliseconds DefaultSettle = xcommon::Echoes::DefaultSettle;

  // `settled` runs once the pending requests have been given up: the window's real
  // geometry is then the one to believe. Needs a Qt event loop.
  explicit TimedEchoes(std::function<void()> settled, std::chrono::milliseconds settle = DefaultSettle);

  void expect(const PixelRect& native) { log_.expect(native); }
  bool seen(const PixelRect& native, bool mapped) { return log_.seen(native, mapped); }
  void reset() { log_.reset(); }

 private:
  QTimer settleTimer_;
  xcommon::Echoes log_;
};

}  // namespace quenlow::platform::qt
