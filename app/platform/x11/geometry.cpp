// The x11 backend's geometry: the runtime's rectangle applied in one request, the map
// and unmap that follow whether it has an area, and what the window manager does with
// it told apart from the echoes of our own requests (../xcommon/echoes.hpp).
#include <sys/timerfd.h>
#include <xcb/xcb_icccm.h>

#include "platform/x11/state.hpp"
#include "platform/xcommon/timer.hpp"

namespace quenlow::platform::x11 {
namespace {

// fixed: the size is also the least and the most the window takes. A tiling window
// manager floats a window of fixed size rather than tile it (dwm decides so once,
// when it takes the window in; i3 too), and keeps it floating after; others
// clamp every later request to it, so that it is fixed only while being taken in.
void writeNormalHints(const Display& display, const Window& window, bool fixed) {
  const PixelRect& rect = window.requested;
  xcb_size_hints_t hints{};
  xcb_icccm_size_hints_set_position(&hints, 1, rect.left, rect.top);
  xcb_icccm_size_hints_set_size(&hints, 1, rect.width, rect.height);
  // Placed and sized by the program, as a window manager must leave it: the user's
  // flags and the program's both, where the setters give one of them.
  hints.flags |= XCB_ICCCM_SIZE_HINT_P_POSITION | XCB_ICCCM_SIZE_HINT_P_SIZE;
  if (fixed) {
    xcb_icccm_size_hints_set_min_size(&hints, rect.width, rect.height);
    xcb_icccm_size_hints_set_max_size(&hints, rect.width, rect.height);
  }
  // Static: the position asked for is the window's own. A window manager that puts a
  // border of its own around the window (awesome, whose rules may give it one at any
  // time) grows it outwards, leaving the window where it is, and moves its frame to
  // do so, which it tells the window of: under north-west gravity the window moved
  // with the border and nothing said so. Without a border of the manager's the two
  // place the window alike.
  xcb_icccm_size_hints_set_win_gravity(&hints, XCB_GRAVITY_STATIC);
  xcb_icccm_set_wm_normal_hints(display.connection, window.id, &hints);
}

void requestRect(const Display& display, const Window& window, const PixelRect& rect) {
  const std::array<std::uint32_t, 4> values{static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                            static_cast<std::uint32_t>(rect.width),
                                            static_cast<std::uint32_t>(rect.height)};
  xcb_configure_window(display.connection, window.id,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values.data());
}

void reportOutside(State& state, const PixelRect& rect) {
  xcommon::reportOutside(rect, state.window->requested, state.window->applied, sinkOf(state));
}

// The echoes were given up on: whatever the window holds now, if not what was asked
// for last, came from outside.
void onEchoesGivenUp(State& state) {
  if (!state.window || !state.window->viewable || !state.window->lastSeen) return;
  if (*state.window->lastSeen != state.window->requested) reportOutside(state, *state.window->lastSeen);
}

}  // namespace

void applyGeometry(State& state) {
  if (!state.window) return;
  const Display& d = state.display;
  Window& w = *state.window;
  const PixelRect& requested = w.requested;
  const bool hasArea = requested.width > 0 && requested.height > 0;
  // Between the map and its notice a window manager is taking the window in with
  // the size it was mapped with fixed: a request then would be clamped to it. The
  // latest one goes once the window shows, which is the first anybody sees of it.
  const bool beingTakenIn = w.mapRequested && !w.viewable;
  if (hasArea && w.applied != requested && beingTakenIn && w.applied) {
    // Meanwhile the rectangle it was mapped with, again, for nothing but an event to
    // the manager: openbox just started may leave the map request unread until one
    // comes.
    requestRect(d, w, *w.applied);
  } else if (hasArea && w.applied != requested) {
    // The background must cover the new size before the X server exposes it.
    w.picture.cover(requested.width, requested.height);
    w.echoes.expect(requested);
    requestRect(d, w, requested);
    w.applied = requested;
  }
  // X11 cannot show a window without area: it stays unmapped until it has one.
  const bool mapped = w.shown && hasArea;
  if (mapped && !w.mapRequested) {
    writeNormalHints(d, w, true);
    // Window managers drop the state when a window is withdrawn.
    xcommon::setSkipTaskbar(d.connection, w.id);
    xcb_map_window(d.connection, w.id);
    w.mapRequested = true;
  } else if (!mapped && w.mapRequested) {
    xcb_unmap_window(d.connection, w.id);
    // ICCCM 4.1.4: a window manager learns of the withdrawal from this.
    xcb_unmap_notify_event_t withdrawn{};
    withdrawn.response_type = XCB_UNMAP_NOTIFY;
    withdrawn.event = d.screen->root;
    withdrawn.window = w.id;
    xcb_send_event(d.connection, 0, d.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&withdrawn));
    w.mapRequested = false;
  }
  xcb_flush(d.connection);
}

// A window manager that gives every window a border of its own (awesome) sets it as
// it takes the window in, and takes the window's request for none after; asked for
// while openbox takes the window in, openbox at times never maps it. Alone in its
// request: dwm reads nothing else from one that sets the border. Asked again each
// time the manager gives its border back (awesome's rules may run again at any time),
// but a few times at most until it has taken one away, since one that keeps its
// border (dwm) would be asked for ever.
void askNoBorder(State& state) {
  constexpr int MostAsked = 3;
  Window& w = *state.window;
  if (w.borderRequests >= MostAsked) return;
  ++w.borderRequests;
  const std::uint32_t noBorder = 0;
  xcb_configure_window(state.display.connection, w.id, XCB_CONFIG_WINDOW_BORDER_WIDTH, &noBorder);
}

// The manager's first placement is its taking the window in, not yet a move from
// outside: where the window shows elsewhere than it last asked to be (herbstluftwm
// places a new floating window where it overlaps the fewest others, at the screen's
// top left), the rectangle the runtime holds is asked for once more, now that the
// manager answers requests. Only what the manager does after that is reported.
void onMapNotify(State& state) {
  Window& w = *state.window;
  if (w.lastSeen && w.applied && *w.lastSeen != *w.applied) w.applied.reset();
  writeNormalHints(state.display, w, false);
  askNoBorder(state);
  applyGeometry(state);
}

void onConfigureNotify(State& state, const xcb_configure_notify_event_t& event) {
  const Display& d = state.display;
  Window& w = *state.window;
  const bool sent = (event.response_type & 0x80) != 0;
  if (event.border_width != 0 && w.viewable) {
    askNoBorder(state);
  } else if (event.border_width == 0 && sent && w.reparented) {
    // The manager's frame has no border, as the manager tells: it answers the requests.
    // Not so from a manager that keeps the window unframed: dwm tells of no border as
    // soon as it is asked, and keeps its own on the window.
    w.borderRequests = 0;
  }
  PixelRect seen{event.x, event.y, event.width, event.height};
  // A real event in a window manager's frame is relative to the frame; the manager's
  // own (sent) ones are in the root's coordinates.
  if (w.reparented && !sent) {
    const auto reply = owned(xcb_translate_coordinates_reply(
        d.connection, xcb_translate_coordinates(d.connection, w.id, d.screen->root, 0, 0), nullptr));
    if (!reply) {
      if (xcb_connection_has_error(d.connection) != 0) xcommon::displayLost();
      return;
    }
    seen.left = reply->dst_x;
    seen.top = reply->dst_y;
  }
  w.lastSeen = seen;
  if (w.echoes.seen(seen, w.viewable)) reportOutside(state, seen);
}

void armSettle(int settleFd, bool armed) {
  const auto settle = xcommon::Echoes::DefaultSettle;
  const itimerspec spec{{0, 0}, armed ? timespec{0, static_cast<long>(settle.count()) * 1000000L} : timespec{0, 0}};
  timerfd_settime(settleFd, 0, &spec, nullptr);
}

void settleReadable(State& state) {
  if (!xcommon::takeExpiries(state.display.settleFd)) return;
  if (state.window) state.window->echoes.timedOut();
  onEchoesGivenUp(state);
}

}  // namespace quenlow::platform::x11
