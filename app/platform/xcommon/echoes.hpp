// Tells the echoes of our own geometry requests apart from moves and resizes made
// from outside (by a window manager or the user through it).
//
// Implements: the requests still on their way, oldest first, of which the window
// may skip some and show only a later one; a window-manager step seen while some
// are pending is judged only once they have had time to come back; and what a
// change from outside does once found (reportOutside). Does not implement: making
// the requests or reading the window's geometry, nor the settle timer itself, which
// runs on the backend's own loop; the backend does those.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

#include "platform/platform.hpp"

namespace quenlow::platform::xcommon {

class Echoes {
 public:
  // Echoes still unanswered after this long are taken as lost. Generous: a window
  // manager under load answers late, and a wrong guess would move the window
  // under the program.
  static constexpr std::chrono::milliseconds DefaultSettle{250};

  // `arm(true)` starts the backend's settle timer (DefaultSettle or a time of its
  // own), `arm(false)` stops it; when it fires the backend calls timedOut() and then
  // believes the window's real geometry.
  explicit Echoes(std::function<void(bool)> arm);

  // A native rectangle just asked for, to come back as an echo.
  void expect(const PixelRect& native);
  // The window's native geometry, as it has just been found. True when it is a
  // change from outside to report now: not what it was last seen as, no echo of
  // ours, the window mapped (nobody but us moves a withdrawn window) and no
  // request pending that it could be a step towards. In that last case the
  // settle timeout starts.
  bool seen(const PixelRect& native, bool mapped);
  // Forgets everything: pending requests, the last geometry seen, the timeout.
  void reset();
  // The settle timer fired: the pending requests are given up.
  void timedOut() {
    armed_ = false;
    pending_.clear();
  }

 private:
  static constexpr std::size_t MaxPending = 64;

  // Starts the settle timer again, or stops it if it runs: every echo would
  // otherwise cost a system call to stop a timer that was never started.
  void arm(bool on);

  std::function<void(bool)> arm_;
  bool armed_ = false;
  // Oldest first.
  std::deque<PixelRect> pending_;
  std::optional<PixelRect> lastSeen_;
};

// A change from outside: what the window now holds (`rect`) is what the next request
// starts from, so it becomes both the rectangle asked for last and the one applied,
// and the sink, if there is one, is told.
void reportOutside(const PixelRect& rect, PixelRect& requested, std::optional<PixelRect>& applied, EventSink* sink);

}  // namespace quenlow::platform::xcommon
