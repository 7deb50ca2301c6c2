// What the programs that watch an X display from outside share: the bench probe
// (bench/probe/bench_probe.cpp), the Linux e2e probe (tests/e2e/linux/xprobe.cpp), the desktops'
// probe (tests/e2e/desktops/wmprobe.cpp) and the Wine tests' watcher (tests/e2e/wine/x11_watch.cpp).
// A connection with the questions they ask of windows, the structure events they follow decoded
// into one shape, the XTest input they make, and the rectangles the opening's figures give on a screen.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quenlow::xwatch {

// CLOCK_MONOTONIC in seconds, the clock every watcher stamps its records with.
double now();

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// xcb's replies are malloc'd.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

// One structure event about a window, whichever of X's kinds it came as.
struct WindowEvent {
  enum class Kind { Other, Create, Configure, Map, Unmap, Destroy, Reparent, Property, FocusIn, FocusOut, Error };
  Kind kind = Kind::Other;
  xcb_window_t window = 0;  // the window it is about
  xcb_window_t event = 0;  // the window it was reported to: the parent, for SubstructureNotify
  xcb_window_t parent = 0;  // Create and Reparent
  Rect rect;  // Create and Configure: the outer corner, the inner size
  int border = 0;
  xcb_atom_t atom = 0;  // Property
  bool new_value = false;  // Property: set rather than deleted
  bool focus_moved = false;  // FocusIn/FocusOut: a move of the focus itself, not a grab's nor the pointer's part
  std::uint8_t error_code = 0, major_code = 0;  // Error
  std::uint16_t minor_code = 0;
  // The last request the server had handled when it made the event.
  std::uint32_t sequence = 0;
};

WindowEvent decode(const xcb_generic_event_t& event);

class Connection {
 public:
  // The display that DISPLAY names; nullopt-like failure is reported by ok().
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return c_ != nullptr && xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return screen_->root; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }
  int fd() const { return xcb_get_file_descriptor(c_); }

  void flush() const { xcb_flush(c_); }
  // A round trip: every request made before it has been handled when it returns.
  void sync() const;
  void select(xcb_window_t window, std::uint32_t mask) const;
  // The next event xcb has read, without blocking.
  std::optional<WindowEvent> poll() const;

  xcb_atom_t atom(const char* name) const;
  std::string name(xcb_window_t window) const;  // WM_NAME
  std::vector<xcb_window_t> children(xcb_window_t parent) const;
  bool viewable(xcb_window_t window) const;
  std::optional<Rect> geometry(xcb_window_t window) const;  // relative to its parent, as X keeps it
  std::optional<Rect> root_rect(xcb_window_t window) const;  // on the root window
  xcb_window_t focus() const;
  // The bit shifts of red, green and blue in the root visual's pixels.
  void colour_shifts(int& red, int& green, int& blue) const;

  // Input as a person makes it, through XTest.
  bool has_xtest() const;
  void move_pointer(int x, int y) const;
  void button(int number, bool press) const;
  void key(std::uint32_t keysym, bool press) const;

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// The window's rectangle after each step of the opening (index 0 is step 1) on a screen of this
// size: twips from the centre, each edge rounded to the nearest pixel, halves upwards.
std::vector<Rect> opening_steps(int screen_width, int screen_height, int twips_per_pixel);

}  // namespace quenlow::xwatch
