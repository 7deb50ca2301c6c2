// The signals that end a run (SIGTERM, SIGINT, SIGHUP) as a descriptor a loop watches,
// for both X11 backends.
//
// Implements: blocking them in the calling thread before any other starts (a loader's,
// Qt's), so that every thread inherits the mask and none takes the default action; a
// signalfd for them; reading every pending one at once; ignoring SIGPIPE, so that a
// write to a display that has gone fails and is reported as its loss instead of
// killing the program. Does not implement: watching
// the descriptor, which is the loop's.
#pragma once

#include <signal.h>

namespace quenlow::platform::xcommon {

struct CloseSignals {
  sigset_t previousMask{};
  struct sigaction previousPipe {};
  int fd = -1;  // -1 if the descriptor could not be made; the mask is restored then
};

CloseSignals blockCloseSignals();
// Closes the descriptor and gives the thread its mask and SIGPIPE its action back.
void restoreCloseSignals(CloseSignals& closing);
// Reads every signal pending on the descriptor; true if there was one.
bool takeCloseSignals(int fd);

}  // namespace quenlow::platform::xcommon
