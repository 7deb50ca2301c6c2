// Preloaded into the program: the process stops itself (SIGSTOP) once it has asked for
// its window to be at least QUENLOW_STOP_AT_WIDTH pixels wide, with that request sent,
// so that a test finds the opening under way, at a size it knows, however slow the
// machine is, and lets the program go on when it is done.
//
// With QUENLOW_STOP_AT_BOX set, the opening then waits for a box: the main thread's
// polls leave the opening's timer out until the program maps another window than its
// own, and with that map sent the process stops itself again. So a box the test asks
// for shows while the opening is still under way, however long Qt takes to start.
#undef _FORTIFY_SOURCE  // This library defines poll() itself, which the fortified headers define inline.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

enum Stage { Growing, WaitingForBox, Done };

std::atomic<int> stage{Growing};
std::atomic<xcb_window_t> own{0};
std::atomic<int> timerFd{-1};

template <class Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long stopWidth() {
  static const long width = [] {
    const char* value = std::getenv("QUENLOW_STOP_AT_WIDTH");
    return value != nullptr ? std::strtol(value, nullptr, 10) : -1;
  }();
  return width;
}

void stopHere(xcb_connection_t* c) {
  xcb_flush(c);
  raise(SIGSTOP);
}

// The width among a configure request's values, which come in the order of their bits.
long widthOf(std::uint16_t mask, const void* values) {
  if ((mask & XCB_CONFIG_WINDOW_WIDTH) == 0) return -1;
  const auto* value = static_cast<const std::uint32_t*>(values);
  if ((mask & XCB_CONFIG_WINDOW_X) != 0) ++value;
  if ((mask & XCB_CONFIG_WINDOW_Y) != 0) ++value;
  return static_cast<long>(*value);
}

bool isTimer(int fd) {
  char path[32];
  char link[32] = {};
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  const ssize_t size = readlink(path, link, sizeof link - 1);
  return size > 0 && std::string_view(link, static_cast<std::size_t>(size)) == "anon_inode:[timerfd]";
}

// The opening's timer is the first timer the main thread waits on (the backend's table
// puts it before the settling timer); while a box is awaited it is left out.
template <class Wait>
int withoutTimer(pollfd* fds, nfds_t count, Wait wait) {
  if (gettid() != getpid() || stopWidth() < 0) return wait();
  for (nfds_t i = 0; i < count && timerFd.load() < 0; ++i) {
    if (fds[i].fd >= 0 && isTimer(fds[i].fd)) timerFd = fds[i].fd;
  }
  if (stage.load() != WaitingForBox) return wait();
  nfds_t left = count;
  for (nfds_t i = 0; i < count; ++i) {
    if (fds[i].fd == timerFd.load()) left = i;
  }
  if (left == count) return wait();
  // A negative descriptor is passed over, and its revents left 0.
  fds[left].fd = -1;
  const int ready = wait();
  fds[left].fd = timerFd.load();
  return ready;
}

}  // namespace

// Named as xcb's own declaration names them.
extern "C" __attribute__((visibility("default"))) xcb_void_cookie_t xcb_configure_window(xcb_connection_t* c,
                                                                                         xcb_window_t window,
                                                                                         std::uint16_t value_mask,
                                                                                         const void* value_list) {
  using Configure = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t, std::uint16_t, const void*);
  static const auto real = next<Configure>("xcb_configure_window");
  const xcb_void_cookie_t cookie = real(c, window, value_mask, value_list);
  if (stopWidth() >= 0 && stage.load() == Growing && widthOf(value_mask, value_list) >= stopWidth()) {
    stage = std::getenv("QUENLOW_STOP_AT_BOX") != nullptr ? WaitingForBox : Done;
    stopHere(c);
  }
  return cookie;
}

extern "C" __attribute__((visibility("default"))) xcb_void_cookie_t xcb_map_window(xcb_connection_t* c,
                                                                                   xcb_window_t window) {
  using Map = xcb_void_cookie_t (*)(xcb_connection_t*, xcb_window_t);
  static const auto real = next<Map>("xcb_map_window");
  const xcb_void_cookie_t cookie = real(c, window);
  // The program's own window is the first it maps.
  xcb_window_t none = 0;
  if (!own.compare_exchange_strong(none, window) && window != own.load() && stage.load() == WaitingForBox) {
    stage = Done;
    stopHere(c);
  }
  return cookie;
}

// glibc declares it with reserved names, which no definition here may take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int poll(pollfd* fds, nfds_t count, int timeout) {
  using Poll = int (*)(pollfd*, nfds_t, int);
  static const auto real = next<Poll>("poll");
  return withoutTimer(fds, count, [&] { return real(fds, count, timeout); });
}

// glibc declares it with reserved names, which no definition here may take.
// NOLINTNEXTLINE(readability-inconsistent-declaration-parameter-name)
extern "C" __attribute__((visibility("default"))) int ppoll(pollfd* fds, nfds_t count, const timespec* timeout,
                                                            const sigset_t* mask) {
  using Poll = int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*);
  static const auto real = next<Poll>("ppoll");
  return withoutTimer(fds, count, [&] { return real(fds, count, timeout, mask); });
}
