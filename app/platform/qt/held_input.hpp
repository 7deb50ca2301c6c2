// The window's presses and releases around a box of ours: Qt drops the input of a
// window that a modal box blocks from the moment the box is shown, but what the
// user did before the box appeared is still theirs to have handled, in order.
//
// Implements: taking the window's button events from Qt while a box is asked for,
// judging each by the X server's time of the box's map (../xcommon/input_gate.hpp,
// as the x11 backend judges its input), and handing those made before it back as
// Qt's mouse events once the box is gone from the screen; from then on Qt has the
// window's input again. What came while the box showed does nothing, as on a
// disabled owner on Windows. Does not implement: the boxes, nor what a press means
// (the backend's mouse path, which takes these like any other); nothing is held on
// the offscreen platform, which has no X connection.
#pragma once

#include <xcb/xcb.h>

#include <QMouseEvent>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/xcommon/input_gate.hpp"
#include "platform/xcommon/xcb.hpp"

namespace quenlow::platform::qt {

using xcommon::ButtonEvent;

class HeldInput {
 public:
  // Whether an X window is one of our open boxes.
  using IsBox = std::function<bool(xcb_window_t)>;
  // Takes one event handed back; false when neither it nor any after it is wanted.
  using Deliver = std::function<bool(const QMouseEvent&)>;

  // Looks up, once, what telling the box's time and the pointer's events apart
  // needs (round trips); call before a box is asked for.
  void prepare(xcb_connection_t* connection);
  // A call of showMessageBox() begins; from the first, input is held.
  void boxAsked();
  // Whether a call of showMessageBox() is under way.
  bool boxUnderWay() const { return requests_ > 0; }
  // The box is about to be mapped: it shows from the X server's time of now.
  void boxShowing(xcb_window_t box);
  // A box is gone from the screen. Once the outermost one is, the presses and
  // releases made before it was mapped go to `deliver`, oldest first, and nothing
  // more is held: what the user does next is theirs again.
  void boxHidden(const Deliver& deliver);
  // A call of showMessageBox() ends; one whose box never showed hands back what it
  // held here.
  void boxClosed(const Deliver& deliver);
  // From the native event filter, before Qt sees `event`: true when it is taken
  // from Qt. `form` is the program's window, if there is one.
  bool take(const xcb_generic_event_t& event, const QWindow* form, const IsBox& isBox);

 private:
  struct Held {
    ButtonEvent event;
    bool afterShow;  // came in after the box was mapped
  };

  void release(const Deliver& deliver);

  xcb_connection_t* connection_ = nullptr;
  std::uint8_t xinputOpcode_ = 0;
  xcb_atom_t timeProperty_ = XCB_ATOM_NONE;
  // Calls of showMessageBox() under way: from the first moment, before the box is
  // made, until it has closed.
  int requests_ = 0;
  // Whether the box of the first of them has been mapped, the X server's time just
  // before (in the gate), and whether what was held has been handed back.
  bool shown_ = false;
  xcommon::InputGate gate_;
  bool released_ = false;
  // Oldest first.
  std::vector<Held> held_;
};

}  // namespace quenlow::platform::qt
