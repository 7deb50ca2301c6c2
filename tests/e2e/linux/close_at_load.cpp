// Preloaded into the program: a close request comes in the very turn of the program's
// own loop in which the boxes library's load completes, after a click has asked for a
// box that waits for it. QUENLOW_CLOSE_AT_LOAD names the close: SIGTERM, SIGINT,
// SIGHUP, WM_DELETE_WINDOW (sent to the window the click was on, as a window manager
// does) or Alt+F4 (typed through XTest, for the program or the window manager to turn
// into a close). The file QUENLOW_CLOSE_AT_LOAD_REPORT names is told "together" once
// that turn has seen the completion and read the close, or else what came apart.
//
// The main thread's poll() samples its descriptors without waiting, a few milliseconds
// apart, each sample under a lock, while the load is under way. The loader thread's
// write of its completion waits for the program to have read the click, then takes the
// lock, makes the close, waits until the close is where the next sample finds it, and
// writes. So no sample falls between the close and the completion, however this
// machine schedules the threads.

// This library defines poll() itself, which the fortified headers define inline.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace {

enum class Close { None, Signal, Delete, AltF4 };

struct Mode {
  Close close = Close::None;
  int signal = 0;
};

Mode mode() {
  static const Mode chosen = [] {
    const char* name = std::getenv("QUENLOW_CLOSE_AT_LOAD");
    const std::string_view asked = name != nullptr ? name : "";
    if (asked == "SIGTERM") return Mode{Close::Signal, SIGTERM};
    if (asked == "SIGINT") return Mode{Close::Signal, SIGINT};
    if (asked == "SIGHUP") return Mode{Close::Signal, SIGHUP};
    if (asked == "WM_DELETE_WINDOW") return Mode{Close::Delete, 0};
    if (asked == "Alt+F4") return Mode{Close::AltF4, 0};
    return Mode{};
  }();
  return chosen;
}

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Poll = int (*)(pollfd*, nfds_t, int);
using Write = ssize_t (*)(int, const void*, std::size_t);
using PollForEvent = xcb_generic_event_t* (*)(xcb_connection_t*);

Poll realPoll() {
  static const auto real = next<Poll>("poll");
  return real;
}

Write realWrite() {
  static const auto real = next<Write>("write");
  return real;
}

PollForEvent realPollForEvent() {
  static const auto real = next<PollForEvent>("xcb_poll_for_event");
  return real;
}

bool mainThread() { return gettid() == getpid(); }

// What a descriptor of the main thread's poll set is, by number: read once each.
enum class Kind : char { Unknown, Event, Signal, Other };
constexpr int KnownKinds = 1024;
Kind kinds[KnownKinds];

Kind kindOf(int fd) {
  if (fd < 0 || fd >= KnownKinds) return Kind::Other;
  if (kinds[fd] == Kind::Unknown) {
    char link[64] = {};
    char path[32];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(path, link, sizeof link - 1);
    const std::string_view target(link, size > 0 ? static_cast<std::size_t>(size) : 0);
    kinds[fd] = target == "anon_inode:[eventfd]"    ? Kind::Event
                : target == "anon_inode:[signalfd]" ? Kind::Signal
                                                    : Kind::Other;
  }
  return kinds[fd];
}

std::mutex sampling;
// The load's descriptor, once the main thread has been seen waiting on it.
std::atomic<int> loadFd{-1};
// The window of the first click's release, once the program has read it.
std::atomic<std::uint32_t> clicked{0};
std::atomic<bool> fired{false};
std::atomic<bool> reported{false};

void report(const char* line) {
  const char* path = std::getenv("QUENLOW_CLOSE_AT_LOAD_REPORT");
  if (path == nullptr) return;
  if (std::FILE* file = std::fopen(path, "w")) {
    std::fprintf(file, "%s\n", line);
    std::fclose(file);
  }
}

void pause(long milliseconds) {
  const timespec step{0, milliseconds * 1000000L};
  nanosleep(&step, nullptr);
}

double seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The close as the program reads it from X: a WM_DELETE_WINDOW (ours, or the manager's for
// Alt+F4), or the F4 of Alt+F4 where no manager takes it. Known once the close is made.
std::atomic<xcb_atom_t> deleteWindow{XCB_ATOM_NONE};
std::atomic<xcb_keycode_t> f4{0};
// In the turn after the completion, for a close through X: the connection was readable,
// but that alone does not say the close was on it.
std::atomic<bool> judging{false};

bool isClose(const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE:
      return reinterpret_cast<const xcb_client_message_event_t&>(event).data.data32[0] == deleteWindow.load();
    case XCB_KEY_PRESS: return reinterpret_cast<const xcb_key_press_event_t&>(event).detail == f4.load();
    default: return false;
  }
}

// The close and the completion in the first sample after them: the close is the signal's
// descriptor, or the X connection (the set's first), which the turn must then read it from.
void judge(const pollfd* fds, nfds_t count) {
  bool load = false;
  bool close = false;
  for (nfds_t i = 0; i < count; ++i) {
    const bool readable = (fds[i].revents & POLLIN) != 0;
    if (fds[i].fd == loadFd.load()) load = readable;
    const bool closing = mode().close == Close::Signal ? kindOf(fds[i].fd) == Kind::Signal : i == 0;
    if (closing) close = close || readable;
  }
  if (!load || !close) {
    report(load ? "apart: the close was not readable" : "apart: the load was not readable");
    return;
  }
  if (mode().close == Close::Signal) {
    report("together");
    return;
  }
  report("apart: the turn did not read the close");
  judging = true;
}

int sampled(pollfd* fds, nfds_t count, int timeout) {
  const double deadline = seconds() + timeout / 1000.0;
  for (;;) {
    int ready = 0;
    {
      const std::lock_guard<std::mutex> lock(sampling);
      ready = realPoll()(fds, count, 0);
      if (fired.load() && !reported.exchange(true)) judge(fds, count);
    }
    if (ready != 0 || timeout == 0 || reported.load()) return ready;
    if (timeout > 0 && seconds() >= deadline) return 0;
    pause(2);
  }
}

// A round trip: every request made on the connection before it has been handled.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  const xcb_atom_t found = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return found;
}

xcb_keycode_t keycode(xcb_connection_t* c, std::uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int first = setup->min_keycode;
  const int count = setup->max_keycode - first + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
  if (map == nullptr) return 0;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t found = 0;
  for (int i = 0; i < count * map->keysyms_per_keycode && found == 0; ++i) {
    if (syms[i] == keysym) found = static_cast<xcb_keycode_t>(first + i / map->keysyms_per_keycode);
  }
  std::free(map);
  return found;
}

// A window manager handles what it was sent in order: once it has answered a request for
// frame extents sent after the keys, it has acted on them, and its close is on its way.
bool waitForManager(xcb_connection_t* c, const xcb_screen_t* screen) {
  const xcb_window_t probe = xcb_generate_id(c);
  const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = probe;
  message.type = atom(c, "_NET_REQUEST_FRAME_EXTENTS");
  xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                 reinterpret_cast<const char*>(&message));
  xcb_flush(c);
  const double deadline = seconds() + 60;
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  while (seconds() < deadline && xcb_connection_has_error(c) == 0) {
    while (xcb_generic_event_t* event = realPollForEvent()(c)) {
      const bool answered = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                            reinterpret_cast<xcb_property_notify_event_t*>(event)->window == probe;
      std::free(event);
      if (answered) return true;
    }
    realPoll()(&fd, 1, 100);
  }
  return false;
}

// On the loader thread, with the samples held: the close, and only once it has reached
// the program's connection.
bool closeThroughX() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  bool ok = true;
  deleteWindow = atom(c, "WM_DELETE_WINDOW");
  if (mode().close == Close::Delete) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = clicked.load();
    message.type = atom(c, "WM_PROTOCOLS");
    message.data.data32[0] = deleteWindow.load();
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, message.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
  } else {
    const xcb_keycode_t alt = keycode(c, 0xffe9);  // Alt_L
    f4 = keycode(c, 0xffc1);  // F4
    ok = alt != 0 && f4.load() != 0;
    constexpr std::uint8_t Press = XCB_KEY_PRESS;
    constexpr std::uint8_t Release = XCB_KEY_RELEASE;
    for (const auto& [type, key] :
         {std::pair{Press, alt}, std::pair{Press, f4.load()}, std::pair{Release, f4.load()}, std::pair{Release, alt}}) {
      if (ok) xcb_test_fake_input(c, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom(c, "WM_S0")), nullptr);
    const bool managed = owner != nullptr && owner->owner != XCB_NONE;
    std::free(owner);
    if (ok && managed) ok = waitForManager(c, screen);
  }
  // The server writes what a request made for other clients before it reads this
  // connection's next request: after two round trips the close is on the program's socket.
  sync(c);
  sync(c);
  ok = ok && xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

int wrappedPoll(pollfd* fds, nfds_t count, int timeout) {
  if (mode().close == Close::None || !mainThread()) return realPoll()(fds, count, timeout);
  // The next turn has begun.
  judging = false;
  if (reported.load()) return realPoll()(fds, count, timeout);
  for (nfds_t i = 0; i < count; ++i) {
    if (loadFd.load() < 0 && kindOf(fds[i].fd) == Kind::Event) loadFd = fds[i].fd;
  }
  const bool loading = [&] {
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd >= 0 && fds[i].fd == loadFd.load()) return true;
    }
    return false;
  }();
  return loading ? sampled(fds, count, timeout) : realPoll()(fds, count, timeout);
}

// A click made later than the load would find the library there: the load waits for it.
bool waitForClick() {
  const double deadline = seconds() + 120;
  while (clicked.load() == 0 && seconds() < deadline) pause(2);
  if (clicked.load() != 0) return true;
  report("apart: no click came while the library loaded");
  return false;
}

bool makeClose() {
  // At the process, not this thread: the main thread's signal descriptor reads it.
  if (mode().close == Close::Signal) return kill(getpid(), mode().signal) == 0;
  if (closeThroughX()) return true;
  report("apart: the close could not be made");
  return false;
}

// Each event the program takes from its connection, by either way it has.
xcb_generic_event_t* seen(xcb_generic_event_t* event) {
  if (event == nullptr || mode().close == Close::None || !mainThread()) return event;
  if (clicked.load() == 0 && (event->response_type & 0x7f) == XCB_BUTTON_RELEASE) {
    clicked = reinterpret_cast<xcb_button_release_event_t*>(event)->event;
  }
  if (judging.load() && isClose(*event)) {
    report("together");
    judging = false;
  }
  return event;
}

}  // namespace

// glibc declares it with reserved names, which no definition here may take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
  return wrappedPoll(fds, count, timeout);
}

// glibc declares it with reserved names, which no definition here may take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) ssize_t write(int fd, const void* data, std::size_t size) {
  if (fired.load() || size != sizeof(std::uint64_t) || fd < 0 || fd != loadFd.load() || mainThread()) {
    return realWrite()(fd, data, size);
  }
  bool made = waitForClick();
  const std::lock_guard<std::mutex> lock(sampling);
  made = made && makeClose();
  const ssize_t written = realWrite()(fd, data, size);
  if (!made) reported = true;
  fired = true;
  return written;
}

extern "C" __attribute__((visibility("default"))) xcb_generic_event_t* xcb_poll_for_event(xcb_connection_t* c) {
  return seen(realPollForEvent()(c));
}

// What a reply's wait read into xcb's queue comes out here.
extern "C" __attribute__((visibility("default"))) xcb_generic_event_t* xcb_poll_for_queued_event(xcb_connection_t* c) {
  static const auto real = next<PollForEvent>("xcb_poll_for_queued_event");
  return seen(real(c));
}
