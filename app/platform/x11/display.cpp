// The x11 backend's connection: opening it with the descriptors the loop watches, the
// atoms and the density it reads once, and reading its events into the queue.
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "state.hpp"

namespace quenlow::platform::x11 {
namespace {

constexpr std::array<const char*, AtomCount> AtomNames{"WM_PROTOCOLS",
                                                       "WM_DELETE_WINDOW",
                                                       "_NET_WM_NAME",
                                                       "UTF8_STRING",
                                                       "_NET_WM_PID",
                                                       "WM_CLIENT_LEADER",
                                                       "_NET_WM_WINDOW_TYPE",
                                                       "_NET_WM_WINDOW_TYPE_NORMAL",
                                                       "_NET_WM_WINDOW_TYPE_UTILITY",
                                                       "_MOTIF_WM_HINTS",
                                                       "_NET_WM_USER_TIME",
                                                       "_QUENLOW_SERVER_TIME",
                                                       "_NET_ACTIVE_WINDOW"};

double resourceDpi(const Display& display) {
  // Xft.dpi in the resources on the root window, as desktops set it and as Qt reads it.
  const auto reply =
      owned(xcb_get_property_reply(display.connection,
                                   xcb_get_property(display.connection, 0, display.screen->root,
                                                    XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536),
                                   nullptr));
  if (!reply) return 96.0;
  const std::string_view resources(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  constexpr std::string_view Key = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    const std::size_t end = std::min(resources.find('\n', at), resources.size());
    const std::string_view line = resources.substr(at, end - at);
    if (line.substr(0, Key.size()) == Key) {
      const std::string value(line.substr(Key.size()));
      const double dpi = std::strtod(value.c_str(), nullptr);
      // The runtime takes only a plausible density; this keeps out what is none.
      if (std::isfinite(dpi) && dpi > 0) return dpi;
    }
    at = end + 1;
  }
  return 96.0;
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
  std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
  for (std::size_t i = 0; i < AtomCount; ++i) {
    cookies[i] =
        xcb_intern_atom(display.connection, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])), AtomNames[i]);
  }
  for (std::size_t i = 0; i < AtomCount; ++i) {
    const auto reply = owned(xcb_intern_atom_reply(display.connection, cookies[i], nullptr));
    display.atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  display.dpi = resourceDpi(display);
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
