// The window managers that need of the window what no hint read alike by every manager
// gives: one table, keyed by the name a manager gives itself. Implements reading that
// name (_NET_WM_NAME of the window that the root's _NET_SUPPORTING_WM_CHECK names) and
// looking it up; the hints themselves are written in window.cpp.
#pragma once

#include <xcb/xcb.h>

#include "platform/x11/state.hpp"

namespace quenlow::platform::x11 {

// The type the running manager needs listed first, XCB_ATOM_NONE for none.
xcb_atom_t leadingType(const Display& display);

}  // namespace quenlow::platform::x11
