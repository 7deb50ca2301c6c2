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

// A rectangle of the window's client area in pixels, in root coordinates (ScreenInfo's).
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

// The logical resolutions the runtime believes, in dots per inch: from half of
// 96 to five times it, beyond what desktops set (96, 120, 144, 192, 288 for three
// times). Whatever a backend reports outside them (a resource that says inf, 0 or
// 20000) is taken as 96, as when the system says nothing.
inline constexpr double DefaultDpi = 96.0;
inline constexpr double MinimumDpi = 48.0;
inline constexpr double MaximumDpi = 480.0;

// Where the window opens: a rectangle in root coordinates (left, top, width, height),
// in pixels, and the density, in logical dots per inch. On X11 the rectangle is the
// primary monitor of the X screen that DISPLAY names, of the active monitors RandR 1.5
// lists (the first of them where none is primary; the root window where RandR is
// absent or lists none); on Windows it is the primary monitor, which Windows places at
// (0, 0) of the virtual screen.
struct ScreenInfo {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  double dpi = 96.0;
};

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

// The largest width and height of a picture a backend decodes. No screen shows more
// pixels across or down, and shown one to one the rest could never be seen; it also
// bounds what a picture's header alone can make a backend allocate (at most 1 GiB at
// four bytes a pixel), so that a header claiming 65535 x 65535 is refused, not tried.
inline constexpr int MaxPictureSide = 16384;

// The native window: always without frame, title bar or task-bar entry, since that
// is the only kind of window this runtime makes. It is created hidden.
struct WindowSpec {
  std::u16string_view title;
  // A baseline JPEG drawn at the client area's top-left corner, one image pixel to
  // one device pixel, clipped, never scaled. Decoded once by the backend; one wider or
  // taller than MaxPictureSide cannot be.
  std::span<const std::uint8_t> picture;
  // Shows wherever the window is larger than the picture.
  Rgb background;
};

// The codes that cross this line are Windows' own, on every platform, so that the
// program sees the same values everywhere. They are defined here and nowhere else.

// Mouse buttons, as a press or release names one and as a move or-s the held ones.
inline constexpr std::int16_t LeftButton = 1;
inline constexpr std::int16_t RightButton = 2;
inline constexpr std::int16_t MiddleButton = 4;
// Shift keys held, or-ed together.
inline constexpr std::int16_t ShiftKey = 1;
inline constexpr std::int16_t ControlKey = 2;
inline constexpr std::int16_t AltKey = 4;

namespace box {
// Message-box flags (Windows' MB_* values): buttons, icon, default button.
inline constexpr std::uint32_t OkOnly = 0x00;
inline constexpr std::uint32_t YesNo = 0x04;
inline constexpr std::uint32_t Critical = 0x10;
inline constexpr std::uint32_t Question = 0x20;
inline constexpr std::uint32_t Information = 0x40;
inline constexpr std::uint32_t ButtonsMask = 0x0F;
inline constexpr std::uint32_t IconMask = 0xF0;
// Answers: the code of the button that closed the box (Windows' ID* values).
inline constexpr std::int32_t Ok = 1;
inline constexpr std::int32_t Yes = 6;
inline constexpr std::int32_t No = 7;
}  // namespace box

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

// Keys with no Windows virtual-key code are reported as this plus the backend's own
// code for them, so that they can never be taken for another key.
inline constexpr std::int32_t UnmappedKeyBase = 0x10000;

struct KeyEvent {
  KeyAction action = KeyAction::Down;
  // Down and Up: the key's Windows virtual-key code (letters and digits as their
  // upper-case ASCII), or UnmappedKeyBase plus a code of the backend's. Press: one
  // UTF-16 code unit of the text the key typed, one event for each. A held key
  // repeats Down and Press, never Up.
  std::int32_t key = 0;
  std::int16_t shift = 0;
};

struct MessageBoxRequest {
  std::u16string_view text;  // CR LF and LF alone are both line breaks
  std::uint32_t flags = 0;  // box:: flags
  std::u16string_view title;
};

// What the program tells its backend about itself before anything else.
struct ProgramInfo {
  // Names the program to the system: the application name, class names, the
  // prefix of the lines it writes.
  std::u16string_view name;
};

// What a backend reports. All calls come on the user-interface thread, from the event
// loop or from inside a modal message box's loop. They do not throw: whatever fails
// in them is the runtime's to handle, so a backend never carries an exception past
// the system's frames.
class EventSink {
 public:
  // The periodic timer has come due. A backend coalesces late ticks: at most one is
  // ever pending.
  virtual void timerDue() = 0;
  // Input on the window. Input the user made before a box of ours was shown is
  // reported in the order it was made, even when it arrives while the box is open
  // or after it has closed; input made on the window while a box of ours is shown is
  // not reported at all, as on a disabled owner on Windows.
  virtual void mousePressed(const MouseEvent& event) = 0;
  virtual void mouseReleased(const MouseEvent& event) = 0;
  // The second press of a double click (the same button, within the system's time and
  // distance), reported instead of mousePressed; the press after it starts over.
  // The runtime takes it as a press and a double click both.
  virtual void mouseDoubleClicked(const MouseEvent& event) = 0;
  virtual void mouseMoved(const MouseEvent& event) = 0;
  virtual void keyEvent(const KeyEvent& event) = 0;
  // The window was moved or resized by someone else (a window manager), or by the
  // system after a setWindowGeometry call. Echoes of the runtime's own requests are
  // not reported.
  virtual void geometryChanged(const PixelRect& rect) = 0;
  // The system closes the window or the program: window-manager close; Alt+F4 on the
  // window, also where no window manager turns it into a close; SIGTERM, SIGINT and
  // SIGHUP where there are signals; logoff or a session manager's quit. The runtime
  // ends the run cleanly.
  virtual void closeRequested() = 0;

 protected:
  ~EventSink() = default;
};

// A backend that cannot start (no display, for one) or cannot make its window throws
// this, from createPlatform() or createWindow() and from nowhere else; its message is
// one line for the user, and the run ends as one that could not start.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The runtime calls setEventSink, screen and createWindow first (a box and quit() may
// come before them), and the window's calls only between createWindow and
// destroyWindow.
class Platform {
 public:
  virtual ~Platform() = default;

  // Where reports go from now on; null stops them.
  virtual void setEventSink(EventSink* sink) = 0;

  // Asked once, before the window is made; a change of monitors after it moves nothing.
  // The window and the boxes open on the screen this rectangle belongs to (on X11, the
  // X screen that DISPLAY names).
  virtual ScreenInfo screen() const = 0;

  // Makes the window, hidden and without area at (0, 0). Throws PlatformError if it
  // cannot (the picture cannot be decoded, say).
  virtual void createWindow(const WindowSpec& spec) = 0;
  virtual void destroyWindow() = 0;

  // What the window would hold if given `rect`: null when it holds it as it is,
  // otherwise the rectangle the system would make of it (a size limit, say). Asked at
  // every write of an edge, so that the next read sees it; it touches nothing.
  virtual std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const = 0;

  // Moves and resizes the client area to a rectangle fitWindowRect has already been
  // asked about, at once: one native move-and-resize, with what it uncovers drawn
  // before it shows. The runtime decides when: once every handler has returned, before
  // a message box opens, and before the window is first shown, each time only if the
  // rectangle has changed, and never between two edges written by one handler; so a
  // backend keeps no timing of its own. A zero width or height is legal: where the
  // system cannot show such a window the backend keeps it unmapped until both are
  // positive again. Returns what the window holds if the system changed it anyway.
  virtual std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) = 0;
  virtual void showWindow() = 0;

  // A periodic timer, paced on a monotonic clock without drift (each due time is
  // the previous one plus the interval, late ones coalesced, never burst), that also
  // comes due while a modal message box is open. The runtime starts it only while it
  // is stopped. Stopping it cancels a tick already due.
  virtual void startTimer(std::chrono::milliseconds interval) = 0;
  virtual void stopTimer() = 0;

  // The window has stopped changing on its own (the opening is over): a backend may
  // make ready now, showing nothing, what the first box of each of these styles needs,
  // so that the user does not wait for it later. Called at most once.
  virtual void prepareMessageBoxes(std::span<const std::uint32_t> styles) = 0;

  // A modal box owned by the window and centred on it; asked for before any window
  // exists (the runtime refusing the program's description), it is owned by nobody and
  // centred on the screen. Returns the code of the button that closed it (box::Ok,
  // box::Yes, box::No), or 0 if it could not be shown.
  // While it is open the backend keeps delivering timerDue, and calls of quit()
  // close it and return.
  virtual int showMessageBox(const MessageBoxRequest& request) = 0;

  // Runs the event loop until quit() is called.
  virtual void runEventLoop() = 0;
  virtual void quit() = 0;
};

// Provided by the backend linked into the executable. Throws PlatformError.
std::unique_ptr<Platform> createPlatform(const ProgramInfo& program);

}  // namespace quenlow::platform
