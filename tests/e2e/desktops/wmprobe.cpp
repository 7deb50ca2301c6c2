// quenlow_wmprobe: what the desktops' end-to-end rows ask of an X display that the
// command-line tools do not answer.
//
//   quenlow_wmprobe held
//       Exit status 0 when some client holds SubstructureRedirect on the root window (a
//       window manager manages the screen), 1 when nobody does. Read from the root's
//       event masks of all its clients, not by asking for it: a manager starting that
//       moment would find it held by us and give up.
//   quenlow_wmprobe above UPPER LOWER
//       Exit status 0 when the top-level window holding UPPER (itself or a window
//       manager's frame around it) is stacked above the one holding LOWER, 1 when not.
//   quenlow_wmprobe border WINDOW
//       Prints the width of the border around WINDOW: its own and those of the frames a
//       window manager keeps it in, added up to the top level.
//   quenlow_wmprobe clipboard
//       Prints the CLIPBOARD selection as UTF-8 text; exit status 1 when nobody owns it.
#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "xwatch.hpp"

namespace {

using quenlow::xwatch::Connection;
using quenlow::xwatch::now;
using quenlow::xwatch::owned;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "quenlow_wmprobe: %s\n", message.c_str());
  std::exit(2);
}

struct Display : Connection {
  Display() {
    if (!ok()) fail("cannot open the display named by DISPLAY");
  }
};

int held() {
  Display d;
  const auto attributes =
      owned(xcb_get_window_attributes_reply(d.get(), xcb_get_window_attributes(d.get(), d.root()), nullptr));
  if (!attributes) fail("cannot read the root window's attributes");
  return (attributes->all_event_masks & XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT) != 0 ? 0 : 1;
}

xcb_window_t topLevel(Display& d, xcb_window_t window) {
  for (int depth = 0; depth < 16; ++depth) {
    const auto tree = owned(xcb_query_tree_reply(d.get(), xcb_query_tree(d.get(), window), nullptr));
    if (!tree) fail("no window " + std::to_string(window));
    if (tree->parent == d.root() || tree->parent == XCB_NONE) return window;
    window = tree->parent;
  }
  fail("window nested too deep");
}

int above(xcb_window_t upper, xcb_window_t lower) {
  Display d;
  const xcb_window_t a = topLevel(d, upper);
  const xcb_window_t b = topLevel(d, lower);
  // The root's children come bottom first.
  const auto children = d.children(d.root());
  const auto at = [&](xcb_window_t w) { return std::find(children.begin(), children.end(), w) - children.begin(); };
  return a != b && at(a) > at(b) ? 0 : 1;
}

int border(xcb_window_t window) {
  Display d;
  int total = 0;
  for (int depth = 0; depth < 16; ++depth) {
    const auto geometry = owned(xcb_get_geometry_reply(d.get(), xcb_get_geometry(d.get(), window), nullptr));
    const auto tree = owned(xcb_query_tree_reply(d.get(), xcb_query_tree(d.get(), window), nullptr));
    if (!geometry || !tree) fail("no window " + std::to_string(window));
    total += geometry->border_width;
    if (tree->parent == d.root() || tree->parent == XCB_NONE) {
      std::printf("%d\n", total);
      return 0;
    }
    window = tree->parent;
  }
  fail("window nested too deep");
}

int clipboard() {
  Display d;
  const xcb_atom_t selection = d.atom("CLIPBOARD");
  const xcb_atom_t target = d.atom("UTF8_STRING");
  const xcb_atom_t property = d.atom("_QUENLOW_WMPROBE_CLIPBOARD");
  const xcb_window_t window = xcb_generate_id(d.get());
  xcb_create_window(d.get(), XCB_COPY_FROM_PARENT, window, d.root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  xcb_convert_selection(d.get(), window, selection, target, property, XCB_CURRENT_TIME);
  d.flush();
  const double deadline = now() + 30;
  pollfd fd{d.fd(), POLLIN, 0};
  while (now() < deadline) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(d.get())) {
      const bool notify = (event->response_type & 0x7f) == XCB_SELECTION_NOTIFY;
      const auto answer = reinterpret_cast<const xcb_selection_notify_event_t*>(event)->property;
      std::free(event);
      if (!notify) continue;
      if (answer == XCB_NONE) return 1;
      const auto reply = owned(xcb_get_property_reply(
          d.get(), xcb_get_property(d.get(), 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr));
      if (!reply) fail("cannot read the selection");
      std::fwrite(xcb_get_property_value(reply.get()), 1,
                  static_cast<std::size_t>(xcb_get_property_value_length(reply.get())), stdout);
      return 0;
    }
    if (!d.ok()) fail("the display went away");
    poll(&fd, 1, 100);
  }
  fail("no answer from the selection's owner");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "held" && argc == 2) return held();
  if (command == "above" && argc == 4) {
    return above(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)),
                 static_cast<xcb_window_t>(std::strtoul(argv[3], nullptr, 0)));
  }
  if (command == "border" && argc == 3) return border(static_cast<xcb_window_t>(std::strtoul(argv[2], nullptr, 0)));
  if (command == "clipboard" && argc == 2) return clipboard();
  std::fprintf(stderr, "usage: quenlow_wmprobe held | above UPPER LOWER | border WINDOW | clipboard\n");
  return 2;
}
