// Input as the X server makes it, through XTest, and the server's own view of a window,
// on a connection of the driver's own: what the runners of both X11 backends drive and
// read on Xvfb without a window manager.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "driver.hpp"

// Xlib last: its macros would rename names above.
// clang-format off
#include <X11/Xlib.h>
// clang-format on
#undef KeyPress
#undef KeyRelease

namespace quenlow::conformance {

class XTestInput {
 public:
  // Opens the display DISPLAY names; throws std::runtime_error without it or XTest.
  XTestInput();
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  Display* display() const { return display_; }
  // A round trip: the server has handled everything asked so far.
  void sync();

  // The window as the server holds it now; without a window manager its place is
  // the screen's. rect() knows only the windows on the screen DISPLAY names, where the
  // input goes too.
  std::optional<XWindowAttributes> attributes(Window window);
  std::optional<platform::PixelRect> rect(Window window);
  bool onScreen(const XWindowAttributes& attributes) const;
  bool viewable(Window window);
  // The top-level window of this title, if there is one.
  std::optional<Window> findWindow(std::u16string_view title);
  // Whether `window` names `owner` as the window it is transient for.
  bool transientFor(Window window, Window owner);

  // Counts the window's ConfigureNotify events from now: one request, one count.
  void countMoves(Window window);
  int movesCounted();

  enum class Gap { Fresh, Soon, Late };
  // A press or release at a point of the screen with the shift keys held. The server
  // stamps the events: a gap before a press is real time, made by holding the event
  // back on the server, so that only presses meant to be one make a double click.
  void mouse(Button button, std::int16_t shift, int x, int y, bool down, Gap gap,
             std::chrono::milliseconds doubleClickTime);
  void motion(int x, int y);
  // A key by its symbol, pressed and released with the shift keys held; false if the
  // keyboard has no such key.
  bool key(unsigned long symbol, std::int16_t shift);
  // The same held over `window` until the server has repeated it `repeats` times, as
  // the server's XKB repeats a held key; false if the keyboard has no such key or the
  // server does not repeat it.
  bool holdKey(unsigned long symbol, std::int16_t shift, int repeats, Window window);
  // What a window manager sends when the user closes a window.
  void closeWindow(Window window);
  void moveResize(Window window, const platform::PixelRect& rect);
  // A left click at a point of the screen.
  void clickAt(int x, int y);

 private:
  void modifiers(std::int16_t shift, bool down);
  void drain();
  void counting(const XEvent& event);

  Display* display_ = nullptr;
  Window counted_ = 0;
  int configures_ = 0;
  std::chrono::steady_clock::time_point lastPress_{};
  Button lastButton_ = Button::Left;
};

// The primary monitor of the screen DISPLAY names as the run made it
// (QUENLOW_CONFORMANCE_MONITOR, "left,top,width,height", set by run_on_xvfb.py).
std::optional<platform::PixelRect> primaryMonitorOfTheRun();

}  // namespace quenlow::conformance
