// The default Linux backend: the window, its picture, its input and the loop on a
// raw xcb connection of its own, the kernel's timerfd and signalfd, and Qt Widgets
// for the message boxes alone, in a library loaded only when boxes are near.
//
// Implements: an unmanaged-looking but managed top-level window (no frame, no
// task-bar entry), the picture as its background pixmap (../xcommon/xcb.hpp), kept
// unmapped while it has no area; geometry applied in one request as the runtime
// hands it over, echoes told apart from moves from outside (../xcommon/echoes.hpp);
// a drift-free timer; input with Windows' codes (input_codes.hpp), judged around a box by
// the server's times (xcommon/input_gate.hpp); closing by the window manager, Alt+F4,
// SIGTERM, SIGINT and SIGHUP; one line and RunFailedExit when the display goes.
// Until Qt is up the loop is the backend's own poll(); once it is, it is Qt's, with
// the same descriptors watched (boxes/boxes.cpp). The library is loaded on a
// thread of its own when the runtime says the opening is over, and Qt started on
// the loop's thread then; a box asked for before waits for both in this loop, its
// ticks and input going on. Does not implement: input methods,
// more than the X screen the display names, the keyboard's XKB groups beyond the
// first.
//
// This file is the contract's face and the test hooks; the work is in the rooms that
// state.hpp lists: display.cpp, window.cpp, geometry.cpp, input.cpp, loop.cpp and
// boxes_host.cpp.
#include "platform/x11/x11_platform.hpp"

#include "platform/x11/state.hpp"
#include "platform/xcommon/timer.hpp"

namespace quenlow::platform::x11 {
namespace {

class X11Platform final : public Platform {
 public:
  explicit X11Platform(const ProgramInfo& program) { openDisplay(state_.display, program.name); }
  ~X11Platform() override;
  X11Platform(const X11Platform&) = delete;
  X11Platform& operator=(const X11Platform&) = delete;

  void setEventSink(EventSink* sink) override { state_.sink = sink; }
  ScreenInfo screen() const override;
  void createWindow(const WindowSpec& spec) override { makeWindow(state_, spec); }
  void destroyWindow() override { dropWindow(state_); }
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override { return xcommon::fitX11Rect(rect); }
  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override;
  void showWindow() override;
  void startTimer(std::chrono::milliseconds interval) override {
    xcommon::startPeriodic(state_.display.timerFd, interval);
  }
  void stopTimer() override { xcommon::stopPeriodic(state_.display.timerFd); }
  void prepareMessageBoxes(std::span<const std::uint32_t> styles) override;
  int showMessageBox(const MessageBoxRequest& request) override { return showBox(state_, request); }
  void runEventLoop() override;
  void quit() override;

  State& state() { return state_; }

 private:
  State state_;
};

X11Platform::~X11Platform() {
  stopBoxes(state_);
  dropWindow(state_);
  closeDisplay(state_.display);
}

ScreenInfo X11Platform::screen() const {
  const PixelRect& monitor = state_.display.monitor;
  return ScreenInfo{monitor.left, monitor.top, monitor.width, monitor.height, state_.display.dpi};
}

std::optional<PixelRect> X11Platform::setWindowGeometry(const PixelRect& rect) {
  // Before any window there is nothing to hold it: a new window starts from none.
  if (state_.window) state_.window->requested = rect;
  applyGeometry(state_);
  return std::nullopt;
}

void X11Platform::showWindow() {
  if (state_.window) state_.window->shown = true;
  applyGeometry(state_);
}

void X11Platform::prepareMessageBoxes(std::span<const std::uint32_t> styles) {
  state_.boxes.styles.assign(styles.begin(), styles.end());
  state_.boxes.openingOver = true;
  beginLoading(state_);
  // Under Qt's loop already (a box came first): made ready now, after the tick
  // that ended the opening has reached the screen.
  loopOf(state_).openingOver(state_);
}

void X11Platform::runEventLoop() {
  State& s = state_;
  while (!s.quitting) {
    // Ended by someone else (a session manager's quit at logout): that is a close.
    if (loopOf(s).run(s) && !s.quitting) closeRequested(s);
  }
  s.quitting = false;
}

void X11Platform::quit() {
  state_.quitting = true;
  loopOf(state_).finish(state_);
}

State& stateOf(Platform& platform) { return static_cast<X11Platform&>(platform).state(); }

}  // namespace

void pumpOnce(Platform& platform, std::chrono::milliseconds wait) {
  State& state = stateOf(platform);
  loopOf(state).turn(state, static_cast<int>(wait.count()));
}

void roundTrip(Platform& platform) {
  xcb_connection_t* connection = stateOf(platform).display.connection;
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

void settle(Platform& platform) {
  State& state = stateOf(platform);
  roundTrip(platform);
  readConnection(state);
  takeQueued(state);
  dispatchQueue(state);
  loopOf(state).catchUp(state);
}

bool startBoxes(Platform& platform) { return ensureStarted(stateOf(platform)); }

}  // namespace quenlow::platform::x11

namespace quenlow::platform {

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<x11::X11Platform>(program);
}

}  // namespace quenlow::platform
