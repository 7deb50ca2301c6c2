// The window managers that need of the window what no hint read alike by every manager
// gives: one table, keyed by the name a manager gives itself. Implements reading that
// name and looking it up; the hints themselves are written in window.cpp.
#pragma once

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/state.hpp"

namespace quenlow::platform::x11 {

struct ManagerQuirks {
  // A window type listed before the window's own.
  std::optional<Atom> leadingType;
};

// The running manager's name: _NET_WM_NAME of the window that the root's
// _NET_SUPPORTING_WM_CHECK names. Empty where no manager names itself.
std::string managerName(const Display& display);

// What the manager of that name needs; nothing for a manager not in the table.
ManagerQuirks quirksOf(std::string_view manager);

// The type the running manager needs listed first, XCB_ATOM_NONE for none.
xcb_atom_t leadingType(const Display& display);

}  // namespace quenlow::platform::x11
