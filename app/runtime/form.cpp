/*
 * Carries a handler's calls on its form or timer through to the run they live in. Property,
 * message box and end calls first check that the run is still on, and RunEnded unwinds the handler
 * if it is not. Property calls then let an optional hook refuse them, take effect, and report back
 * to the hook. A write stores its value before telling the site, which reads it from the object.
 */
#include "runtime/form.hpp"

#include "runtime/description.hpp"

namespace quenlow::runtime {

Timer::Timer(FormSite& site, const TimerDescription& description)
    : Object(description.name), site_(site), interval_(description.intervalMilliseconds),
      enabled_(description.enabled) {}

Status Timer::setEnabled(bool enabled) {
  site_.ensureRunning();
  const MemberCall call{this, Member::SetEnabled, enabled ? 1.0f : 0.0f};
  if (CallHook* hook = site_.callHook()) {
    if (const Status status = hook->before(call); failed(status)) return status;
  }
  const bool changed = enabled_ != enabled;
  enabled_ = enabled;
  // The run reads enabled() to start or stop the native timer, so the new value must already be
  // stored. Setting the same value again tells it nothing.
  if (changed) site_.timerEnabledChanged(*this);
  if (CallHook* hook = site_.callHook()) hook->after(call);
  return StatusOk;
}

Form::Form(FormSite& site, const FormDescription& description)
    : Object(description.name), site_(site),
      description_(description), geometry_{0.0f, 0.0f, description.designWidth, description.designHeight} {
  timers_.reserve(description.timers.size());
  for (const TimerDescription& timer : description.timers) {
    timers_.push_back(std::make_shared<Timer>(site, timer));
  }
}

Form::~Form() = default;

// If the hook refuses, out keeps the caller's value.
Status Form::read(Member member, const float& held, float& out) const {
  site_.ensureRunning();
  MemberCall call{this, member, held};
  if (CallHook* hook = site_.callHook()) {
    if (const Status status = hook->before(call); failed(status)) return status;
  }
  out = held;
  clearFloatFlags();
  if (CallHook* hook = site_.callHook()) hook->after(call);
  return StatusOk;
}

Status Form::write(Member member, float& held, float value) {
  site_.ensureRunning();
  const MemberCall call{this, member, value};
  if (CallHook* hook = site_.callHook()) {
    if (const Status status = hook->before(call); failed(status)) return status;
  }
  held = value;
  // held refers into geometry_, so the site can change it here. At 96 dpi, with left at 0, a width
  // of 120 twips is 8 pixels; if the platform fits that to 10, held becomes 150, and the hook is
  // told 150.
  site_.geometryWritten(*this);
  clearFloatFlags();
  if (CallHook* hook = site_.callHook()) hook->after(MemberCall{this, member, held});
  return StatusOk;
}

Status Form::getLeft(float& left) const { return read(Member::GetLeft, geometry_.left, left); }
Status Form::setLeft(float left) { return write(Member::SetLeft, geometry_.left, left); }
Status Form::getTop(float& top) const { return read(Member::GetTop, geometry_.top, top); }
Status Form::setTop(float top) { return write(Member::SetTop, geometry_.top, top); }
Status Form::getWidth(float& width) const { return read(Member::GetWidth, geometry_.width, width); }
Status Form::setWidth(float width) { return write(Member::SetWidth, geometry_.width, width); }
Status Form::getHeight(float& height) const { return read(Member::GetHeight, geometry_.height, height); }
Status Form::setHeight(float height) { return write(Member::SetHeight, geometry_.height, height); }

std::int32_t Form::messageBox(std::u16string_view text, std::uint32_t flags, std::u16string_view title) {
  site_.ensureRunning();
  return site_.showMessageBox(text, flags, title);
}

// Once this returns, a further checked call by the same handler throws RunEnded.
void Form::endRun() {
  site_.ensureRunning();
  site_.end();
}

}  // namespace quenlow::runtime
