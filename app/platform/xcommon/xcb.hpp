// The xcb requests of the X11 backends (qt/ and x11/), below any toolkit.
//
// Implements, for both: the window's background pixmap holding the picture, so that
// the X server paints every newly exposed strip with it at once (a toolkit would leave
// such strips with what was under them until its own repaint), and the _NET_WM_STATE
// that keeps the window out of task bars and pagers; one line and exit status 1 when
// the display goes away; asking the X server for its time, for the input around a
// box; the X screen DISPLAY names and its primary monitor. For the Qt backend alone,
// which sees X events only through Qt's native filter: reading pointer buttons from
// them, core and X Input 2 (the x11 backend selects core events and reads its own).
// Does not implement: mapping, geometry or input, which each backend does its own way.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quenlow::platform::xcommon {

class NativePicture {
 public:
  NativePicture() = default;
  ~NativePicture();
  NativePicture(const NativePicture&) = delete;
  NativePicture& operator=(const NativePicture&) = delete;

  // Decodes the picture (the first time, or when the window's depth has changed)
  // into a server pixmap at least `minimum` large, filled beyond the picture with
  // the background colour, and makes it the window's background.
  void install(xcb_connection_t* connection, xcb_window_t window, std::span<const std::uint8_t> jpeg,
               const Rgb& background, int minimumWidth, int minimumHeight);
  // Makes sure the background covers a window of this size, so that the X server
  // never tiles the picture; call before the window grows.
  void cover(int width, int height);
  void release();
  bool installed() const { return pixmap_ != 0; }

 private:
  void makePixmap(int width, int height);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_pixmap_t pixmap_ = 0;
  std::uint8_t depth_ = 0;
  std::uint32_t backgroundPixel_ = 0;
  int width_ = 0;
  int height_ = 0;
  int pictureWidth_ = 0;
  int pictureHeight_ = 0;
  int screenWidth_ = 0;
  int screenHeight_ = 0;
};

// What an X window would hold of `rect`: coordinates and sizes are 16-bit. Null when
// it holds it as it is.
std::optional<PixelRect> fitX11Rect(const PixelRect& rect);

// Writes _NET_WM_STATE_SKIP_TASKBAR and _NET_WM_STATE_SKIP_PAGER on an unmapped
// window. Window managers drop the property when a window is withdrawn, so this
// is done before every map.
void setSkipTaskbar(xcb_connection_t* connection, xcb_window_t window);

// A pointer button pressed or released, as the X server reported it.
struct ButtonEvent {
  bool press = false;
  std::uint32_t button = 0;  // X's numbering: 1 left, 2 middle, 3 right, 8 and up extra
  std::uint32_t time = 0;  // the X server's, in milliseconds
  xcb_window_t window = 0;
  double x = 0, y = 0;  // relative to `window`
  double rootX = 0, rootY = 0;
  std::uint16_t state = 0;  // X's modifier mask
};

// The major opcode of the X Input extension on this connection, or 0 without it;
// a round trip.
std::uint8_t xinputOpcode(xcb_connection_t* connection);

// Reads a press or release of a real pointer button from an X event as a client
// receives it: a core event, or an X Input 2 event of a master pointer (Qt selects those;
// the slave devices' copies of the same press and presses emulated from touch are
// left out, as Qt leaves them out). Wheel steps (buttons 4 to 7) are not presses.
std::optional<ButtonEvent> decodeButtonEvent(const xcb_generic_event_t& event, std::uint8_t xinputOpcode);

// An atom asked for by its name, the answer waited for later (many in one wait), and at once.
xcb_intern_atom_cookie_t askAtom(xcb_connection_t* connection, std::string_view name);
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

// A connection to the display DISPLAY names, and in `screen` (when given) the X screen
// it names there (":1.1" the second). Throws PlatformError with one line for the user
// when DISPLAY is not set or names a display or screen that cannot be opened.
xcb_connection_t* connectDisplay(const xcb_screen_t** screen = nullptr);

// The primary monitor of `screen` in root coordinates, of the active monitors RandR 1.5
// lists: the first of them where none is primary, the root window where RandR is
// absent or lists none. Two round trips.
PixelRect primaryMonitor(xcb_connection_t* connection, const xcb_screen_t& screen);

// Appends nothing to a property of `window`: a client that selects the window's
// property changes (Qt does for its own) gets a PropertyNotify with the X server's
// time.
void requestServerTime(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property);

// Says in one line that the display is gone and ends the process with RunFailedExit.
[[noreturn]] void displayLost();
// Writes the message as one line named after the program and ends the process
// with this status at once, without static destructors.
[[noreturn]] void endWithLine(const std::string& message, int status);

}  // namespace quenlow::platform::xcommon
