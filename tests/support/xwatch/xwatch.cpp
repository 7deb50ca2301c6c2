/*
 * Watches and drives an X display from outside through xcb. A connection asks the server about
 * windows and waits for each answer, while events are taken from xcb's queue without blocking and
 * flattened by decode() into one shape. Pointer, button and key input goes out as XTest requests,
 * which are only queued and need a flush() or sync() to be sure of reaching the server. Apart from
 * the connection, opening_steps() works out the rectangles a watcher can compare with what it
 * sees.
 */
#include "xwatch.hpp"

#include <time.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstring>

#include "opening_figures.hpp"

namespace quenlow::xwatch {

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

namespace {

// A focus event that a grab makes for its time, or the pointer's share of a move, is no move of
// the keyboard focus itself.
template <class E>
bool moves_focus(const E& e) {
  return e.mode != XCB_NOTIFY_MODE_GRAB && e.mode != XCB_NOTIFY_MODE_UNGRAB && e.detail != XCB_NOTIFY_DETAIL_POINTER;
}

// X gives the outer corner of the border but the size without it, so adding the border yields the
// corner of the inside: x = 10 with a border of 2 gives 12.
Rect rect_of(int x, int y, int w, int h, int border) { return Rect{x + border, y + border, w, h}; }

}  // namespace

WindowEvent decode(const xcb_generic_event_t& event) {
  WindowEvent out;
  using Kind = WindowEvent::Kind;
  // The top bit only marks an event sent by another client, so it is masked off before the kind is
  // compared. Kind 0 is an error, which xcb delivers through the same queue.
  switch (event.response_type & 0x7f) {
    case 0: {
      const auto& e = reinterpret_cast<const xcb_generic_error_t&>(event);
      out.kind = Kind::Error;
      out.error_code = e.error_code;
      out.major_code = e.major_code;
      out.minor_code = e.minor_code;
      break;
    }
    case XCB_CREATE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
      // A creation is reported to the parent, so the parent also fills the field for the window
      // that got the event.
      out = {Kind::Create,  e.window, e.parent, e.parent, rect_of(e.x, e.y, e.width, e.height, e.border_width),
             e.border_width};
      break;
    }
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
      out = {Kind::Configure, e.window, e.event, 0, rect_of(e.x, e.y, e.width, e.height, e.border_width),
             e.border_width};
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
      out = {Kind::Map, e.window, e.event};
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
      out = {Kind::Unmap, e.window, e.event};
      break;
    }
    case XCB_DESTROY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
      out = {Kind::Destroy, e.window, e.event};
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
      out = {Kind::Reparent, e.window, e.event, e.parent};
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      out.kind = Kind::Property;
      out.window = out.event = e.window;
      out.atom = e.atom;
      out.new_value = e.state == XCB_PROPERTY_NEW_VALUE;
      break;
    }
    case XCB_FOCUS_IN:
    case XCB_FOCUS_OUT: {
      // FocusIn and FocusOut share one layout, so one cast serves both.
      const auto& e = reinterpret_cast<const xcb_focus_in_event_t&>(event);
      out.kind = (event.response_type & 0x7f) == XCB_FOCUS_IN ? Kind::FocusIn : Kind::FocusOut;
      out.window = out.event = e.event;
      out.focus_moved = moves_focus(e);
      break;
    }
    default: break;
  }
  // Set after the switch because several cases assign the whole struct and would wipe it. This is
  // the 32-bit number that xcb widens from the 16 bits in the protocol.
  out.sequence = event.full_sequence;
  return out;
}

Connection::Connection() {
  int number = 0;
  c_ = xcb_connect(nullptr, &number);
  // The screen stays null after a failed connection, so callers must see ok() return true before
  // they ask for the root or the size.
  if (xcb_connection_has_error(c_) != 0) return;
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c_));
  // The display name may pick a screen other than the first; this steps on to that one.
  for (int i = 0; i < number; ++i) xcb_screen_next(&it);
  screen_ = it.data;
}

Connection::~Connection() { xcb_disconnect(c_); }

// The server handles a client's requests in order, so any reply proves that the earlier ones are
// done. The answer itself is dropped.
void Connection::sync() const { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

void Connection::select(xcb_window_t window, std::uint32_t mask) const {
  // The mask replaces what this client had selected on the window before; it does not add to it.
  // No reply is awaited, so a bad window shows up later as an Error event.
  xcb_change_window_attributes(c_, window, XCB_CW_EVENT_MASK, &mask);
}

std::optional<WindowEvent> Connection::poll() const {
  xcb_generic_event_t* raw = xcb_poll_for_event(c_);
  if (raw == nullptr) return std::nullopt;
  const auto event = owned(raw);
  return decode(*event);
}

xcb_atom_t Connection::atom(const char* name) const {
  // The 0 lets the server create an atom that does not exist yet, so a name nobody has used still
  // gets a number.
  const auto reply = owned(
      xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string Connection::name(xcb_window_t window) const {
  // The length is in 4-byte units, so at most 4096 bytes of the name are read. A window without
  // the property answers with format 0 and so gives an empty name.
  const auto reply = owned(xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (!reply || reply->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> Connection::children(xcb_window_t parent) const {
  const auto reply = owned(xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr));
  if (!reply) return {};
  const xcb_window_t* begin = xcb_query_tree_children(reply.get());
  return std::vector<xcb_window_t>(begin, begin + xcb_query_tree_children_length(reply.get()));
}

bool Connection::viewable(xcb_window_t window) const {
  const auto reply = owned(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, window), nullptr));
  // Viewable means that the window and all its ancestors are mapped; a mapped window in an
  // unmapped parent does not count.
  return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

std::optional<Rect> Connection::geometry(xcb_window_t window) const {
  const auto reply = owned(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
  if (!reply) return std::nullopt;
  // The border is passed as 0, so the position stays the outer corner, unlike that in decoded
  // events.
  return rect_of(reply->x, reply->y, reply->width, reply->height, 0);
}

std::optional<Rect> Connection::root_rect(xcb_window_t window) const {
  const auto geometry = owned(xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr));
  const auto at =
      owned(xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, screen_->root, 0, 0), nullptr));
  // The two answers come from separate requests, and the window may be destroyed between them, so
  // both have to be there.
  if (!geometry || !at) return std::nullopt;
  return Rect{at->dst_x, at->dst_y, geometry->width, geometry->height};
}

xcb_window_t Connection::focus() const {
  const auto reply = owned(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  return reply ? reply->focus : xcb_window_t{XCB_NONE};
}

void Connection::colour_shifts(int& red, int& green, int& blue) const {
  // Counts the zero bits below the mask: 0xFF0000 gives 16. The test for zero keeps an empty mask
  // from looping for ever.
  const auto shift = [](std::uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1U) == 0) {
      mask >>= 1U;
      ++s;
    }
    return s;
  };
  for (auto depth = xcb_screen_allowed_depths_iterator(screen_); depth.rem != 0; xcb_depth_next(&depth)) {
    for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem != 0; xcb_visualtype_next(&visual)) {
      // If no visual matches the root's, the three results are left as the caller set them.
      if (visual.data->visual_id != screen_->root_visual) continue;
      red = shift(visual.data->red_mask);
      green = shift(visual.data->green_mask);
      blue = shift(visual.data->blue_mask);
      return;
    }
  }
}

bool Connection::has_xtest() const {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c_, &xcb_test_id);
  return extension != nullptr && extension->present != 0;
}

void Connection::move_pointer(int x, int y) const {
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), 0);
}

void Connection::button(int number, bool press) const {
  xcb_test_fake_input(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(number),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void Connection::key(std::uint32_t keysym, bool press) const {
  const xcb_setup_t* setup = xcb_get_setup(c_);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  const auto map = owned(xcb_get_keyboard_mapping_reply(
      c_, xcb_get_keyboard_mapping(c_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr));
  if (!map) return;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
  const int per = map->keysyms_per_keycode;
  // The table holds a fixed number of keysyms for each keycode, so dividing by that number gives
  // the key: with 7 per key and a lowest code of 8, index 212 is key 38. The first match wins
  // whatever its column, and no modifier is pressed for it. A keysym that is not in the table
  // sends nothing.
  for (int i = 0; i < count * per; ++i) {
    if (syms[i] != keysym) continue;
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE,
                        static_cast<std::uint8_t>(setup->min_keycode + i / per), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    return;
  }
}

std::vector<Rect> opening_steps(int screen_width, int screen_height, int twips_per_pixel) {
  namespace f = quenlow::figures;
  const auto to_pixels = [twips_per_pixel](long twips) {
    // Adds half a pixel and rounds down. At 12 twips per pixel, 18 twips give 48 / 24 = 2, and -18
    // give -24 / 24 = -1. Integer division would cut towards zero and go wrong left of or above
    // the screen.
    return static_cast<int>(std::floor((2.0 * static_cast<double>(twips) + twips_per_pixel) / (2.0 * twips_per_pixel)));
  };
  const long x0 = static_cast<long>(screen_width) * twips_per_pixel / 2;
  const long y0 = static_cast<long>(screen_height) * twips_per_pixel / 2;
  std::vector<Rect> steps;
  for (long n = 1; n <= f::ticks; ++n) {
    // Each step is worked out from the centre, not from the step before, so rounding errors do not
    // add up.
    const long left = x0 - f::left_step_twips * n, top = y0 - f::top_step_twips * n;
    Rect r;
    r.x = to_pixels(left);
    r.y = to_pixels(top);
    // The right edge is rounded by itself and the left taken off, so the width can differ by a
    // pixel from the rounded width.
    r.w = to_pixels(left + f::width_step_twips * n) - r.x;
    r.h = to_pixels(top + f::height_step_twips * n) - r.y;
    steps.push_back(r);
  }
  return steps;
}

}  // namespace quenlow::xwatch
