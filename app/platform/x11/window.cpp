// The x11 backend's window: made afresh with what window managers read of it (its
// names, hints, type, no frame) and its picture as the background, and dropped whole.
//
// The picture's bytes must outlive the window: nothing reads them after createWindow,
// but the contract lets a backend do so.
#include <unistd.h>
#include <xcb/xcb_icccm.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/utf8.hpp"
#include "platform/x11/managers.hpp"
#include "platform/x11/state.hpp"

namespace quenlow::platform::x11 {
namespace {

std::string latin1(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

// _MOTIF_WM_HINTS, as Motif's window manager defined it and others read it.
struct MotifHints {
  std::uint32_t flags = 0;
  std::uint32_t functions = 0;
  std::uint32_t decorations = 0;
  std::int32_t inputMode = 0;
  std::uint32_t status = 0;
};
constexpr std::uint32_t MotifDecorationsGiven = 1U << 1;

void describe(const Display& d, xcb_window_t window, const WindowSpec& spec) {
  const std::string title = platform::toUtf8(spec.title);
  const std::string titleLatin1 = latin1(spec.title);
  setProperty(d, window, d.atoms[NetWmName], d.atoms[Utf8String], 8, title.size(), title.data());
  xcb_icccm_set_wm_name(d.connection, window, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(titleLatin1.size()),
                        titleLatin1.data());
  // The instance is the command's name, the class the program's, NUL after each.
  std::string wmClass = program_invocation_short_name;
  wmClass += '\0';
  wmClass += platform::toUtf8(d.programName);
  wmClass += '\0';
  xcb_icccm_set_wm_class(d.connection, window, static_cast<std::uint32_t>(wmClass.size()), wmClass.data());
  xcb_atom_t protocols = d.atoms[WmDeleteWindow];
  xcb_icccm_set_wm_protocols(d.connection, window, d.atoms[WmProtocols], 1, &protocols);
  // Input: the window takes the keyboard when the window manager offers it; it leads
  // its own group.
  xcb_icccm_wm_hints_t hints{};
  xcb_icccm_wm_hints_set_input(&hints, 1);
  xcb_icccm_wm_hints_set_normal(&hints);
  xcb_icccm_wm_hints_set_window_group(&hints, window);
  xcb_icccm_set_wm_hints(d.connection, window, &hints);
  setProperty(d, window, d.atoms[WmClientLeader], XCB_ATOM_WINDOW, 32, 1, &window);
  const auto pid = static_cast<std::uint32_t>(getpid());
  setProperty(d, window, d.atoms[NetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) == 0) {
    xcb_icccm_set_wm_client_machine(d.connection, window, XCB_ATOM_STRING, 8,
                                    static_cast<std::uint32_t>(std::strlen(host.data())), host.data());
  }
  // Normal, which is what a window manager that follows EWMH reads (the first type it
  // knows). Utility after it for those that read every type listed: awesome takes
  // the highest it ranks and gives normal windows a title bar, i3 floats a window
  // that lists one. Before both, the type a manager of the quirks' table needs.
  std::vector<xcb_atom_t> types{d.atoms[NetWmWindowTypeNormal], d.atoms[NetWmWindowTypeUtility]};
  if (const xcb_atom_t first = leadingType(d); first != XCB_ATOM_NONE) types.insert(types.begin(), first);
  setProperty(d, window, d.atoms[NetWmWindowType], XCB_ATOM_ATOM, 32, types.size(), types.data());
  // No frame: the decorations given, and none of them.
  MotifHints motif;
  motif.flags = MotifDecorationsGiven;
  static_assert(sizeof motif % sizeof(std::uint32_t) == 0);
  setProperty(d, window, d.atoms[MotifWmHints], d.atoms[MotifWmHints], 32, sizeof motif / sizeof(std::uint32_t),
              &motif);
}

}  // namespace

Window::Window(xcb_window_t window, int settleFd)
    : id(window), echoes([settleFd](bool armed) { armSettle(settleFd, armed); }) {}

void makeWindow(State& state, const WindowSpec& spec) {
  if (state.window) dropWindow(state);
  const Display& d = state.display;
  const xcb_window_t window = xcb_generate_id(d.connection);
  const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                               XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  const std::array<std::uint32_t, 2> values{0, events};
  xcb_create_window(d.connection, XCB_COPY_FROM_PARENT, window, d.screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, d.screen->root_visual, XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK,
                    values.data());
  Window& made = state.window.emplace(window, d.settleFd);
  describe(d, window, spec);
  try {
    made.picture.install(d.connection, window, spec.picture, spec.background, 0, 0);
  } catch (...) {
    xcb_destroy_window(d.connection, window);
    xcb_flush(d.connection);
    state.window.reset();
    throw;
  }
}

void dropWindow(State& state) {
  if (!state.window) return;
  Window& w = *state.window;
  xcb_connection_t* connection = state.display.connection;
  w.echoes.reset();
  armSettle(state.display.settleFd, false);
  w.picture.release();
  if (xcb_connection_has_error(connection) == 0) {
    xcb_destroy_window(connection, w.id);
    xcb_flush(connection);
  }
  state.window.reset();
}

}  // namespace quenlow::platform::x11
