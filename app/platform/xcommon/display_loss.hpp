// One line and exit status 1 when the X display goes away under Qt, for both X11
// backends: Qt's xcb side would exit() with the static destructors still to run, and
// the Xlib Display it opens beside its xcb connection would print several lines.
//
// Implements: Xlib's I/O error handler and Qt's message handler, both ending at
// displayLost() (xcb.hpp). Does not implement: watching a connection of the
// backend's own, which it does itself.
#pragma once

#include <QtGlobal>

namespace quenlow::platform::xcommon {

// Takes the Xlib Display that Qt opens beside its xcb connection; null does nothing.
void handleDisplayLoss(void* xlibDisplay);

// Writes each of Qt's messages as one line named after the program, and ends at
// displayLost() on Qt's notice of a broken connection. Returns the handler it
// replaced.
QtMessageHandler installQtMessageHandler();

}  // namespace quenlow::platform::xcommon
