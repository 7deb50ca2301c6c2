// What the x11 backend offers beyond the contract, for its conformance runner: one
// turn of whichever loop runs now (its own before Qt is up, Qt's after) and starting
// Qt at once. The double-click limits it keeps are the judge's
// (../xcommon/double_click.hpp).
#pragma once

#include <chrono>

#include "platform/platform.hpp"

namespace quenlow::platform::x11 {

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
