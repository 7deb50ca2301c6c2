// XTest input and the server's view of a window; see xtest_input.hpp.
#include "xtest_input.hpp"

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

// clang-format off
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// clang-format on

#include "platform/utf8.hpp"

namespace quenlow::conformance {
namespace {

// X.h's KeyPress, which xtest_input.hpp undefines for the driver's own names.
constexpr int X11KeyPress = 2;

// X uses buttons 4 to 7 for scrolling, so the extra buttons start at 8.
unsigned xButton(Button button) {
  switch (button) {
    case Button::Left: return 1;
    case Button::Middle: return 2;
    case Button::Right: return 3;
    case Button::Extra1: return 8;
    case Button::Extra2: return 9;
  }
  return 0;
}

}  // namespace

XTestInput::XTestInput() {
  display_ = XOpenDisplay(nullptr);
  if (display_ == nullptr) throw std::runtime_error("the driver cannot open the X display");
  int event = 0;
  int error = 0;
  int major = 0;
  int minor = 0;
  if (!XTestQueryExtension(display_, &event, &error, &major, &minor)) {
    // A destructor does not run for an object whose constructor throws, so the connection is
    // closed by hand.
    XCloseDisplay(display_);
    throw std::runtime_error("the X server has no XTest");
  }
  // XTest moves the pointer within the screen it is on: a warp takes it to the one
  // DISPLAY names, where the windows are.
  Window root = 0;
  Window child = 0;
  int rootX = 0;
  int rootY = 0;
  int x = 0;
  int y = 0;
  unsigned mask = 0;
  if (XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &rootX, &rootY, &x, &y, &mask) == False) {
    // With None as the source the warp is unconditional, wherever the pointer was.
    XWarpPointer(display_, None, DefaultRootWindow(display_), 0, 0, 0, 0, 0, 0);
    XSync(display_, False);
  }
}

XTestInput::~XTestInput() { XCloseDisplay(display_); }

void XTestInput::sync() { XSync(display_, False); }

// The sync has the server handle this connection's earlier requests first, so the answer includes
// their effect.
std::optional<XWindowAttributes> XTestInput::attributes(Window window) {
  XSync(display_, False);
  XWindowAttributes attributes{};
  if (XGetWindowAttributes(display_, window, &attributes) == 0) return std::nullopt;
  return attributes;
}

// X gives x and y relative to the parent. They are screen coordinates only for a direct child of
// the root, which is what findWindow returns.
std::optional<platform::PixelRect> XTestInput::rect(Window window) {
  const auto a = attributes(window);
  if (!a || !onScreen(*a)) return std::nullopt;
  return platform::PixelRect{a->x, a->y, a->width, a->height};
}

bool XTestInput::onScreen(const XWindowAttributes& attributes) const {
  return attributes.root == DefaultRootWindow(display_);
}

// IsViewable asks more than being mapped: the window's ancestors must be mapped too.
bool XTestInput::viewable(Window window) {
  const auto a = attributes(window);
  return a && a->map_state == IsViewable;
}

// Looks only at the root's direct children, which is enough while no window manager puts windows
// into frames. The title is compared as UTF-8 with the window's WM_NAME.
std::optional<Window> XTestInput::findWindow(std::u16string_view title) {
  const std::string wanted = platform::toUtf8(title);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count; ++i) {
    char* name = nullptr;
    if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
      // No break here: XQueryTree lists children from bottom to top, so of several windows with
      // one title the topmost is returned.
      if (wanted == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

// False as well when the window has no transient hint at all.
bool XTestInput::transientFor(Window window, Window owner) {
  Window named = 0;
  return XGetTransientForHint(display_, window, &named) != 0 && named == owner;
}

void XTestInput::countMoves(Window window) {
  counted_ = window;
  // The order keeps the count exact: select the events, sync so that older ones have arrived,
  // drain them, and only then set the count to zero.
  XSelectInput(display_, counted_, StructureNotifyMask);
  XSync(display_, False);
  drain();
  configures_ = 0;
}

// The sync brings in the events the server has made so far. The result is the total since
// countMoves, not since the last call.
int XTestInput::movesCounted() {
  XSync(display_, False);
  drain();
  return configures_;
}

// Empties the queue; events other than the counted window's ConfigureNotify are dropped.
void XTestInput::drain() {
  while (XPending(display_) > 0) {
    XEvent event;
    XNextEvent(display_, &event);
    counting(event);
  }
}

void XTestInput::counting(const XEvent& event) {
  // The server sends ConfigureNotify for a resize or a restacking as well as for a move, and each
  // one adds to the count.
  if (event.type == ConfigureNotify && event.xconfigure.window == counted_) ++configures_;
}

void XTestInput::modifiers(std::int16_t shift, bool down) {
  // Alt first: with Shift held the key under Alt_L is Meta_L in X's default map.
  const std::pair<std::int16_t, KeySym> keys[] = {
      {platform::AltKey, XK_Alt_L}, {platform::ControlKey, XK_Control_L}, {platform::ShiftKey, XK_Shift_L}};
  for (std::size_t i = 0; i < std::size(keys); ++i) {
    // Releases run backwards through the table, so Alt is still down when Shift goes up. Alt with
    // Shift is pressed as Alt, Shift and released as Shift, Alt.
    const auto& [bit, sym] = keys[down ? i : std::size(keys) - 1 - i];
    if (shift & bit) XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, sym), down ? True : False, CurrentTime);
  }
}

void XTestInput::mouse(Button button, std::int16_t shift, int x, int y, bool down, Gap gap,
                       std::chrono::milliseconds doubleClickTime) {
  unsigned long delay = 0;
  if (down) {
    const auto since = std::chrono::steady_clock::now() - lastPress_;
    const auto needed = doubleClickTime + std::chrono::milliseconds(50);
    // Only two presses of one button can make a double click.
    if (gap != Gap::Soon && button == lastButton_ && since < needed) {
      // With a double click time of 400 ms, needed is 450; a last press 100 ms ago leaves a delay
      // of 350, which the server waits before it makes the press. Late and Fresh are treated alike
      // here. The extra 50 ms also cover the fraction lost in rounding down.
      delay = static_cast<unsigned long>(std::chrono::duration_cast<std::chrono::milliseconds>(needed - since).count());
    }
  }
  modifiers(shift, true);
  // Screen -1 means the one the pointer is on, which the constructor has made the driver's.
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, xButton(button), down ? True : False, delay);
  modifiers(shift, false);
  XSync(display_, False);
  if (down) {
    lastPress_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    lastButton_ = button;
  }
}

void XTestInput::motion(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XSync(display_, False);
}

bool XTestInput::key(unsigned long symbol, std::int16_t shift) {
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  // No key of the current map carries the symbol, so nothing is sent.
  if (code == 0) return false;
  modifiers(shift, true);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  modifiers(shift, false);
  XSync(display_, False);
  return true;
}

// Presses the key and leaves it down until the server has repeated it as often as asked, then
// restores the window's event selection and the repeat rate. True only if exactly repeats + 1
// presses were seen; for two repeats that is three.
bool XTestInput::holdKey(unsigned long symbol, std::int16_t shift, int repeats, Window window) {
  const KeyCode code = XKeysymToKeycode(display_, symbol);
  XWindowAttributes attributes{};
  // Returns before anything is changed, so there is nothing to restore.
  if (code == 0 || XGetWindowAttributes(display_, window, &attributes) == 0) return false;
  // The repeats are counted as this connection sees them, a release and a press each
  // (it asks for no detectable repeats), on the window the key goes to: the backend's
  // connection has them from the same presses. A second between repeats leaves the
  // release time to reach the server before another.
  unsigned delay = 0;
  unsigned interval = 0;
  // The rate belongs to the server's keyboard and not to this connection, so the old one is kept
  // to be put back at the end.
  XkbGetAutoRepeatRate(display_, XkbUseCoreKbd, &delay, &interval);
  XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, 100, 1000);
  // XSelectInput replaces this connection's mask for the window; adding to the old one keeps a
  // selection made by countMoves alive.
  XSelectInput(display_, window, attributes.your_event_mask | KeyPressMask | KeyReleaseMask);
  XSync(display_, False);
  drain();
  modifiers(shift, true);
  XTestFakeKeyEvent(display_, code, True, CurrentTime);
  XFlush(display_);
  // Generous: the first repeat comes a tenth of a second after the press.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30) * (repeats + 1);
  int presses = 0;
  while (presses <= repeats && std::chrono::steady_clock::now() < deadline) {
    // Poll sees only the socket, not events Xlib has already read into its queue, so it is used
    // only when the queue is empty. Its 100 ms limit lets the loop look at the deadline again.
    if (XPending(display_) == 0) {
      pollfd readable{ConnectionNumber(display_), POLLIN, 0};
      poll(&readable, 1, 100);
      continue;
    }
    XEvent event;
    XNextEvent(display_, &event);
    // This loop takes events off the queue that drain() would otherwise have seen, so moves are
    // counted here too.
    counting(event);
    // The modifiers' own presses also arrive on this window; comparing the key code leaves them
    // out.
    if (event.type == X11KeyPress && event.xkey.window == window && event.xkey.keycode == code) ++presses;
  }
  // Reached after a timeout too, so the key does not stay down for later cases.
  XTestFakeKeyEvent(display_, code, False, CurrentTime);
  modifiers(shift, false);
  XSelectInput(display_, window, attributes.your_event_mask);
  XkbSetAutoRepeatRate(display_, XkbUseCoreKbd, delay, interval);
  XSync(display_, False);
  drain();
  return presses == repeats + 1;
}

// Asks as a window manager would, with a WM_DELETE_WINDOW message; the window is not destroyed
// from here. With an empty event mask the server sends the message to the client that created the
// window.
void XTestInput::closeWindow(Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display_, window, False, NoEventMask, &event);
  XSync(display_, False);
}

void XTestInput::moveResize(Window window, const platform::PixelRect& rect) {
  // Width and height must be above zero: X refuses a zero size, and the cast would turn a negative
  // one into a huge number.
  XMoveResizeWindow(display_, window, rect.left, rect.top, static_cast<unsigned>(rect.width),
                    static_cast<unsigned>(rect.height));
  XSync(display_, False);
}

// Takes screen coordinates, and leaves lastPress_ alone, so mouse() does not space its presses
// from this one.
void XTestInput::clickAt(int x, int y) {
  XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(display_, 1, True, CurrentTime);
  XTestFakeButtonEvent(display_, 1, False, CurrentTime);
  XSync(display_, False);
}

std::optional<platform::PixelRect> primaryMonitorOfTheRun() {
  const char* value = std::getenv("QUENLOW_CONFORMANCE_MONITOR");
  platform::PixelRect rect;
  // All four numbers are needed: "0,0,1280,800" gives a rectangle, while "0,0,1280" reads only
  // three and gives none, as does an unset variable.
  if (value == nullptr || std::sscanf(value, "%d,%d,%d,%d", &rect.left, &rect.top, &rect.width, &rect.height) != 4) {
    return std::nullopt;
  }
  return rect;
}

}  // namespace quenlow::conformance
