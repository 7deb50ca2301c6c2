// Reports every change of the top-level windows of an X display as one line on
// stdout, from the moment it starts, so that the Wine tests follow Quenlow's windows
// from X's own events instead of polling. Without a window manager (as in these
// tests) Wine's windows are the root's children and X reports each configure, map
// and unmap of them to the root.
//
//   <ms> root <id>                   the root window, first
//   <ms> ready                       once it listens
//   <ms> create <id> <x> <y> <w> <h>
//   <ms> configure <id> <x> <y> <w> <h>
//   <ms> map <id> | unmap <id> | destroy <id>
//   <ms> name <id> <text>            WM_NAME, whenever it is set
//   <ms> focus-in <id> | focus-out <id>   X's input focus, as the window sees it
//   <ms> focus <id>                  where X's input focus is, whenever that changes:
//                                    a window, 0 (None) or 1 (PointerRoot)
//
// <ms> is CLOCK_MONOTONIC in milliseconds. It runs until the display goes away or
// it is killed.
#include <poll.h>

#include <cstdarg>
#include <cstdio>

#include "xwatch.hpp"

namespace {

using quenlow::xwatch::Connection;
using Kind = quenlow::xwatch::WindowEvent::Kind;

// Each line goes out at once: the tests wait on it.
[[gnu::format(printf, 1, 2)]] void line(const char* format, ...) {
  std::printf("%.3f ", quenlow::xwatch::now() * 1e3);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

void report_name(const Connection& x, xcb_window_t window) {
  const std::string name = x.name(window);
  // A window without a name yet says nothing; the name comes as a property change.
  if (!name.empty()) line("name %u %s", window, name.c_str());
}

void follow(const Connection& x, xcb_window_t window) {
  x.select(window, XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_FOCUS_CHANGE);
  report_name(x, window);
}

void report(const Connection& x, const quenlow::xwatch::WindowEvent& e) {
  const bool on_root = e.event == x.root();
  switch (e.kind) {
    case Kind::Create:
      if (e.parent != x.root()) break;
      line("create %u %d %d %d %d", e.window, e.rect.x - e.border, e.rect.y - e.border, e.rect.w, e.rect.h);
      follow(x, e.window);
      break;
    case Kind::Configure:
      if (on_root)
        line("configure %u %d %d %d %d", e.window, e.rect.x - e.border, e.rect.y - e.border, e.rect.w, e.rect.h);
      break;
    case Kind::Map:
      if (on_root) line("map %u", e.window);
      break;
    case Kind::Unmap:
      if (on_root) line("unmap %u", e.window);
      break;
    case Kind::Destroy:
      if (on_root) line("destroy %u", e.window);
      break;
    case Kind::FocusIn:
      if (e.focus_moved) line("focus-in %u", e.window);
      break;
    case Kind::FocusOut:
      if (e.focus_moved) line("focus-out %u", e.window);
      break;
    case Kind::Property:
      if (e.atom == XCB_ATOM_WM_NAME && e.new_value) report_name(x, e.window);
      break;
    // A window may be gone before we ask about it; that is no error for a watcher.
    default: break;
  }
}

// X says where the focus went only to the windows it left and entered, and the watcher
// may not follow a window yet when it gets the focus; so each batch of events that may
// have moved it is answered by asking X, and a change is reported.
class FocusReport {
 public:
  void update(const Connection& x) {
    const xcb_window_t now = x.focus();
    if (known_ && now == last_) return;
    known_ = true;
    last_ = now;
    line("focus %u", now);
  }

 private:
  bool known_ = false;
  xcb_window_t last_ = XCB_NONE;
};

}  // namespace

int main() {
  const Connection x;
  if (!x.ok()) {
    std::fprintf(stderr, "x11_watch: cannot open the display\n");
    return 2;
  }
  line("root %u", x.root());
  // The root hears of the focus leaving it or coming back to it.
  x.select(x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_FOCUS_CHANGE);
  for (const xcb_window_t child : x.children(x.root())) {
    const auto rect = x.geometry(child);
    if (!rect) continue;
    line("create %u %d %d %d %d", child, rect->x, rect->y, rect->w, rect->h);
    if (x.viewable(child)) line("map %u", child);
    follow(x, child);
  }
  FocusReport focus;
  // A round trip too: every selection above is in force once it returns.
  focus.update(x);
  line("ready");

  pollfd fd{x.fd(), POLLIN, 0};
  while (x.ok()) {
    bool seen = false;
    while (const auto event = x.poll()) {
      report(x, *event);
      seen = true;
    }
    if (seen) {
      focus.update(x);
      // The reply may have brought events with it, which poll() on the socket would not see.
      continue;
    }
    x.flush();
    poll(&fd, 1, -1);
  }
  return 0;
}
