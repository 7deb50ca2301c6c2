// Preloaded into the program: the program's own requests for the keyboard focus, after
// its first, reach the server only once the next request of another connection's (Qt's,
// for a box) has been carried out. The protocol promises no order between two
// connections, so this is an order the server may choose at any time; here it is
// certain.
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <optional>

namespace {

using SetInputFocus = xcb_void_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t, xcb_timestamp_t);

struct Request {
  uint8_t revert;
  xcb_window_t window;
  xcb_timestamp_t time;
};

SetInputFocus real() {
  static const auto call = reinterpret_cast<SetInputFocus>(dlsym(RTLD_NEXT, "xcb_set_input_focus"));
  if (call == nullptr) std::abort();
  return call;
}

// The connection of the first request is the program's own; its window's mapping asks first.
xcb_connection_t* own = nullptr;
std::optional<Request> held;

}  // namespace

extern "C" __attribute__((visibility("default"))) xcb_void_cookie_t xcb_set_input_focus(xcb_connection_t* connection,
                                                                                        uint8_t revert,
                                                                                        xcb_window_t window,
                                                                                        xcb_timestamp_t time) {
  if (own == nullptr) own = connection;
  if (connection == own) {
    // The first goes through: held, it would leave the window without the keyboard.
    static bool first = true;
    if (!first) {
      held = Request{revert, window, time};
      return xcb_void_cookie_t{0};
    }
    first = false;
    return real()(connection, revert, window, time);
  }
  const xcb_void_cookie_t cookie = real()(connection, revert, window, time);
  if (held) {
    // Carried out once the server has answered a request made after it.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    real()(own, held->revert, held->window, held->time);
    xcb_flush(own);
    held.reset();
  }
  return cookie;
}
