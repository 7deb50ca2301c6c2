// The contract's cases against the x11 backend on an X server (DISPLAY, started by
// run_on_xvfb.py) without a window manager: input made by XTest, the window read from
// the server on a connection of the driver's own, the boxes read through the Qt that
// the backend's boxes library shares with this process.
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "driver.hpp"
#include "platform/x11/x11_platform.hpp"
#include "platform/xcommon/double_click.hpp"
#include "qt_boxes.hpp"
#include "suite.hpp"
#include "xtest_input.hpp"

// clang-format off
#include <X11/keysym.h>
// clang-format on
#include <signal.h>
#include <stdlib.h>

namespace quenlow::conformance {
// Without extern a const at namespace scope has internal linkage, and the definition in another
// source file would not be found. For the same reason the pair stands outside the unnamed
// namespace.
extern const std::uint8_t Picture[];
extern const std::size_t PictureSize;

namespace {

using platform::PixelRect;
namespace x11 = platform::x11;

// Gives the unshifted symbol, XK_a and not XK_A: modifiers go separately in shift, and XTestInput
// presses them around the key. The switch has no default, so a compiler that checks enums can
// point out a Key added without a symbol.
KeySym symbolOf(Key key) {
  switch (key) {
    case Key::A: return XK_a;
    case Key::Digit5: return XK_5;
    case Key::Keypad5: return XK_KP_5;
    case Key::F4: return XK_F4;
    case Key::F5: return XK_F5;
    case Key::Return: return XK_Return;
    case Key::Escape: return XK_Escape;
    case Key::Left: return XK_Left;
    case Key::Comma: return XK_comma;
    case Key::Control: return XK_Control_L;
  }
  return NoSymbol;
}

class X11Driver final : public Driver {
 public:
  X11Driver() {
    // Done before createPlatform, so that whatever reads the variable from then on finds it. A
    // value already set is kept. The pattern is a local array because mkdtemp writes the final
    // name into it.
    if (getenv("XDG_RUNTIME_DIR") == nullptr) {
      char pattern[] = "/tmp/quenlow-runtime-XXXXXX";
      if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    platform_ = platform::createPlatform(platform::ProgramInfo{u"Quenlow"});
    x_ = std::make_unique<XTestInput>();
  }

  std::string name() const override { return "x11 xvfb"; }
  platform::Platform& platform() override { return *platform_; }
  std::span<const std::uint8_t> picture() const override { return {Picture, PictureSize}; }

  // Tests done before the clock, so a condition that already holds returns true without pumping,
  // and one that came true in the last pass counts even if that pass ran beyond the bound. Each
  // pass hands the backend 5 ms.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      x11::pumpOnce(*platform_, std::chrono::milliseconds(5));
    }
    return true;
  }
  void pumpPending() override { x11::pumpOnce(*platform_, std::chrono::milliseconds(0)); }
  void settle() override {
    // The order matters: the sync makes the server handle the driver's input first, so its events
    // are on their way to the backend before the backend is asked to settle.
    x_->sync();
    x11::settle(*platform_);
  }
  void stall(std::chrono::milliseconds duration) override {
    const auto end = std::chrono::steady_clock::now() + duration;
    // Spins without pumping, so events for the backend pile up as they would behind a program that
    // is busy.
    while (std::chrono::steady_clock::now() < end) {
    }
  }

  bool windowExists(std::u16string_view title) override { return window(title).has_value(); }
  std::optional<PixelRect> nativeRect(std::u16string_view title) override {
    const auto found = window(title);
    // Empty in two cases: no window has the title, or rect() finds it on another screen than the
    // driver's.
    return found ? x_->rect(*found) : std::nullopt;
  }
  bool mapped(std::u16string_view title) override {
    const auto found = window(title);
    return found && x_->viewable(*found);
  }
  // Starts the count anew at zero. The local variable hides the member function window(), hence
  // the this->.
  bool countMoves(std::u16string_view title) override {
    const auto window = this->window(title);
    if (!window) return false;
    x_->countMoves(*window);
    return true;
  }
  int movesCounted() override { return x_->movesCounted(); }
  // X allows no window of zero width or height.
  bool zeroSizeIsUnmapped() const override { return true; }
  bool decodesPicture() const override { return true; }
  std::optional<PixelRect> primaryMonitor() const override { return primaryMonitorOfTheRun(); }

  // Coordinates here and in the other mouse calls count from the window's top left corner.
  // Gap::Fresh keeps this press from making a double click with an earlier one of the same button.
  bool press(Button button, std::int16_t shift, int x, int y) override {
    return mouse(button, shift, x, y, true, Gap::Fresh);
  }
  bool release(Button button, std::int16_t shift, int x, int y) override {
    return mouse(button, shift, x, y, false, Gap::Fresh);
  }
  bool move(int x, int y) override {
    const auto at = nativeRect(WindowTitle);
    if (!at) return false;
    x_->motion(at->left + x, at->top + y);
    return true;
  }
  // Only the press heeds the gap: late holds it back until the double click time since the last
  // press of this button has passed, otherwise it goes at once. The release is skipped if the
  // press found no window.
  bool click(Button button, int x, int y, bool late) override {
    return mouse(button, 0, x, y, true, late ? Gap::Late : Gap::Soon) && mouse(button, 0, x, y, false, Gap::Soon);
  }
  // The first press is Fresh, so that it cannot pair with an earlier click; the second is Soon and
  // follows without delay, so that these two do pair.
  bool doubleClick(Button button, int x, int y) override {
    return mouse(button, 0, x, y, true, Gap::Fresh) && mouse(button, 0, x, y, false, Gap::Soon) &&
           mouse(button, 0, x, y, true, Gap::Soon) && mouse(button, 0, x, y, false, Gap::Soon);
  }
  int doubleClickDistance() const override { return platform::xcommon::DoubleClickDistance; }

  bool key(Key key, std::int16_t shift, int repeats) override {
    // The keypad's digits need Num Lock, which would stay on for every later case.
    if (key == Key::Keypad5) return false;
    const auto window = this->window(WindowTitle);
    const auto at = window ? x_->rect(*window) : std::nullopt;
    if (!at) return false;
    // While the server's focus is PointerRoot, keys go to the window under the pointer, so it is
    // put in the middle first: a window of 200 by 100 at (10, 20) gives (110, 70).
    x_->motion(at->left + at->width / 2, at->top + at->height / 2);
    // Held, the server repeats the key itself.
    if (repeats > 0) return x_->holdKey(symbolOf(key), shift, repeats, *window);
    return x_->key(symbolOf(key), shift);
  }
  // With no window manager to take the combination, it reaches the window as plain key input.
  bool altF4() override { return key(Key::F4, platform::AltKey, 0); }
  bool closeFromSystem() override {
    // Unlike window(), this makes no round trip through the backend first: the server must already
    // hold the window under its title.
    const auto window = x_->findWindow(WindowTitle);
    if (!window) return false;
    x_->closeWindow(*window);
    return true;
  }
  bool moveFromOutside(std::u16string_view title, const PixelRect& rect) override {
    const auto window = x_->findWindow(title);
    if (!window) return false;
    x_->moveResize(*window, rect);
    return true;
  }
  std::vector<std::pair<int, std::string>> closingSignals() const override {
    return {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  }

  bool inputFollowsModality() const override { return true; }
  bool clickQueued(Button button, int x, int y) override {
    // Both events are sent and synced but nothing is pumped here, so they wait for the backend's
    // next pump.
    return mouse(button, 0, x, y, true, Gap::Fresh) && mouse(button, 0, x, y, false, Gap::Soon);
  }

  void whenBoxOpens(std::function<void()> inside) override {
    // The box's loop is Qt's: it is up before the box is asked for.
    if (!x11::startBoxes(*platform_)) return;
    whenQtBoxOpens(x_.get(), std::move(inside));
  }
  std::optional<BoxView> openBox() override {
    const auto window = x_->findWindow(WindowTitle);
    // Without a main window the owner passed is 0, which is X's None.
    return viewOfQtBox(x_.get(), window.value_or(0), nullptr);
  }
  bool answer(int code) override { return answerQtBox(x_.get(), code); }
  bool boxLoopIsBackends() const override { return true; }

 private:
  using Gap = XTestInput::Gap;

  // The window as the server holds it once it has handled all the backend asked.
  std::optional<Window> window(std::u16string_view title) {
    x11::roundTrip(*platform_);
    return x_->findWindow(title);
  }

  bool mouse(Button button, std::int16_t shift, int x, int y, bool down, Gap gap) {
    // The position is read anew for each event, so input still lands right after the window has
    // moved. With the window at (100, 50), the point (10, 20) goes to the screen's (110, 70).
    const auto at = nativeRect(WindowTitle);
    if (!at) return false;
    x_->mouse(button, shift, at->left + x, at->top + y, down, gap, platform::xcommon::DoubleClickTime);
    return true;
  }

  // Members are destroyed in reverse order, so the driver's own connection closes before the
  // platform goes.
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<XTestInput> x_;
};

}  // namespace
}  // namespace quenlow::conformance

int main(int argc, char** argv) {
  try {
    // Built inside the try because XTestInput's constructor throws when the display cannot be
    // opened or lacks XTest; the runner then ends with status 1.
    quenlow::conformance::X11Driver driver;
    return quenlow::conformance::runContract(driver, argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the runner could not start: %s\n", error.what());
    return 1;
  }
}
