// The one interface a windowing backend implements.
//
// The runtime sees only this. A backend makes OS calls and reports what happens up
// through EventSink; it never calls a handler of the program and holds no policy of
// its own (what a click is, what runs inside a modal box, what a tick may do: all of
// that is the runtime's). Geometry crosses this line in whole pixels; the runtime
// keeps the window's values in twips and decides the rounding.
//
// Exactly one backend is linked into an executable; it provides createPlatform().
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quenlow::platform {

// A rectangle of the window's client area in pixels of the screen's coordinates.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The screen the window opens on: its size in pixels and its logical resolution.
struct ScreenInfo {
  int width = 0;
  int height = 0;
  double dpi = 96.0;
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The native window: always without frame, title bar or task-bar entry, since that
// is the only kind of window this runtime makes. It is created hidden.
struct WindowSpec {
  std::u16string_view title;
  // A baseline JPEG drawn at the client area's top-left corner, one image pixel to
  // one device pixel, clipped, never scaled. Decoded once by the backend.
  std::span<const std::uint8_t> picture;
  // Shows wherever the window is larger than the picture.
  Rgb background;
};

// Mouse button and shift codes as the program sees them.
inline constexpr std::int16_t LeftButton = 1;
inline constexpr std::int16_t RightButton = 2;
inline constexpr std::int16_t MiddleButton = 4;
inline constexpr std::int16_t ShiftKey = 1;
inline constexpr std::int16_t ControlKey = 2;
inline constexpr std::int16_t AltKey = 4;

struct MouseEvent {
  // One of the button codes above for presses and releases; for moves, the buttons
  // held, or-ed together. A backend passes other native buttons on with codes of its
  // own choosing above 4, so that nothing is silently dropped.
  std::int16_t button = 0;
  std::int16_t shift = 0;
  // Relative to the client area's top-left corner, in pixels.
  int x = 0;
  int y = 0;
};

enum class KeyAction { Down, Press, Up };

struct KeyEvent {
  KeyAction action = KeyAction::Down;
  std::int32_t key = 0;
  std::int16_t shift = 0;
};

struct MessageBoxRequest {
  std::u16string_view text;  // CR LF and LF alone are both line breaks
  std::uint32_t flags = 0;  // Windows' MB_* values: buttons, icon, default button
  std::u16string_view title;
};

// What a backend reports. All calls come on the user-interface thread, from the event
// loop or from inside a modal message box's loop.
class EventSink {
 public:
  // The periodic timer has come due. A backend coalesces late ticks: at most one is
  // ever pending.
  virtual void timerDue() = 0;
  virtual void mousePressed(const MouseEvent& event) = 0;
  virtual void mouseReleased(const MouseEvent& event) = 0;
  // The second press of a double click, reported instead of mousePressed.
  virtual void mouseDoubleClicked(const MouseEvent& event) = 0;
  virtual void mouseMoved(const MouseEvent& event) = 0;
  virtual void keyEvent(const KeyEvent& event) = 0;
  // The window was moved or resized by someone else (a window manager). Echoes of
  // the runtime's own setWindowGeometry calls are not reported.
  virtual void geometryChanged(const PixelRect& rect) = 0;
  // The system closes the window or the program: window-manager close, Alt+F4,
  // SIGTERM or SIGINT, logoff. The runtime ends the run cleanly.
  virtual void closeRequested() = 0;

 protected:
  ~EventSink() = default;
};

// A backend that cannot start (no display, for one) throws this from
// createPlatform(); its message is one line for the user.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // Where reports go from now on; null stops them.
  virtual void setEventSink(EventSink* sink) = 0;

  virtual ScreenInfo screen() const = 0;

  virtual void createWindow(const WindowSpec& spec) = 0;
  virtual void destroyWindow() = 0;

  // Moves and resizes the client area. A zero width or height is legal: where the
  // system cannot show such a window the backend keeps it unmapped until both are
  // positive again. Returns the rectangle the window now holds when the system has
  // changed the request on the spot (a size limit, say); asynchronous changes come
  // later through geometryChanged.
  virtual std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) = 0;
  virtual void showWindow() = 0;

  // A periodic timer, paced on a monotonic clock without drift (each due time is
  // the previous one plus the interval, late ones coalesced, never burst), that also
  // comes due while a modal message box is open. Starting it again restarts it.
  virtual void startTimer(std::chrono::milliseconds interval) = 0;
  virtual void stopTimer() = 0;

  // A modal box owned by the window and centred on it. Returns the Windows code of
  // the button that closed it (1 OK, 6 Yes, 7 No), or 0 if it could not be shown.
  // While it is open the backend keeps delivering timerDue, and calls of quit()
  // close it and return.
  virtual int showMessageBox(const MessageBoxRequest& request) = 0;

  // Runs the event loop until quit() is called.
  virtual void runEventLoop() = 0;
  virtual void quit() = 0;
};

// Provided by the backend linked into the executable.
std::unique_ptr<Platform> createPlatform();

}  // namespace quenlow::platform
