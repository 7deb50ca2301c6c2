// Preloaded into the program: the process stops itself (SIGSTOP) when Qt opens its
// connection to the display, just before it or just after it as
// QUENLOW_STOP_AT_CONNECT says ("before" or "after"), so that a test can take the
// display away at that moment exactly and let the program go on.
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>

#include <cstdlib>
#include <cstring>

extern "C" __attribute__((visibility("default"))) Display* XOpenDisplay(const char* name) {
  using Open = Display* (*)(const char*);
  // Xlib came with the boxes library, loaded locally: not next in the global scope.
  static void* const xlib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  static const auto real = reinterpret_cast<Open>(xlib != nullptr ? dlsym(xlib, "XOpenDisplay") : nullptr);
  if (real == nullptr) std::abort();
  const char* when = std::getenv("QUENLOW_STOP_AT_CONNECT");
  const bool before = when != nullptr && std::strcmp(when, "before") == 0;
  const bool after = when != nullptr && std::strcmp(when, "after") == 0;
  if (before) raise(SIGSTOP);
  Display* display = real(name);
  if (after) raise(SIGSTOP);
  return display;
}
