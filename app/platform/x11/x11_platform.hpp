// What the x11 backend offers beyond the contract, for its conformance runner: one
// turn of whichever loop runs now (its own before Qt is up, Qt's after), starting Qt
// at once, and the system's double-click limits, which the backend sets itself.
#pragma once

#include <chrono>

#include "platform/platform.hpp"

namespace quenlow::platform::x11 {

// Two presses of one button at most this far apart in time and in pixels, each way,
// are a double click (Qt's defaults, which today's program has on X).
inline constexpr std::chrono::milliseconds DoubleClickTime{400};
inline constexpr int DoubleClickDistance = 5;

// Handles what is pending, waiting at most `wait` for something to come.
void pumpOnce(Platform& platform, std::chrono::milliseconds wait);
// A round trip on the backend's own connection: the server has handled every request
// the backend has made so far.
void roundTrip(Platform& platform);
// Handles everything the X server has sent so far: a round trip on the backend's
// own connection, then what it brought in.
void settle(Platform& platform);
// Loads the boxes library and starts Qt now; false if it cannot.
bool startBoxes(Platform& platform);

}  // namespace quenlow::platform::x11
