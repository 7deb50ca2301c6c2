// Preloaded into the program: the process stops itself (SIGSTOP) at one step of Qt's
// connection to the display, so that a test can take the display away at that moment
// exactly and let the program go on. QUENLOW_STOP_AT_CONNECT names the step:
// - "before": before Qt's Xlib Display opens;
// - "connected": inside that opening, once Xlib has connected, before its own first
//   requests (Qt has not yet put its I/O error handler in place);
// - "after": once the Display has opened, before Qt's first request;
// - "broken": once it has opened, with Qt's connection shut down, as a server that goes
//   away may close it before the program's own;
// - "refused": in place of the opening, which fails, as with a server that goes away.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

bool at(const char* step) {
  const char* named = std::getenv("QUENLOW_STOP_AT_CONNECT");
  return named != nullptr && std::strcmp(named, step) == 0;
}

// Xlib comes with the boxes library, loaded locally: not next in the global scope.
template <typename Function>
Function real(const char* library, const char* name) {
  void* const handle = dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
  const auto function = reinterpret_cast<Function>(handle != nullptr ? dlsym(handle, name) : nullptr);
  if (function == nullptr) std::abort();
  return function;
}

// Xlib's XOpenDisplay is under way on this thread; the program's own xcb connection is
// made outside it.
thread_local bool opening = false;
// xcb_connect() calls xcb_connect_to_display_with_auth_info(), which comes here too.
thread_local int connecting = 0;

void connected() {
  if (opening && connecting == 0 && at("connected")) raise(SIGSTOP);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) xcb_connection_t* xcb_connect(const char* displayname, int* screenp) {
  using Connect = xcb_connection_t* (*)(const char*, int*);
  static const auto next = real<Connect>("libxcb.so.1", "xcb_connect");
  ++connecting;
  xcb_connection_t* connection = next(displayname, screenp);
  --connecting;
  connected();
  return connection;
}

extern "C" __attribute__((visibility("default"))) xcb_connection_t* xcb_connect_to_display_with_auth_info(
    const char* display, xcb_auth_info_t* auth, int* screen) {
  using Connect = xcb_connection_t* (*)(const char*, xcb_auth_info_t*, int*);
  static const auto next = real<Connect>("libxcb.so.1", "xcb_connect_to_display_with_auth_info");
  ++connecting;
  xcb_connection_t* connection = next(display, auth, screen);
  --connecting;
  connected();
  return connection;
}

extern "C" __attribute__((visibility("default"))) Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  static const auto next = real<Open>("libX11.so.6", "XOpenDisplay");
  if (at("before")) raise(SIGSTOP);
  if (at("refused")) {
    raise(SIGSTOP);
    return nullptr;
  }
  opening = true;
  Display* display = next(name);
  opening = false;
  if (display != nullptr && at("broken")) shutdown(ConnectionNumber(display), SHUT_RDWR);
  if (at("after") || at("broken")) raise(SIGSTOP);
  return display;
}
