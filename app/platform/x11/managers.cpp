// The window managers' quirks; see managers.hpp.
#include "platform/x11/managers.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace quenlow::platform::x11 {
namespace {

struct ManagerQuirks {
  // A window type listed before the window's own.
  std::optional<Atom> leadingType;
};

struct Quirky {
  std::string_view manager;
  ManagerQuirks quirks;
};

// spectrwm tiles a window of normal type, and of fixed size too; it reads the types
// only up to the first of normal and those it floats. A utility window it floats but
// keeps where it was mapped, as if the user had placed it: it takes no move after.
// A dialog it floats where it asks to be, and moves where it asks after. No
// other hint does this without changing the window under every other manager: one
// that reads the first type it knows would take a leading dialog or utility type as
// the window's own, and spectrwm's other reasons to float a window, the above state
// and a transient-for hint, would keep it over every other program's window or make
// it another's.
constexpr std::array<Quirky, 1> Table{{
    {"spectrwm", {.leadingType = NetWmWindowTypeDialog}},
}};

xcb_window_t checkWindow(const Display& d) {
  const xcb_atom_t check = d.atoms[NetSupportingWmCheck];
  if (check == XCB_ATOM_NONE) return XCB_NONE;
  const auto reply = owned(xcb_get_property_reply(
      d.connection, xcb_get_property(d.connection, 0, d.screen->root, check, XCB_ATOM_WINDOW, 0, 1), nullptr));
  if (!reply || xcb_get_property_value_length(reply.get()) != sizeof(xcb_window_t)) return XCB_NONE;
  xcb_window_t window = XCB_NONE;
  std::memcpy(&window, xcb_get_property_value(reply.get()), sizeof window);
  return window;
}

// The running manager's name; empty where no manager names itself.
std::string managerName(const Display& display) {
  const xcb_window_t check = checkWindow(display);
  if (check == XCB_NONE) return {};
  // A window that has gone since (the manager was replaced) answers with an error
  // and no reply.
  const auto reply = owned(xcb_get_property_reply(
      display.connection,
      xcb_get_property(display.connection, 0, check, display.atoms[NetWmName], display.atoms[Utf8String], 0, 64),
      nullptr));
  if (!reply) return {};
  const auto* text = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return {text, static_cast<std::size_t>(xcb_get_property_value_length(reply.get()))};
}

ManagerQuirks quirksOf(std::string_view manager) {
  const auto* found =
      std::find_if(Table.begin(), Table.end(), [manager](const Quirky& entry) { return entry.manager == manager; });
  return found == Table.end() ? ManagerQuirks{} : found->quirks;
}

}  // namespace

xcb_atom_t leadingType(const Display& display) {
  const ManagerQuirks quirks = quirksOf(managerName(display));
  return quirks.leadingType ? display.atoms[*quirks.leadingType] : xcb_atom_t{XCB_ATOM_NONE};
}

}  // namespace quenlow::platform::x11
