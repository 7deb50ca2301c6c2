// quenlow_xprobe: what the end-to-end tests need of an X display that the command-line tools
// do not give.
//
//   quenlow_xprobe watch --name NAME --picture RGB --size WxH --background R,G,B --out FILE
//                        [--grabs DIR] [--timeout SECONDS]
//       Waits for a top-level window called NAME and, at each change of its geometry or map
//       state, takes a snapshot with the server grabbed (so that nothing moves meanwhile): its
//       root geometry, its map state, the window manager's frame around it, and the screen inside
//       its rectangle compared pixel by pixel with what must show there (the raw RGB picture at
//       the top-left corner, the background colour beyond it; "unreadable" where the root window
//       gives no pixels, as a rootless XWayland's). One JSON object a line, flushed
//       at once. Prints "ready" on stdout once it is watching; ends when the window is destroyed.
//       Snapshots with wrong pixels are written to DIR as PPM files.
//   quenlow_xprobe maps --out FILE [--timeout SECONDS]
//       Records every window that is mapped from now on, at any depth a window manager puts it,
//       with its WM_NAME then ({"event": "map", "window": ID, "name": NAME}), and every one
//       destroyed ({"event": "destroy", "window": ID}): X reports them in the order they
//       happened, so once a window's destruction is written, every map before it is too. Prints
//       "ready" once it is watching; ends when killed or at the timeout.
//   quenlow_xprobe set-resources TEXT
//       Sets the root window's RESOURCE_MANAGER property (Xft.dpi, say), as xrdb would.
//   quenlow_xprobe close NAME
//       Asks the mapped window called NAME to close, with WM_DELETE_WINDOW, as a window manager does.
#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "xwatch.hpp"

namespace {

using quenlow::xwatch::Connection;
using quenlow::xwatch::now;
using quenlow::xwatch::owned;
using quenlow::xwatch::Rect;
using Kind = quenlow::xwatch::WindowEvent::Kind;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "quenlow_xprobe: %s\n", message.c_str());
  std::exit(2);
}

// The display that DISPLAY names, or the end of the probe.
struct Display : Connection {
  Display() {
    if (!ok()) fail("cannot open the display named by DISPLAY");
  }
};

struct Expected {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint8_t background[3] = {0, 0, 0};
};

// A channel further off than this counts as another colour. The picture is decoded by another
// JPEG decoder here than in the program; they agree to within a step or two.
constexpr int Tolerance = 12;

struct Snapshot {
  bool viewable = false;
  Rect rect;
  std::optional<Rect> frame;
  long checked = 0;
  long wrong = 0;
  long wrongBackground = 0;
  bool unreadable = false;
};

// Says the watch is ready, then hands each event to `handle` until it says the watch is over
// (0), the connection breaks (3) or the time runs out (4).
template <class Handle>
int watchEvents(Display& d, double timeout, Handle handle) {
  d.flush();
  std::printf("ready\n");
  std::fflush(stdout);
  const double deadline = now() + timeout;
  pollfd fd{d.fd(), POLLIN, 0};
  while (now() < deadline) {
    while (const auto event = d.poll()) {
      if (handle(*event)) return 0;
    }
    if (!d.ok()) return 3;
    poll(&fd, 1, 100);
  }
  return 4;
}

class Watcher {
 public:
  Watcher(Display& display, std::string name, Expected expected, std::FILE* out, std::string grabs)
      : d_(display), name_(std::move(name)), expected_(std::move(expected)), out_(out), grabs_(std::move(grabs)) {}

  int run(double timeout) {
    d_.select(d_.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    // A window that exists already is found as well as one made later.
    for (const xcb_window_t child : d_.children(d_.root())) consider(child);
    const int status = watchEvents(d_, timeout, [this](const auto& event) { return handle(event); });
    if (status == 4) record("timeout");
    return status;
  }

 private:
  void consider(xcb_window_t window) {
    if (target_ != 0) return;
    // Selected before the name is read, so that a name set in between comes as an event.
    d_.select(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE);
    if (d_.name(window) == name_) {
      target_ = window;
      record("found");
    }
  }

  // True when the watch is over.
  bool handle(const quenlow::xwatch::WindowEvent& e) {
    const bool ours = target_ != 0 && e.window == target_;
    switch (e.kind) {
      case Kind::Create:
        if (e.parent == d_.root()) consider(e.window);
        break;
      case Kind::Property:
        if (target_ == 0 && e.atom == XCB_ATOM_WM_NAME) consider(e.window);
        break;
      case Kind::Reparent:
        if (ours && e.parent != d_.root()) {
          frame_ = e.parent;
          d_.select(frame_, XCB_EVENT_MASK_STRUCTURE_NOTIFY);
          record("reparent");
        }
        break;
      case Kind::Configure:
        if (ours || (target_ != 0 && frame_ != 0 && e.window == frame_)) record("configure");
        break;
      case Kind::Map:
        if (target_ != 0 && (e.window == target_ || e.window == frame_)) record("map");
        break;
      case Kind::Unmap:
        if (ours) record("unmap");
        break;
      case Kind::Destroy:
        if (ours) {
          std::fprintf(out_, "{\"t\": %.6f, \"event\": \"destroy\"}\n", now());
          std::fflush(out_);
          return true;
        }
        break;
      default: break;
    }
    return false;
  }

  Snapshot take() {
    Snapshot s;
    xcb_grab_server(d_.get());
    s.viewable = d_.viewable(target_);
    if (const auto rect = d_.root_rect(target_)) s.rect = *rect;
    if (frame_ != 0) s.frame = d_.root_rect(frame_);
    if (s.viewable) compare(s);
    xcb_ungrab_server(d_.get());
    d_.flush();
    return s;
  }

  void compare(Snapshot& s) {
    const int x0 = std::max(0, s.rect.x);
    const int y0 = std::max(0, s.rect.y);
    const int x1 = std::min(d_.width(), s.rect.x + s.rect.w);
    const int y1 = std::min(d_.height(), s.rect.y + s.rect.h);
    if (x1 <= x0 || y1 <= y0) return;
    const auto image = owned(
        xcb_get_image_reply(d_.get(),
                            xcb_get_image(d_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, d_.root(), static_cast<std::int16_t>(x0),
                                          static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
                                          static_cast<std::uint16_t>(y1 - y0), ~0u),
                            nullptr));
    // A rootless XWayland's root window has no pixels to give: the geometry is still worth having.
    if (!image) {
      s.unreadable = true;
      return;
    }
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const int width = x1 - x0;
    const int height = y1 - y0;
    const int stride = xcb_get_image_data_length(image.get()) / height;
    if (stride < width * 4 || xcb_get_setup(d_.get())->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
      fail("this probe reads only 32-bit LSB-first screens, as Xvfb's 24-bit one is");
    }
    std::vector<std::uint8_t> ppm;
    const bool keep = !grabs_.empty() && saved_ < 20;
    if (keep) ppm.reserve(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const std::uint8_t* p = data + static_cast<std::ptrdiff_t>(y) * stride + static_cast<std::ptrdiff_t>(x) * 4;
        const std::uint8_t got[3] = {p[2], p[1], p[0]};
        const int px = x0 + x - s.rect.x;
        const int py = y0 + y - s.rect.y;
        const bool inPicture = px < expected_.width && py < expected_.height;
        const std::uint8_t* want = inPicture ? &expected_.rgb[(static_cast<std::size_t>(py) * expected_.width + px) * 3]
                                             : expected_.background;
        bool same = true;
        for (int i = 0; i < 3; ++i) same = same && std::abs(got[i] - want[i]) <= Tolerance;
        ++s.checked;
        if (!same) {
          ++s.wrong;
          bool background = true;
          for (int i = 0; i < 3; ++i) {
            background = background && std::abs(got[i] - expected_.background[i]) <= Tolerance;
          }
          if (background) ++s.wrongBackground;
        }
        if (keep) ppm.insert(ppm.end(), got, got + 3);
      }
    }
    if (keep && s.wrong > 0) {
      const std::string path = grabs_ + "/wrong-" + std::to_string(saved_++) + ".ppm";
      std::ofstream file(path, std::ios::binary);
      file << "P6\n" << width << " " << height << "\n255\n";
      file.write(reinterpret_cast<const char*>(ppm.data()), static_cast<std::streamsize>(ppm.size()));
    }
  }

  void record(const char* what) {
    if (target_ == 0) {
      std::fprintf(out_, "{\"t\": %.6f, \"event\": \"%s\"}\n", now(), what);
    } else {
      const Snapshot s = take();
      std::fprintf(out_,
                   "{\"t\": %.6f, \"event\": \"%s\", \"viewable\": %s, \"x\": %d, \"y\": %d, \"w\": %d, \"h\": %d, "
                   "\"checked\": %ld, \"wrong\": %ld, \"wrong_background\": %ld",
                   now(), what, s.viewable ? "true" : "false", s.rect.x, s.rect.y, s.rect.w, s.rect.h, s.checked,
                   s.wrong, s.wrongBackground);
      if (s.frame) std::fprintf(out_, ", \"frame\": [%d, %d, %d, %d]", s.frame->x, s.frame->y, s.frame->w, s.frame->h);
      if (s.unreadable) std::fprintf(out_, ", \"unreadable\": true");
      std::fprintf(out_, "}\n");
    }
    std::fflush(out_);
  }

  Display& d_;
  std::string name_;
  Expected expected_;
  std::FILE* out_;
  std::string grabs_;
  xcb_window_t target_ = 0;
  xcb_window_t frame_ = 0;
  int saved_ = 0;
};

int watch(int argc, char** argv) {
  std::string name, picture, out, grabs;
  int width = 0, height = 0;
  unsigned r = 0, g = 0, b = 0;
  double timeout = 120;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const char* value = argv[i + 1];
    if (key == "--name") name = value;
    else if (key == "--picture") picture = value;
    else if (key == "--out") out = value;
    else if (key == "--grabs") grabs = value;
    else if (key == "--timeout") timeout = std::atof(value);
    else if (key == "--size") std::sscanf(value, "%dx%d", &width, &height);
    else if (key == "--background") std::sscanf(value, "%u,%u,%u", &r, &g, &b);
    else fail("unknown option " + key);
  }
  if (name.empty() || picture.empty() || out.empty() || width <= 0 || height <= 0)
    fail("watch needs --name, --picture, --size and --out");
  Expected expected;
  expected.width = width;
  expected.height = height;
  expected.background[0] = static_cast<std::uint8_t>(r);
  expected.background[1] = static_cast<std::uint8_t>(g);
  expected.background[2] = static_cast<std::uint8_t>(b);
  std::ifstream file(picture, std::ios::binary);
  expected.rgb.assign(std::istreambuf_iterator<char>(file), {});
  if (expected.rgb.size() != static_cast<std::size_t>(width) * height * 3)
    fail("the picture is not " + std::to_string(width) + "x" + std::to_string(height) + " raw RGB");
  std::FILE* output = std::fopen(out.c_str(), "w");
  if (output == nullptr) fail("cannot write " + out);
  Display display;
  Watcher watcher(display, name, std::move(expected), output, grabs);
  const int status = watcher.run(timeout);
  std::fclose(output);
  return status;
}

// Every window made is followed from its creation: its own map and destruction are reported
// to whoever selected its structure, wherever it is reparented to.
class MapWatcher {
 public:
  MapWatcher(Display& display, std::FILE* out) : d_(display), out_(out) {}

  int run(double timeout) {
    follow(d_.root());
    for (const xcb_window_t child : d_.children(d_.root())) follow(child);
    return watchEvents(d_, timeout, [this](const auto& event) {
      handle(event);
      return false;
    });
  }

 private:
  void follow(xcb_window_t window) {
    // Selected before the state is read, so that a map in between comes as an event.
    d_.select(window, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
    if (window != d_.root() && d_.viewable(window)) mapped(window);
  }

  void mapped(xcb_window_t window) {
    std::fprintf(out_, "{\"t\": %.6f, \"event\": \"map\", \"window\": %u, \"name\": \"%s\"}\n", now(), window,
                 escaped(d_.name(window)).c_str());
    std::fflush(out_);
  }

  static std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      if (static_cast<unsigned char>(c) >= 0x20) out += c;
    }
    return out;
  }

  void handle(const quenlow::xwatch::WindowEvent& e) {
    switch (e.kind) {
      case Kind::Create: follow(e.window); break;
      // Reported twice, to the window and to its parent: written once.
      case Kind::Map:
        if (e.event == e.window) mapped(e.window);
        break;
      case Kind::Destroy:
        if (e.event == e.window) {
          std::fprintf(out_, "{\"t\": %.6f, \"event\": \"destroy\", \"window\": %u}\n", now(), e.window);
          std::fflush(out_);
        }
        break;
      default: break;
    }
  }

  Display& d_;
  std::FILE* out_;
};

int maps(int argc, char** argv) {
  std::string out;
  double timeout = 600;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--out") out = argv[i + 1];
    else if (key == "--timeout") timeout = std::atof(argv[i + 1]);
    else fail("unknown option " + key);
  }
  if (out.empty()) fail("maps needs --out");
  std::FILE* output = std::fopen(out.c_str(), "w");
  if (output == nullptr) fail("cannot write " + out);
  Display display;
  MapWatcher watcher(display, output);
  const int status = watcher.run(timeout);
  std::fclose(output);
  return status;
}

int setResources(std::string text) {
  // Each resource ends with a line break, as xrdb writes them; readers rely on it.
  if (text.empty() || text.back() != '\n') text += '\n';
  Display d;
  xcb_change_property(d.get(), XCB_PROP_MODE_REPLACE, d.root(), XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
  // A round trip, so that the property is there when this command returns.
  d.sync();
  return 0;
}

int closeWindow(const std::string& name) {
  Display d;
  const xcb_atom_t protocols = d.atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = d.atom("WM_DELETE_WINDOW");
  // Under a window manager the program's window is a child of its frame.
  std::vector<xcb_window_t> level = d.children(d.root());
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (const xcb_window_t window : level) {
      if (!d.viewable(window)) continue;
      if (d.name(window) != name) {
        const std::vector<xcb_window_t> children = d.children(window);
        next.insert(next.end(), children.begin(), children.end());
        continue;
      }
      xcb_client_message_event_t message{};
      message.response_type = XCB_CLIENT_MESSAGE;
      message.format = 32;
      message.window = window;
      message.type = protocols;
      message.data.data32[0] = deleteWindow;
      message.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(d.get(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      d.sync();
      return 0;
    }
    level = std::move(next);
  }
  fail("no mapped window called " + name);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "watch") return watch(argc, argv);
  if (command == "maps") return maps(argc, argv);
  if (command == "set-resources" && argc == 3) return setResources(argv[2]);
  if (command == "close" && argc == 3) return closeWindow(argv[2]);
  std::fprintf(stderr, "usage: quenlow_xprobe watch ... | maps ... | set-resources TEXT | close NAME\n");
  return 2;
}
