// Echoes of our own geometry requests; see echoes.hpp.
#include "platform/xcommon/echoes.hpp"

#include <algorithm>
#include <utility>

namespace quenlow::platform::xcommon {

Echoes::Echoes(std::function<void(bool)> arm) : arm_(std::move(arm)) {}

void Echoes::arm(bool on) {
  if (!on && !armed_) return;
  armed_ = on;
  arm_(on);
}

void Echoes::expect(const PixelRect& native) {
  pending_.push_back(native);
  if (pending_.size() > MaxPending) pending_.pop_front();
}

bool Echoes::seen(const PixelRect& native, bool mapped) {
  if (lastSeen_ == native) return false;
  lastSeen_ = native;
  const auto echo = std::find(pending_.begin(), pending_.end(), native);
  if (echo != pending_.end()) {
    // Our own request come back; any older ones were overtaken by it.
    pending_.erase(pending_.begin(), echo + 1);
    arm(false);
    return false;
  }
  if (!mapped) return false;
  if (pending_.empty()) return true;
  // Possibly a window manager's step towards a request still on its way: wait
  // until the requests have had time to come back.
  arm(true);
  return false;
}

void Echoes::reset() {
  arm(false);
  pending_.clear();
  lastSeen_.reset();
}

void reportOutside(const PixelRect& rect, PixelRect& requested, std::optional<PixelRect>& applied, EventSink* sink) {
  requested = rect;
  applied = rect;
  if (sink != nullptr) sink->geometryChanged(rect);
}

}  // namespace quenlow::platform::xcommon
