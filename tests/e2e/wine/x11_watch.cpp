// Reports every change of the top-level windows of an X display as one line on
// stdout, from the moment it starts, so that the Wine tests follow Quenlow's windows
// from X's own events instead of polling. Without a window manager (as in these
// tests) Wine's windows are the root's children and X reports each configure, map
// and unmap of them to the root.
//
//   <ms> ready                       once it listens
//   <ms> create <id> <x> <y> <w> <h>
//   <ms> configure <id> <x> <y> <w> <h>
//   <ms> map <id> | unmap <id> | destroy <id>
//   <ms> name <id> <text>            WM_NAME, whenever it is set
//   <ms> focus-in <id> | focus-out <id>   X's input focus, as the window sees it
//
// <ms> is CLOCK_MONOTONIC in milliseconds. It runs until the display goes away or
// it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <ctime>

namespace {

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// A window may be gone before we ask about it; that is no error for a watcher.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// Each line goes out at once: the tests wait on it.
#define LINE(...)                \
  do {                           \
    std::printf("%.3f ", now()); \
    std::printf(__VA_ARGS__);    \
    std::printf("\n");           \
    std::fflush(stdout);         \
  } while (false)

void reportName(Display* display, Window window) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) != 0 && name != nullptr) {
    LINE("name %lu %s", window, name);
    XFree(name);
  }
}

void follow(Display* display, Window window) {
  XSelectInput(display, window, PropertyChangeMask | FocusChangeMask);
  reportName(display, window);
}

// A move of the focus itself: not one a grab makes for its time, nor the pointer's part of it.
bool focusMoved(const XFocusChangeEvent& e) {
  return e.mode != NotifyGrab && e.mode != NotifyUngrab && e.detail != NotifyPointer;
}

}  // namespace

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x11_watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);

  Window parent = 0;
  Window rootReturn = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(display, children[i], &a) == 0) continue;
      LINE("create %lu %d %d %d %d", children[i], a.x, a.y, a.width, a.height);
      if (a.map_state != IsUnmapped) LINE("map %lu", children[i]);
      follow(display, children[i]);
    }
    if (children != nullptr) XFree(children);
  }
  XSync(display, False);
  LINE("ready");

  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    switch (event.type) {
      case CreateNotify: {
        const XCreateWindowEvent& e = event.xcreatewindow;
        if (e.parent != root) break;
        LINE("create %lu %d %d %d %d", e.window, e.x, e.y, e.width, e.height);
        follow(display, e.window);
        break;
      }
      case ConfigureNotify: {
        const XConfigureEvent& e = event.xconfigure;
        if (e.event != root) break;
        LINE("configure %lu %d %d %d %d", e.window, e.x, e.y, e.width, e.height);
        break;
      }
      case MapNotify:
        if (event.xmap.event == root) LINE("map %lu", event.xmap.window);
        break;
      case UnmapNotify:
        if (event.xunmap.event == root) LINE("unmap %lu", event.xunmap.window);
        break;
      case DestroyNotify:
        if (event.xdestroywindow.event == root) LINE("destroy %lu", event.xdestroywindow.window);
        break;
      case FocusIn:
        if (focusMoved(event.xfocus)) LINE("focus-in %lu", event.xfocus.window);
        break;
      case FocusOut:
        if (focusMoved(event.xfocus)) LINE("focus-out %lu", event.xfocus.window);
        break;
      case PropertyNotify:
        if (event.xproperty.atom == XA_WM_NAME && event.xproperty.state == PropertyNewValue) {
          reportName(display, event.xproperty.window);
        }
        break;
      default: break;
    }
  }
}
