// The periodic timer of both X11 backends, on a timerfd their loops watch.
//
// Implements: a drift-free period on the monotonic clock (each expiry the previous one
// plus the interval; the kernel counts the ones missed, and a read makes them one
// tick), and stopping that cancels a tick already due. Does not implement: watching
// the descriptor, which is the loop's.
#pragma once

#include <chrono>

namespace quenlow::platform::xcommon {

void startPeriodic(int timerFd, std::chrono::milliseconds interval);
void stopPeriodic(int timerFd);
// Reads the expiries counted since the last read; true if there was any, however many:
// late ticks make one.
bool takeExpiries(int timerFd);

}  // namespace quenlow::platform::xcommon
