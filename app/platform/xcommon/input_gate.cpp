// The window's input around a box; see input_gate.hpp.
#include "input_gate.hpp"

namespace quenlow::platform::xcommon {
namespace {

// The server's clock wraps after 49 days; times are compared the way it does.
bool before(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

}  // namespace

bool InputGate::boxShowing() {
  if (shown_++ != 0) return false;
  awaited_.push_back(Moment::Shown);
  return true;
}

bool InputGate::boxHidden() {
  if (shown_ == 0 || --shown_ != 0) return false;
  awaited_.push_back(Moment::Hidden);
  return true;
}

void InputGate::timeArrived(std::uint32_t time) {
  if (awaited_.empty()) return;
  const Moment moment = awaited_.front();
  awaited_.pop_front();
  if (moment == Moment::Shown) {
    shownAt_ = time;
    hiddenAt_.reset();
  } else {
    hiddenAt_ = time;
  }
}

InputGate::Verdict InputGate::judge(std::uint32_t time, bool held) const {
  if (held || !awaited_.empty()) return Verdict::Hold;
  if (!shownAt_ || before(time, *shownAt_)) return Verdict::Pass;
  if (hiddenAt_ && !before(time, *hiddenAt_)) return Verdict::Pass;
  return Verdict::Drop;
}

}  // namespace quenlow::platform::xcommon
