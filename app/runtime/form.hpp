// The runtime's objects as the program's handlers see them: a form with its
// geometry, its timers, message boxes and the end of the run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/status.hpp"

namespace quenlow::runtime {

struct FormDescription;
struct TimerDescription;
class FormSite;

// Anything a failure can name.
class Object {
 public:
  virtual ~Object() = default;
  const std::u16string& name() const { return name_; }

 protected:
  explicit Object(std::u16string_view name) : name_(name) {}

 private:
  std::u16string name_;
};

// One member call as an observer sees it: before it takes effect, and after, with
// the value read or written.
struct MemberCall {
  const Object* object = nullptr;
  Member member = Member::GetLeft;
  float value = 0.0f;
};

// Lets a test see every member call and make any of them fail. A negative status
// from before() becomes the call's result and the call has no effect.
class CallHook {
 public:
  virtual Status before(const MemberCall& call) = 0;
  virtual void after(const MemberCall& call) = 0;

 protected:
  ~CallHook() = default;
};

class Timer final : public Object {
 public:
  Timer(FormSite& site, const TimerDescription& description);

  Status setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  std::uint32_t interval() const { return interval_; }

 private:
  FormSite& site_;
  std::uint32_t interval_;
  bool enabled_;
};

using TimerRef = std::shared_ptr<Timer>;

// Twips, single precision, exactly as written: the native window shows them rounded.
struct Geometry {
  float left = 0.0f;
  float top = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

class Form : public Object, public std::enable_shared_from_this<Form> {
 public:
  ~Form() override;

  Status getLeft(float& left) const;
  Status setLeft(float left);
  Status getTop(float& top) const;
  Status setTop(float top);
  Status getWidth(float& width) const;
  Status setWidth(float width);
  Status getHeight(float& height) const;
  Status setHeight(float height);

  const Geometry& geometry() const { return geometry_; }
  const FormDescription& description() const { return description_; }
  const std::vector<TimerRef>& timers() const { return timers_; }

 protected:
  Form(FormSite& site, const FormDescription& description);

  // The counted reference a handler holds on its window from its first step to its
  // last.
  std::shared_ptr<Form> hold() { return shared_from_this(); }

  // The form's timers in the order its description lists them.
  TimerRef timer(std::size_t index) const { return timers_.at(index); }

  // A modal message box owned by this window; returns the code of the button that
  // closed it. Raises a run-time error if the box cannot be shown.
  std::int32_t messageBox(std::u16string_view text, std::uint32_t flags, std::u16string_view title);

  // Ends the run: nothing is dispatched after it. The handler that calls it only
  // releases what it holds and returns.
  void endRun();

 private:
  friend class Run;

  Status read(Member member, const float& held, float& out) const;
  Status write(Member member, float& held, float value);
  // Replaces the held values; used for the start position and for changes from
  // outside, which no handler makes.
  void replaceGeometry(const Geometry& geometry) { geometry_ = geometry; }

  FormSite& site_;
  const FormDescription& description_;
  Geometry geometry_;
  std::vector<TimerRef> timers_;
};

using FormRef = std::shared_ptr<Form>;

// What a form needs of the run it lives in. Implemented by Run.
class FormSite {
 public:
  virtual CallHook* callHook() const = 0;
  // Throws RunEnded once the run is over, so that a handler still on the stack
  // unwinds without touching anything.
  virtual void ensureRunning() const = 0;
  // The platform shows the new values; it may replace them on the spot.
  virtual void geometryWritten(Form& form) = 0;
  virtual void timerEnabledChanged(Timer& timer) = 0;
  virtual std::int32_t showMessageBox(std::u16string_view text, std::uint32_t flags, std::u16string_view title) = 0;
  virtual void end() = 0;

 protected:
  ~FormSite() = default;
};

// Thrown at a handler that is still running when the run has ended by other means
// (the platform closed it, or a tick's error ended it while a box was open). It is
// no error: the dispatcher swallows it.
struct RunEnded {};

}  // namespace quenlow::runtime
