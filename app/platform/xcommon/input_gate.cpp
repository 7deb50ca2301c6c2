// The window's input around a box; see input_gate.hpp.
#include "platform/xcommon/input_gate.hpp"

#include <algorithm>

namespace quenlow::platform::xcommon {
namespace {

// The server's clock wraps after 49 days; times are compared the way it does.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

bool InputGate::boxShowing() {
  // Boxes that overlap count as one stretch: only the step from 0 to 1 queues a moment.
  if (shown_++ != 0) return false;
  awaited_.push_back(Moment::Shown);
  return true;
}

bool InputGate::boxHidden() {
  // Zero is tested before the decrement, so an unmatched call leaves the count at 0.
  if (shown_ == 0 || --shown_ != 0) return false;
  awaited_.push_back(Moment::Hidden);
  return true;
}

bool InputGate::timeArrived(std::uint32_t time) {
  if (awaited_.empty()) return false;
  const Moment moment = awaited_.front();
  awaited_.pop_front();
  if (moment == Moment::Shown) {
    shownAt_ = time;
    return false;
  }
  if (shownAt_) past_.push_back(Interval{*shownAt_, time});
  shownAt_.reset();
  // A box shown and hidden again meanwhile leaves the count at 0 but two moments queued, hence
  // both tests.
  return shown_ == 0 && awaited_.empty();
}

InputGate::Verdict InputGate::judge(std::uint32_t time, bool held) const {
  // Must come first: until the queue is empty, shownAt_ and past_ lag behind the boxes.
  if (held || !awaited_.empty()) return Verdict::Hold;
  if (shownAt_ && !before(time, *shownAt_)) return Verdict::Drop;
  // Half-open: for an interval from 100 until 200, input at 100 or 199 is dropped, at 200 it
  // passes.
  const bool inPast = std::any_of(past_.begin(), past_.end(), [time](const Interval& interval) {
    return !before(time, interval.from) && before(time, interval.until);
  });
  return inPast ? Verdict::Drop : Verdict::Pass;
}

}  // namespace quenlow::platform::xcommon
