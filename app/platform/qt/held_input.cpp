// The window's input held around a box; see held_input.hpp.
#include "platform/qt/held_input.hpp"

#include <utility>

#include "platform/qt/input_codes.hpp"

namespace quenlow::platform::qt {

using xcommon::internAtom;
using xcommon::requestServerTime;
using xcommon::xinputOpcode;

void HeldInput::prepare(xcb_connection_t* connection) {
  if (connection != nullptr && timeProperty_ == XCB_ATOM_NONE) {
    connection_ = connection;
    xinputOpcode_ = xinputOpcode(connection);
    timeProperty_ = internAtom(connection, "_QUENLOW_BOX_SHOWN");
  }
}

void HeldInput::boxAsked() {
  if (requests_++ == 0) {
    shown_ = false;
    gate_ = {};
    released_ = false;
  }
}

void HeldInput::boxShowing(xcb_window_t box) {
  if (requests_ == 0 || connection_ == nullptr) return;
  shown_ = true;
  // Asked on Qt's connection just before Qt asks it to map the box, so the property
  // change comes back with the server's time of the map. Waiting for the map
  // notification instead would leave the moments before its answer to the window.
  if (gate_.boxShowing()) requestServerTime(connection_, box, timeProperty_);
}

void HeldInput::boxHidden(const Deliver& deliver) {
  if (requests_ == 1 && !released_) release(deliver);
}

bool HeldInput::take(const xcb_generic_event_t& event, const QWindow* form, const IsBox& isBox) {
  if (requests_ == 0 || released_ || connection_ == nullptr) return false;
  if ((event.response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
    const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
    if (e.atom == timeProperty_ && gate_.waiting() && isBox(e.window)) gate_.timeArrived(e.time);
    return false;
  }
  if (form == nullptr) return false;
  const std::optional<ButtonEvent> button = xcommon::decodeButtonEvent(event, xinputOpcode_);
  if (!button || button->window != static_cast<xcb_window_t>(form->winId())) return false;
  held_.push_back(Held{*button, shown_});
  return true;
}

void HeldInput::boxClosed(const Deliver& deliver) {
  if (--requests_ == 0 && !released_) release(deliver);
}

void HeldInput::release(const Deliver& deliver) {
  released_ = true;
  const std::vector<Held> events = std::exchange(held_, {});
  for (const auto& [event, afterShow] : events) {
    // Without the box's time (it went before the server's answer came) the order
    // of arrival has to do. The time it hid is not needed: all of this came before.
    const bool before =
        gate_.waiting() ? !afterShow : gate_.judge(event.time, false) == xcommon::InputGate::Verdict::Pass;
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
