#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

#include "runtime/messagebox.hpp"

namespace quenlow::runtime {
namespace {

// Far beyond any screen, well inside int: what a backend is handed for an absurd value.
constexpr double PixelLimit = 1 << 24;

// Rounds a coordinate to the pixel grid; keeps `fallback` for a value that is not a
// number or not finite, so that the native window stays where it was.
int toPixel(double twips, double twipsPerPixel, int fallback) {
  const double pixels = twips / twipsPerPixel;
  if (!std::isfinite(pixels)) return fallback;
  return static_cast<int>(std::lround(std::clamp(pixels, -PixelLimit, PixelLimit)));
}

// Lines for the user go out through stdio: iostream's start-up alone would cost every
// run half a megabyte of memory before it has a window.
void tell(std::string_view text) noexcept { std::fwrite(text.data(), 1, text.size(), stderr); }

std::u16string decimal(int number) {
  const std::string digits = std::to_string(number);
  return std::u16string(digits.begin(), digits.end());
}

// Keeps a count up while a handler is on the stack, however the handler ends.
class DepthGuard {
 public:
  explicit DepthGuard(int& depth) : depth_(depth) { ++depth_; }
  ~DepthGuard() { --depth_; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

Run::Run(const ProjectDescription& project, platform::Platform& platform, CallHook* hook)
    : project_(project), platform_(platform), hook_(hook) {
  platform_.setEventSink(this);
}

Run::~Run() {
  platform_.setEventSink(nullptr);
  if (timerRunning_) platform_.stopTimer();
  if (windowCreated_) platform_.destroyWindow();
}

template <typename Body>
void Run::guarded(const Body& body) noexcept {
  try {
    body();
  } catch (...) {
    untrappedCurrent();
  }
}

void Run::untrappedCurrent() noexcept {
  try {
    throw;
  } catch (const RuntimeError& error) {
    untrapped(error.number(), error.description());
  } catch (const RunEnded&) {
    // The run ended while a handler waited in a box; nothing is left to do.
  } catch (const std::bad_alloc&) {
    // Nothing is built for this one: memory has just run out.
    untrapped(error::OutOfMemory, error::OutOfMemoryText);
  } catch (...) {
    // Whatever else fails is untrapped too; it must not end the process by
    // std::terminate, without a word and with the window left to the system.
    untrapped(error::Internal, error::InternalText);
  }
}

void Run::start() {
  try {
    if (project_.startProcedure != nullptr || project_.startupForm == nullptr) {
      throw RuntimeError(error::InvalidOperation, u"This runtime starts a project only with its start-up form");
    }
    const FormDescription& description = *project_.startupForm;
    if (description.borderStyle != BorderStyle::None || description.showInTaskbar) {
      throw RuntimeError(error::InvalidOperation, u"This runtime makes only windows without frame or task-bar entry");
    }
    if (description.timers.size() > 1) {
      throw RuntimeError(error::InvalidOperation, u"This runtime drives one timer per form");
    }
    // The contract's picture is never empty, so that no backend need decide what none would be.
    if (description.picture.empty()) {
      throw RuntimeError(error::InvalidOperation, u"This runtime makes only windows with a picture");
    }

    const platform::ScreenInfo screen = platform_.screen();
    const bool plausible = screen.dpi >= platform::MinimumDpi && screen.dpi <= platform::MaximumDpi;
    twipsPerPixel_ = 1440.0 / (plausible ? screen.dpi : platform::DefaultDpi);

    form_ = description.create(*this, description);
    const Colour colour = description.backColour;
    platform_.createWindow(platform::WindowSpec{description.caption, description.picture,
                                                platform::Rgb{colour.red, colour.green, colour.blue}});
    windowCreated_ = true;

    dispatch(description.name, Notification::Load);
    if (state_ == RunState::Ended) return;

    // The start position is applied to the size the load handler left, so a form
    // that opens from nothing has its top-left corner at the screen's centre.
    if (description.startPosition == StartPosition::CenterScreen) {
      Geometry geometry = form_->geometry();
      geometry.left =
          static_cast<float>(screen.left * twipsPerPixel_ + (screen.width * twipsPerPixel_ - geometry.width) / 2.0);
      geometry.top =
          static_cast<float>(screen.top * twipsPerPixel_ + (screen.height * twipsPerPixel_ - geometry.height) / 2.0);
      form_->replaceGeometry(geometry);
      geometryWritten(*form_);
    }
    showGeometry();
    const bool timerOn = !form_->timers().empty() && form_->timers().front()->enabled();
    state_ = timerOn ? RunState::Opening : RunState::Idle;
    if (description.visible) platform_.showWindow();
    updateTimer();
    if (state_ == RunState::Idle) openingOver();
  } catch (const RuntimeError& error) {
    // A description this runtime refuses is told in a box too, with no window to own it.
    untrapped(error.number(), error.description());
  } catch (...) {
    if (windowCreated_) {
      untrappedCurrent();
    } else {
      state_ = RunState::Ended;
      exitCode_ = startFailed(project_.name);
    }
  }
}

void Run::runEventLoop() {
  try {
    platform_.runEventLoop();
  } catch (...) {
    untrappedCurrent();
  }
}

void Run::ensureRunning() const {
  if (state_ == RunState::Ended) throw RunEnded{};
}

platform::PixelRect Run::toPixels(const Geometry& geometry) const {
  const double tpp = twipsPerPixel_;
  const int left = toPixel(geometry.left, tpp, held_.left);
  const int top = toPixel(geometry.top, tpp, held_.top);
  // Edge by edge, so that the centre stays put on screen while the size grows.
  const int right = toPixel(static_cast<double>(geometry.left) + geometry.width, tpp, held_.left + held_.width);
  const int bottom = toPixel(static_cast<double>(geometry.top) + geometry.height, tpp, held_.top + held_.height);
  return platform::PixelRect{left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

void Run::geometryWritten(Form& form) {
  // The platform's limits are known at once, so that a read after the write sees
  // them; the native window follows only in showGeometry().
  const platform::PixelRect wanted = toPixels(form.geometry());
  if (const auto fitted = platform_.fitWindowRect(wanted)) {
    held_ = *fitted;
    form.replaceGeometry(fromPixels(*fitted));
  } else {
    held_ = wanted;
  }
}

void Run::showGeometry() {
  // A handler writes the edges one at a time; the native window takes them all at
  // once, so that no half-done step (the centre off by half a step) ever shows.
  if (!windowCreated_ || state_ == RunState::Ended || held_ == shown_) return;
  if (const auto changed = platform_.setWindowGeometry(held_)) {
    held_ = *changed;
    form_->replaceGeometry(fromPixels(*changed));
  }
  shown_ = held_;
}

void Run::openingOver() {
  if (boxesPrepared_ || state_ != RunState::Idle) return;
  boxesPrepared_ = true;
  platform_.prepareMessageBoxes(project_.startupForm->messageBoxStyles);
}

Geometry Run::fromPixels(const platform::PixelRect& rect) const {
  const double tpp = twipsPerPixel_;
  return Geometry{static_cast<float>(rect.left * tpp), static_cast<float>(rect.top * tpp),
                  static_cast<float>(rect.width * tpp), static_cast<float>(rect.height * tpp)};
}

void Run::updateTimer() {
  bool wanted = false;
  if ((state_ == RunState::Opening || state_ == RunState::Idle) && form_ && !form_->timers().empty()) {
    const Timer& timer = *form_->timers().front();
    wanted = timer.enabled() && timer.interval() > 0;
  }
  if (wanted && !timerRunning_) {
    platform_.startTimer(std::chrono::milliseconds(form_->timers().front()->interval()));
  } else if (!wanted && timerRunning_) {
    platform_.stopTimer();
  }
  timerRunning_ = wanted;
}

void Run::timerEnabledChanged(Timer& timer) {
  if (!timer.enabled() && state_ == RunState::Opening) state_ = RunState::Idle;
  updateTimer();
}

void Run::timerDue() noexcept {
  guarded([&] {
    // A tick that was already due when the timer was switched off or the run ended
    // is dropped here, whatever the backend still had queued.
    if (!timerRunning_) return;
    dispatch(form_->timers().front()->name(), Notification::Timer);
    openingOver();
  });
}

void Run::dispatch(std::u16string_view component, Notification notification, MouseArgs args) {
  for (const Binding& binding : project_.startupForm->bindings) {
    if (binding.component != component || binding.notification != notification) continue;
    // The run keeps the form alive even if a handler ends the run under it.
    const FormRef form = form_;
    guarded([&] {
      const Status status = binding.handler(*form, args);
      if (failed(status)) throw RuntimeError(errorNumber(status), u"A handler of " + form->name() + u" failed");
    });
    showGeometry();
    return;
  }
}

MouseArgs Run::toArgs(const platform::MouseEvent& event) const {
  return MouseArgs{event.button, event.shift, static_cast<float>(event.x * twipsPerPixel_),
                   static_cast<float>(event.y * twipsPerPixel_)};
}

bool Run::inside(const platform::MouseEvent& event) const {
  return event.x >= 0 && event.y >= 0 && event.x < shown_.width && event.y < shown_.height;
}

void Run::input(const Deferred& event) {
  if (state_ == RunState::Starting || state_ == RunState::Ended) return;
  if (inputDepth_ > 0) {
    deferred_.push_back(event);
    return;
  }
  handleInput(event);
  while (!deferred_.empty() && state_ != RunState::Ended) {
    const Deferred next = deferred_.front();
    deferred_.pop_front();
    handleInput(next);
  }
}

void Run::handleInput(const Deferred& event) {
  const DepthGuard guard(inputDepth_);
  const std::u16string_view name = project_.startupForm->name;
  const auto bit = event.mouse.button;
  switch (event.kind) {
    case Deferred::Kind::Press:
      clickable_ = static_cast<std::int16_t>(clickable_ | bit);
      dispatch(name, Notification::MouseDown, toArgs(event.mouse));
      break;
    case Deferred::Kind::DoubleClick:
      // The second press of a double click is a press like any other, and the double
      // click comes with it; it makes no click of its own.
      clickable_ = static_cast<std::int16_t>(clickable_ & ~bit);
      dispatch(name, Notification::MouseDown, toArgs(event.mouse));
      if (state_ != RunState::Ended) dispatch(name, Notification::DoubleClick);
      break;
    case Deferred::Kind::Release: {
      const bool click = bit == platform::LeftButton && (clickable_ & bit) != 0 && inside(event.mouse);
      clickable_ = static_cast<std::int16_t>(clickable_ & ~bit);
      dispatch(name, Notification::MouseUp, toArgs(event.mouse));
      if (click && state_ != RunState::Ended) dispatch(name, Notification::Click);
      break;
    }
    case Deferred::Kind::Move: dispatch(name, Notification::MouseMove, toArgs(event.mouse)); break;
    case Deferred::Kind::Key:
      switch (event.key.action) {
        case platform::KeyAction::Down: dispatch(name, Notification::KeyDown); break;
        case platform::KeyAction::Press: dispatch(name, Notification::KeyPress); break;
        case platform::KeyAction::Up: dispatch(name, Notification::KeyUp); break;
      }
      break;
  }
}

void Run::mousePressed(const platform::MouseEvent& event) noexcept {
  guarded([&] { input({Deferred::Kind::Press, event, {}}); });
}
void Run::mouseReleased(const platform::MouseEvent& event) noexcept {
  guarded([&] { input({Deferred::Kind::Release, event, {}}); });
}
void Run::mouseDoubleClicked(const platform::MouseEvent& event) noexcept {
  guarded([&] { input({Deferred::Kind::DoubleClick, event, {}}); });
}
void Run::mouseMoved(const platform::MouseEvent& event) noexcept {
  guarded([&] { input({Deferred::Kind::Move, event, {}}); });
}
void Run::keyEvent(const platform::KeyEvent& event) noexcept {
  guarded([&] { input({Deferred::Kind::Key, {}, event}); });
}

void Run::geometryChanged(const platform::PixelRect& rect) noexcept {
  guarded([&] {
    if (state_ == RunState::Ended || !form_) return;
    held_ = rect;
    shown_ = rect;
    form_->replaceGeometry(fromPixels(rect));
    dispatch(project_.startupForm->name, Notification::Resize);
  });
}

void Run::closeRequested() noexcept {
  guarded([&] {
    // The failed run ends with its own status; the platform's quit closes its box.
    if (errorShown_) platform_.quit();
    if (state_ == RunState::Ended) return;
    stopDispatch(platform::CleanExit);
    tearDown();
  });
}

std::int32_t Run::showMessageBox(std::u16string_view text, std::uint32_t flags, std::u16string_view title) {
  // The box is centred on the window as the handler has left it so far.
  showGeometry();
  const int answer = platform_.showMessageBox(platform::MessageBoxRequest{text, flags, title});
  // The run may have ended while the box was open (the platform closed it, or a
  // tick raised an error): the handler must not go on to act on the answer.
  ensureRunning();
  if (answer == 0) throw RuntimeError(error::MessageBoxFailed, u"The message box could not be shown");
  return answer;
}

void Run::end() {
  stopDispatch(platform::CleanExit);
  tearDown();
}

void Run::untrapped(int number, std::u16string_view description) noexcept {
  if (state_ == RunState::Ended) return;
  bool told = false;
  try {
    // The window shows what the failed handler wrote before the error, under its box.
    showGeometry();
    // Nothing is dispatched while the error is shown, not even a tick that comes due.
    stopDispatch(platform::RunFailedExit);
    const std::string line =
        toUtf8(project_.name) + ": run-time error " + std::to_string(number) + ": " + toUtf8(description);
    tell(line);
    tell("\n");
    told = true;
    const std::u16string text = u"Run-time error '" + decimal(number) + u"':\r\n\r\n" + std::u16string(description);
    errorShown_ = true;
    platform_.showMessageBox(platform::MessageBoxRequest{text, box::Critical, project_.name});
  } catch (...) {
    // Memory ran out again while the error was being told, or the box failed: the
    // line without the names if it is not out yet, and the run still ends with the
    // error's status.
    if (!told) std::fprintf(stderr, "run-time error %d\n", number);
  }
  errorShown_ = false;
  if (state_ != RunState::Ended) stopDispatch(platform::RunFailedExit);
  tearDown();
}

void Run::stopDispatch(int exitCode) {
  state_ = RunState::Ended;
  exitCode_ = exitCode;
  deferred_.clear();
  if (timerRunning_) {
    platform_.stopTimer();
    timerRunning_ = false;
  }
}

void Run::tearDown() {
  if (windowCreated_) {
    platform_.destroyWindow();
    windowCreated_ = false;
  }
  platform_.quit();
}

int run(const ProjectDescription& project, platform::Platform& platform, CallHook* hook) {
  Run run(project, platform, hook);
  run.start();
  if (run.state() != RunState::Ended) run.runEventLoop();
  return run.exitCode();
}

int startFailed(std::u16string_view projectName) noexcept {
  const char* reason = "internal error";
  try {
    throw;
  } catch (const platform::PlatformError& error) {
    reason = error.what();
  } catch (const std::bad_alloc&) {
    reason = "out of memory";
  } catch (...) {
    // Another exception's own text is not written for the user.
  }
  try {
    const std::string name = toUtf8(projectName);
    tell(name);
    tell(": ");
  } catch (...) {
    // Without memory for the name the line still tells why.
  }
  tell(reason);
  tell("\n");
  return platform::StartFailedExit;
}

}  // namespace quenlow::runtime
