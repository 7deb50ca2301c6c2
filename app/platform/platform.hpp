// The one interface a windowing backend implements.
//
// The runtime sees only this. A backend makes OS calls and reports what happens up
// through EventSink; it never calls a handler of the program and holds no policy of
// its own (what a click is, what runs inside a modal box, what a tick may do: all of
// that is the runtime's). Geometry crosses this line in whole pixels; the runtime
// keeps the window's values in twips and decides the rounding. Every code that crosses
// it (mouse buttons, the shift state, keys, a box's flags and answers) is named in
// codes.hpp, the same on every platform.
//
// Exactly one backend is linked into an executable; it provides createPlatform(). All
// of it runs on one thread, the one that called createPlatform(): the runtime makes
// every call there, and the backend reports there (a thread of a backend's own never
// calls the sink).
//
// Exceptions. A call of the sink does not throw (its calls are noexcept): whatever
// fails in it (a handler's error, memory running out) the runtime handles there by
// its own policy. So a backend calls the sink from wherever its system reports (a
// window procedure, a Qt event, a callback of a C library) without a try of its own,
// and no exception ever unwinds the system's frames. The other way, a call of
// Platform may throw: PlatformError where it says so, and what a backend cannot help
// elsewhere (out of memory, say), which the runtime takes as the run's failure.
// setEventSink, stopTimer, destroyWindow and quit do not throw: the runtime makes them
// as it ends a run.
//
// The conformance cases (tests/conformance/suite.cpp) are the contract's proof: a
// backend keeps it when its runner passes them. The simulated backend (sim/) checks
// the runtime's side, the rules under Platform below.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/codes.hpp"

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
// is the only kind of window this runtime makes. It is created hidden. The title and
// the picture stay as they are until destroyWindow() (the runtime's come from the
// program's description, which outlives the run): a backend may keep the views and
// read them again while the window lives, never after.
struct WindowSpec {
  std::u16string_view title;
  // A baseline JPEG stream drawn at the client area's top-left corner, one image
  // pixel to one device pixel, clipped, never scaled. Never empty: the runtime
  // refuses a form without a picture before it asks for a window, so a backend has no
  // case of none. Decoded by the backend; bytes it cannot decode, one wider or taller
  // than MaxPictureSide among them, make createWindow throw.
  std::span<const std::uint8_t> picture;
  // Shows wherever the window is larger than the picture.
  Rgb background;
};

struct MouseEvent {
  // One of the button codes (LeftButton, RightButton, MiddleButton) for presses and
  // releases; for moves, the buttons held, or-ed together. A backend passes other
  // native buttons on with codes of its own choosing above MiddleButton, one for each
  // as far as the bits go, so that nothing is silently dropped. The wheel is no button.
  std::int16_t button = 0;
  // ShiftKey, ControlKey and AltKey held, or-ed together.
  std::int16_t shift = 0;
  // Relative to the client area's top-left corner, in pixels. A press holds the
  // pointer for the window: its release is reported even off the window, at a point
  // outside it, which may be negative.
  int x = 0;
  int y = 0;
};

enum class KeyAction { Down, Press, Up };

struct KeyEvent {
  KeyAction action = KeyAction::Down;
  // Down and Up: the key's Windows virtual-key code (vk::, letters and digits as their
  // upper-case ASCII), or UnmappedKeyBase plus a code of the backend's. The code names
  // the key, not what it typed: Shift+A is 'A' as A is, the keypad's digits are
  // vk::Numpad0 and up while Num Lock is on. Shift, Ctrl and Alt are keys too (vk::Shift,
  // vk::Control, vk::Menu), whose own Down already counts them held in `shift`. Press:
  // one UTF-16 code unit of the text the key typed, one event for each, after its
  // Down; a key that types nothing (Alt+F5, Ctrl+Left) has none. A held key repeats
  // Down and Press, never Up.
  std::int32_t key = 0;
  std::int16_t shift = 0;
};

// Its views are the call's: a backend copies what it keeps of them.
struct MessageBoxRequest {
  std::u16string_view text;  // CR LF and LF alone are both line breaks
  std::uint32_t flags = 0;  // box:: flags: a button set, an icon, a default button
  std::u16string_view title;
};

// What the program tells its backend about itself before anything else; the view is
// createPlatform()'s call's.
struct ProgramInfo {
  // Names the program to the system: the application name, class names, the
  // prefix of the lines it writes.
  std::u16string_view name;
};

// What a backend reports, from its event loop or from inside a modal message box's
// loop. No call throws (see the head of this file). The runtime may call the backend
// back from inside any of them (a box, a new rectangle, destroyWindow, quit), so a
// backend reports only where its own state allows such calls.
class EventSink {
 public:
  // The periodic timer has come due. A backend coalesces late ticks: at most one is
  // ever pending.
  virtual void timerDue() noexcept = 0;
  // Input on the window. Input the user made before a box of ours was shown is
  // reported in the order it was made, even when it arrives while the box is open
  // or after it has closed; input made on the window while a box of ours is shown is
  // not reported at all, as on a disabled owner on Windows.
  virtual void mousePressed(const MouseEvent& event) noexcept = 0;
  virtual void mouseReleased(const MouseEvent& event) noexcept = 0;
  // The second press of a double click (the same button, within the system's time and
  // distance), reported instead of mousePressed; the press after it starts over.
  // The runtime takes it as a press and a double click both.
  virtual void mouseDoubleClicked(const MouseEvent& event) noexcept = 0;
  virtual void mouseMoved(const MouseEvent& event) noexcept = 0;
  virtual void keyEvent(const KeyEvent& event) noexcept = 0;
  // The window was moved or resized by someone else (a window manager), or by the
  // system after a setWindowGeometry call, to `rect`. Echoes of the runtime's own
  // requests are not reported; the request after a move from outside is the runtime's
  // own again. A box neither moves the window nor reports it. Where an X window manager
  // puts the window as it first shows it is its taking the window in, not yet a move
  // from outside: if that is not the rectangle asked for last (a manager that places
  // every new window itself), the x11 backend asks for that rectangle once more as soon
  // as the window shows and reports nothing of it; only what the manager does after
  // that is reported. So the window ends where the runtime put it, wholly on the
  // screen, under every manager that takes requests once the window shows; what one
  // that takes none holds then is reported as any move from outside. (The Qt backend
  // reports what Qt tells it.)
  virtual void geometryChanged(const PixelRect& rect) noexcept = 0;
  // The system closes the window or the program: window-manager close; Alt+F4 on the
  // window, also where no window manager turns it into a close; SIGTERM, SIGINT and
  // SIGHUP where there are signals; logoff or a session manager's quit. Reported once
  // for each; the backend leaves the window as it is, since the runtime decides what
  // ends (it ends the run cleanly). It may come while a box is open.
  virtual void closeRequested() noexcept = 0;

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

// The process's exit statuses. The runtime returns one at the end of every run; a
// backend that must end the process itself, since nothing of the program can run on
// (the display gone, Qt unable to start where it cannot be made to return), ends it
// with the one the runtime would have given the same failure.
// A run that ended cleanly: a close, or the program's own end.
inline constexpr int CleanExit = 0;
// A run that started and failed: an untrapped run-time error (a description the
// runtime refuses is told as one), the display lost.
inline constexpr int RunFailedExit = 1;
// A run that could not start (no display, a window that cannot be made).
inline constexpr int StartFailedExit = 2;

// What the runtime keeps to, so that a backend need not check it (the simulated backend
// does): setEventSink, screen and createWindow come first (a box and quit() may come
// before them). One window at a time: createWindow only while none exists (a window
// made after a destroyed one owes nothing to it), and setWindowGeometry, showWindow,
// startTimer, stopTimer and prepareMessageBoxes only between createWindow and
// destroyWindow. After quit() the runtime asks for no box and runs no loop: what comes
// then is at most another quit(), destroyWindow, setEventSink(nullptr) and the
// backend's destruction.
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
  // cannot (the picture cannot be decoded, say), and leaves no window then: the
  // runtime does not destroy one, and the backend makes the next as if none had failed.
  virtual void createWindow(const WindowSpec& spec) = 0;
  // Also while a box the window owns is open (the run ended from inside its loop):
  // quit() comes next and closes the box.
  virtual void destroyWindow() = 0;

  // What the window would hold if given `rect`: null when it holds it as it is,
  // otherwise the rectangle the system would make of it (a size limit, say), which it
  // then holds as it is. Asked at every write of an edge, so that the next read sees
  // it; it touches nothing and reports nothing.
  virtual std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const = 0;

  // Moves and resizes the client area to a rectangle the window holds as it is (what
  // fitWindowRect has said of it), at once: one native move-and-resize, with what it
  // uncovers drawn before it shows. The runtime decides when: once every handler has
  // returned, before a message box opens, and before the window is first shown, each
  // time only if the rectangle differs from what the window shows (the last request,
  // or the last geometryChanged), and never between two edges written by one handler;
  // so a backend keeps no timing of its own. No size is negative; a zero width or
  // height is legal: where the system cannot show such a window the backend keeps it
  // unmapped until both are positive again. Returns what the window holds if the
  // system changed it anyway.
  virtual std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) = 0;
  // Shows the window at the rectangle it was given last, or, without area yet, once
  // it has one. Called before the first rectangle too.
  virtual void showWindow() = 0;

  // A periodic timer, paced on a monotonic clock without drift (each due time is
  // the previous one plus the interval, late ones coalesced, never burst), that also
  // comes due while a modal message box is open. The runtime starts it, with an
  // interval above zero, only while it is stopped, and stops it only while it runs.
  // Stopping it cancels a tick already due.
  virtual void startTimer(std::chrono::milliseconds interval) = 0;
  virtual void stopTimer() = 0;

  // The window has stopped changing on its own (the opening is over): a backend may
  // make ready now, showing nothing, what the first box of each of these styles needs,
  // so that the user does not wait for it later. Called at most once, with the window
  // made; a style that names no button set is passed over, and nothing fails. The span
  // is the call's.
  virtual void prepareMessageBoxes(std::span<const std::uint32_t> styles) = 0;

  // A modal box owned by the window and centred on it; asked for before any window
  // exists (the runtime refusing the program's description), it is owned by nobody and
  // centred on the screen. Returns the code of the button that closed it (box::Ok to
  // box::Continue), or 0 if it could not be shown or quit() closed it.
  // While it is open the backend keeps delivering timerDue, and the other reports as
  // EventSink says; quit() closes it, and the call returns.
  // Boxes nest: a report made inside a box's loop may ask for another box (a tick's
  // handler that shows one, the run-time error's box for an error raised in a tick),
  // which opens over the first and returns first. To the window's input the boxes
  // open at once are one: input made while any of them shows is not reported, and
  // quit() closes them all.
  virtual int showMessageBox(const MessageBoxRequest& request) = 0;

  // Runs the event loop until quit() is called.
  virtual void runEventLoop() = 0;
  // Ends the loop and closes every box of ours that is open. The runtime calls it as
  // the run ends: from inside a report or a box's loop, or before the loop has run,
  // and perhaps more than once.
  virtual void quit() = 0;
};

// Provided by the backend linked into the executable. Throws PlatformError.
std::unique_ptr<Platform> createPlatform(const ProgramInfo& program);

}  // namespace quenlow::platform
