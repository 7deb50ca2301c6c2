// The boxes of either X11 backend as Qt holds them: both show QMessageBoxes, the x11
// backend from a library it loads into the process, which then shares the runner's Qt.
#pragma once

#include <QMessageBox>
#include <QWindow>
#include <functional>
#include <optional>

#include "driver.hpp"
#include "xtest_input.hpp"

namespace quenlow::conformance {

// The open box, once it is mapped on the server when `x` is given (offscreen: once Qt
// shows it).
QMessageBox* activeQtBox(XTestInput* x);
// Runs `inside` from within the box's loop once a box is up; a box still open long
// after is closed, so that no case hangs.
void whenQtBoxOpens(XTestInput* x, std::function<void()> inside);
// What the box shows; its frame and owner read from the server when `x` is given,
// else from Qt. `owner` is the window it should belong to.
std::optional<BoxView> viewOfQtBox(XTestInput* x, unsigned long owner, const QWindow* ownerWindow);
// What the server holds of a Qt window once it has handled every request Qt made so
// far: a round trip on Qt's connection, then one on the driver's.
std::optional<XWindowAttributes> serverAttributes(XTestInput& x, unsigned long window);
// Presses the button that answers `code`: a real click when `x` is given.
bool answerQtBox(XTestInput* x, int code);

}  // namespace quenlow::conformance
