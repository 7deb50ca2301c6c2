// Preloaded into the program: the process stops itself (SIGSTOP) as Qt first asks the X
// server for a shared-memory segment, which it does for the image of the first box it
// draws, so that a test can take the display away while that request is under way.
#include <dlfcn.h>
#include <signal.h>

#include <cstdint>
#include <cstdlib>

// From xcb/shm.h, whose development package the program does not need.
struct xcb_connection_t;
struct xcb_shm_create_segment_cookie_t {
  unsigned int sequence;
};

extern "C" __attribute__((visibility("default"))) xcb_shm_create_segment_cookie_t xcb_shm_create_segment(
    xcb_connection_t* c, std::uint32_t shmseg, std::uint32_t size, std::uint8_t read_only) {
  using Create = xcb_shm_create_segment_cookie_t (*)(xcb_connection_t*, std::uint32_t, std::uint32_t, std::uint8_t);
  // The library comes with Qt's xcb plugin, loaded locally: not next in the global scope.
  static void* const library = dlopen("libxcb-shm.so.0", RTLD_LAZY | RTLD_NOLOAD);
  static const auto next =
      reinterpret_cast<Create>(library != nullptr ? dlsym(library, "xcb_shm_create_segment") : nullptr);
  if (next == nullptr) std::abort();
  static bool stopped = false;
  if (!stopped) {
    stopped = true;
    raise(SIGSTOP);
  }
  return next(c, shmseg, size, read_only);
}
