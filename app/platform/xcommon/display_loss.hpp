// One line and RunFailedExit when the X display goes away under Qt, for both X11
// backends: Qt's xcb side would exit() with the static destructors still to run, and
// the Xlib Display it opens beside its xcb connection would print several lines.
// One line and an exit status, too, when Qt cannot start (its display gone, a
// library under its xcb plugin broken): Qt would abort.
//
// Implements: Xlib's I/O error handler and Qt's message handler, ending at
// displayLost() or endWithLine() (xcb.hpp). Does not implement: watching a
// connection of the backend's own, which it does itself.
#pragma once

#include <xcb/xcb.h>

#include <QtGlobal>

namespace quenlow::platform::xcommon {

// Puts the program's Xlib I/O error handler in place, for the Xlib Display that Qt
// opens beside its xcb connection; the handler is the process's, not the Display's.
// Once before the application is made, since that Display can break inside its own
// opening, where Xlib's handler would print its lines and exit(); and again once it is
// made, since Qt's xcb plugin puts its own in place as it connects.
void handleDisplayLoss();

// Writes each of Qt's messages as one line named after the program, and ends at
// displayLost() on Qt's notice of a broken connection. Until qtStarted() the
// messages are held back, and a fatal one (Qt cannot start) ends the process with
// one line naming what Qt said first and exit status `startStatus`; a fatal one
// later ends it with RunFailedExit. Until then, too, a crash while the connection on
// `displayDescriptor` (one of ours to Qt's display, or -1) has hung up is said to be
// the display's loss, with that status; so is a fatal message then. The server's
// teardown is not atomic: Qt's connection can be gone while ours still looks alive,
// so the hang-up is waited for, a little. Install it before the application is made.
// Returns the handler it replaced.
QtMessageHandler installQtMessageHandler(int startStatus, int displayDescriptor);
// The application has been made, on Qt's X connection `connection` (null on a platform
// that has none): what Qt said meanwhile is written. From now on until qtEnding(), a
// message of Qt's once that connection has broken (Qt warns of the requests that failed
// with it) is the display's loss, said as such and nothing else.
void qtStarted(xcb_connection_t* connection);
// The application is about to end, and its connection with it.
void qtEnding();

}  // namespace quenlow::platform::xcommon
