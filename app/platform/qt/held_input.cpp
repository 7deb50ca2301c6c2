// The window's input held around a box; see held_input.hpp.
#include "held_input.hpp"

#include <utility>

#include "input_codes.hpp"

namespace quenlow::platform::qt {

void HeldInput::prepare(xcb_connection_t* connection) {
  if (connection != nullptr && timeProperty_ == XCB_ATOM_NONE) {
    connection_ = connection;
    xinputOpcode_ = xinputOpcode(connection);
    timeProperty_ = internAtom(connection, "_QUENLOW_BOX_SHOWN");
  }
}

void HeldInput::boxAsked() {
  if (requests_++ == 0) {
    mapped_ = false;
    shownAt_.reset();
  }
}

bool HeldInput::take(const xcb_generic_event_t& event, const QWindow* form, const IsBox& isBox) {
  if (requests_ == 0 || connection_ == nullptr) return false;
  switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
      const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
      if (!mapped_ && isBox(window)) {
        mapped_ = true;
        // The map notification has no time; a property change made now comes back
        // with the server's.
        requestServerTime(connection_, window, timeProperty_);
      }
      return false;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (e.atom == timeProperty_ && !shownAt_ && isBox(e.window)) shownAt_ = e.time;
      return false;
    }
    default: break;
  }
  if (form == nullptr) return false;
  const std::optional<ButtonEvent> button = decodeButtonEvent(event, xinputOpcode_);
  if (!button || button->window != static_cast<xcb_window_t>(form->winId())) return false;
  held_.push_back(Held{*button, mapped_});
  return true;
}

void HeldInput::boxClosed(const Deliver& deliver) {
  if (--requests_ != 0) return;
  const std::vector<Held> events = std::exchange(held_, {});
  for (const auto& [event, afterMap] : events) {
    // Without the box's time (it closed before the server's answer came) the order
    // of arrival has to do.
    const bool before = shownAt_ ? static_cast<std::int32_t>(event.time - *shownAt_) < 0 : !afterMap;
    const Qt::MouseButton button = qtButton(event.button);
    if (!before || button == Qt::NoButton) continue;
    QMouseEvent mouse(event.press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(event.x, event.y),
                      QPointF(event.rootX, event.rootY), button, event.press ? button : Qt::NoButton,
                      qtModifiers(event.state));
    mouse.setTimestamp(event.time);
    if (!deliver(mouse)) return;
  }
}

}  // namespace quenlow::platform::qt
