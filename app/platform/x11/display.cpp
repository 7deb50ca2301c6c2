// The x11 backend's connection: opening it with the descriptors the loop watches, the
// atoms and the density it reads once, and reading its events into the queue.
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb_xrm.h>
// xkb.h names a member of a struct for a word of C++'s, as Qt's xcb plugin has it too.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/x11/state.hpp"

namespace quenlow::platform::x11 {
namespace {

constexpr std::array<std::string_view, AtomCount> AtomNames{
#define QUENLOW_X11_ATOM_NAME(name, text) text,
    QUENLOW_X11_ATOMS(QUENLOW_X11_ATOM_NAME)
#undef QUENLOW_X11_ATOM_NAME
};

struct FreeDatabase {
  void operator()(xcb_xrm_database_t* database) const { xcb_xrm_database_free(database); }
};

// Xft.dpi in the resources on the root window, as desktops set it and as Qt reads it.
double resourceDpi(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr) return 96.0;
  const std::string resources(static_cast<const char*>(xcb_get_property_value(reply)),
                              static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  const std::unique_ptr<xcb_xrm_database_t, FreeDatabase> database(xcb_xrm_database_from_string(resources.c_str()));
  char* text = nullptr;
  if (!database || xcb_xrm_resource_get_string(database.get(), "Xft.dpi", nullptr, &text) < 0) return 96.0;
  const double dpi = std::strtod(text, nullptr);
  std::free(text);
  // The runtime takes only a plausible density; this keeps out what is none.
  return std::isfinite(dpi) && dpi > 0 ? dpi : 96.0;
}

// A server's repeat of a held key comes as presses alone, the way Windows has it, rather
// than as a release and a press at the same time. Asked for once the server has said it
// has XKB: a request of an extension it lacks would close the connection.
struct RepeatRequest {
  std::optional<xcb_xkb_use_extension_cookie_t> use;
  xcb_xkb_per_client_flags_cookie_t flags{};
};

RepeatRequest askDetectableRepeat(Display& display) {
  xcb_connection_t* connection = display.connection;
  const xcb_query_extension_reply_t* xkb = xcb_get_extension_data(connection, &xcb_xkb_id);
  if (xkb == nullptr || xkb->present == 0) return {};
  constexpr std::uint32_t Flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
  const auto use = xcb_xkb_use_extension(connection, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION);
  const auto flags = xcb_xkb_per_client_flags(connection, XCB_XKB_ID_USE_CORE_KBD, Flag, Flag, 0, 0, 0);
  // A client that uses XKB is no longer told of a new keyboard (setxkbmap's) by the
  // core protocol's MappingNotify, only by XKB's own event.
  constexpr std::uint16_t NewKeyboard = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY;
  xcb_xkb_select_events(connection, XCB_XKB_ID_USE_CORE_KBD, NewKeyboard, 0, NewKeyboard, 0, 0, nullptr);
  display.keyboardEvent = xkb->first_event;
  return {use, flags};
}

bool detectableRepeat(xcb_connection_t* connection, const RepeatRequest& request) {
  if (!request.use) return false;
  const auto used = owned(xcb_xkb_use_extension_reply(connection, *request.use, nullptr));
  const auto set = owned(xcb_xkb_per_client_flags_reply(connection, request.flags, nullptr));
  return used && used->supported != 0 && set && (set->value & XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT) != 0;
}

}  // namespace

void openDisplay(Display& display, std::u16string_view programName) {
  display.programName = programName;
  // The signals that end the run arrive through a descriptor the loop watches. They
  // are blocked before any thread starts (the loader, Qt's), so every thread
  // inherits the mask and none of them takes the signal's default action.
  display.connection = xcommon::connectDisplay(&display.screen);
  display.closeSignals = xcommon::blockCloseSignals();
  display.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  display.settleFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  display.loadFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (display.closeSignals.fd < 0 || display.timerFd < 0 || display.settleFd < 0 || display.loadFd < 0) {
    for (const int fd : {display.timerFd, display.settleFd, display.loadFd}) {
      if (fd >= 0) close(fd);
    }
    xcommon::restoreCloseSignals(display.closeSignals);
    xcb_disconnect(display.connection);
    throw PlatformError("cannot create the timer and signal descriptors");
  }
  // XKB's query, the atoms and the resources go out together and are waited for once;
  // XKB's own requests follow its answer.
  xcb_prefetch_extension_data(display.connection, &xcb_xkb_id);
  std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
  for (std::size_t i = 0; i < AtomCount; ++i) {
    cookies[i] = xcommon::askAtom(display.connection, AtomNames[i]);
  }
  const auto resources = xcb_get_property(display.connection, 0, display.screen->root, XCB_ATOM_RESOURCE_MANAGER,
                                          XCB_ATOM_STRING, 0, 65536);
  const RepeatRequest repeat = askDetectableRepeat(display);
  for (std::size_t i = 0; i < AtomCount; ++i) {
    const auto reply = owned(xcb_intern_atom_reply(display.connection, cookies[i], nullptr));
    display.atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  display.dpi = resourceDpi(owned(xcb_get_property_reply(display.connection, resources, nullptr)).get());
  display.detectableRepeat = detectableRepeat(display.connection, repeat);
  display.monitor = xcommon::primaryMonitor(display.connection, *display.screen);
  // Qt reads the same resource for the boxes' fonts: one the runtime does not believe
  // is replaced there by what it takes instead. No thread runs yet to race setenv.
  if (display.dpi < MinimumDpi || display.dpi > MaximumDpi) {
    setenv("QT_FONT_DPI", std::to_string(static_cast<int>(DefaultDpi)).c_str(), 1);
  }
}

void closeDisplay(Display& display) {
  display.queue.clear();
  xcb_disconnect(display.connection);
  for (const int fd : {display.timerFd, display.settleFd, display.loadFd}) close(fd);
  xcommon::restoreCloseSignals(display.closeSignals);
}

void readConnection(State& state) {
  xcb_connection_t* connection = state.display.connection;
  while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) state.display.queue.emplace_back(event);
  if (xcb_connection_has_error(connection) != 0) xcommon::displayLost();
}

bool takeQueued(State& state) {
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(state.display.connection)) {
    state.display.queue.emplace_back(event);
  }
  return !state.display.queue.empty();
}

void setProperty(const Display& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::size_t count, const void* data) {
  xcb_change_property(display.connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
}

}  // namespace quenlow::platform::x11
