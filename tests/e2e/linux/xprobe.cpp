// quenlow_xprobe: what the end-to-end tests need of an X display that the command-line tools
// do not give.
//
//   quenlow_xprobe watch --name NAME --picture RGB --size WxH --background R,G,B --out FILE
//                        [--grabs DIR] [--timeout SECONDS]
//       Waits for a top-level window called NAME and, at each change of its geometry or map
//       state, takes a snapshot with the server grabbed (so that nothing moves meanwhile): its
//       root geometry, its map state, the window manager's frame around it, and the screen inside
//       its rectangle compared pixel by pixel with what must show there (the raw RGB picture at
//       the top-left corner, the background colour beyond it). One JSON object a line, flushed
//       at once. Prints "ready" on stdout once it is watching; ends when the window is destroyed.
//       Snapshots with wrong pixels are written to DIR as PPM files.
//   quenlow_xprobe set-resources TEXT
//       Sets the root window's RESOURCE_MANAGER property (Xft.dpi, say), as xrdb would.
//   quenlow_xprobe close NAME
//       Asks the mapped window called NAME to close, with WM_DELETE_WINDOW, as a window manager does.
#include <poll.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> owned(T* reply) {
  return Reply<T>(reply, &std::free);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "quenlow_xprobe: %s\n", message.c_str());
  std::exit(2);
}

double now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Display {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;

  Display() {
    int number = 0;
    c = xcb_connect(nullptr, &number);
    if (xcb_connection_has_error(c)) fail("cannot open the display named by DISPLAY");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number; ++i) xcb_screen_next(&it);
    screen = it.data;
  }
  ~Display() { xcb_disconnect(c); }

  xcb_atom_t atom(const char* name) const {
    const auto reply = owned(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }

  std::string name(xcb_window_t window) const {
    static_cast<void>(this);
    const auto reply = owned(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  }

  std::vector<xcb_window_t> children(xcb_window_t parent) const {
    const auto reply = owned(xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr));
    if (!reply) return {};
    const xcb_window_t* begin = xcb_query_tree_children(reply.get());
    return std::vector<xcb_window_t>(begin, begin + xcb_query_tree_children_length(reply.get()));
  }
};

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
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
};

class Watcher {
 public:
  Watcher(Display& display, std::string name, Expected expected, std::FILE* out, std::string grabs)
      : d_(display), name_(std::move(name)), expected_(std::move(expected)), out_(out), grabs_(std::move(grabs)) {}

  int run(double timeout) {
    const std::uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(d_.c, d_.screen->root, XCB_CW_EVENT_MASK, &rootMask);
    // A window that exists already is found as well as one made later.
    for (const xcb_window_t child : d_.children(d_.screen->root)) consider(child);
    xcb_flush(d_.c);
    std::printf("ready\n");
    std::fflush(stdout);

    const double deadline = now() + timeout;
    pollfd fd{xcb_get_file_descriptor(d_.c), POLLIN, 0};
    while (now() < deadline) {
      while (xcb_generic_event_t* raw = xcb_poll_for_event(d_.c)) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
        if (handle(*event)) return 0;
      }
      if (xcb_connection_has_error(d_.c)) return 3;
      poll(&fd, 1, 100);
    }
    record("timeout");
    return 4;
  }

 private:
  void consider(xcb_window_t window) {
    if (target_ != 0) return;
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Selected before the name is read, so that a name set in between comes as an event.
    xcb_change_window_attributes(d_.c, window, XCB_CW_EVENT_MASK, &mask);
    if (d_.name(window) == name_) {
      target_ = window;
      record("found");
    }
  }

  // True when the watch is over.
  bool handle(const xcb_generic_event_t& event) {
    switch (event.response_type & 0x7f) {
      case XCB_CREATE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_create_notify_event_t&>(event);
        if (e.parent == d_.screen->root) consider(e.window);
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (target_ == 0 && e.atom == XCB_ATOM_WM_NAME) consider(e.window);
        break;
      }
      case XCB_REPARENT_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        if (e.window == target_ && e.parent != d_.screen->root) {
          frame_ = e.parent;
          const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
          xcb_change_window_attributes(d_.c, frame_, XCB_CW_EVENT_MASK, &mask);
          record("reparent");
        }
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
        if (target_ != 0 && (e.window == target_ || (frame_ != 0 && e.window == frame_))) record("configure");
        break;
      }
      case XCB_MAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
        if (target_ != 0 && (e.window == target_ || e.window == frame_)) record("map");
        break;
      }
      case XCB_UNMAP_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(event);
        if (target_ != 0 && e.window == target_) record("unmap");
        break;
      }
      case XCB_DESTROY_NOTIFY: {
        const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
        if (target_ != 0 && e.window == target_) {
          std::fprintf(out_, "{\"t\": %.6f, \"event\": \"destroy\"}\n", now());
          std::fflush(out_);
          return true;
        }
        break;
      }
      default: break;
    }
    return false;
  }

  std::optional<Rect> rootRect(xcb_window_t window) const {
    const auto geometry = owned(xcb_get_geometry_reply(d_.c, xcb_get_geometry(d_.c, window), nullptr));
    const auto at = owned(
        xcb_translate_coordinates_reply(d_.c, xcb_translate_coordinates(d_.c, window, d_.screen->root, 0, 0), nullptr));
    if (!geometry || !at) return std::nullopt;
    return Rect{at->dst_x, at->dst_y, geometry->width, geometry->height};
  }

  Snapshot take() {
    Snapshot s;
    xcb_grab_server(d_.c);
    const auto attributes =
        owned(xcb_get_window_attributes_reply(d_.c, xcb_get_window_attributes(d_.c, target_), nullptr));
    s.viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    if (const auto rect = rootRect(target_)) s.rect = *rect;
    if (frame_ != 0) s.frame = rootRect(frame_);
    if (s.viewable) compare(s);
    xcb_ungrab_server(d_.c);
    xcb_flush(d_.c);
    return s;
  }

  void compare(Snapshot& s) {
    const int x0 = std::max(0, s.rect.x);
    const int y0 = std::max(0, s.rect.y);
    const int x1 = std::min<int>(d_.screen->width_in_pixels, s.rect.x + s.rect.w);
    const int y1 = std::min<int>(d_.screen->height_in_pixels, s.rect.y + s.rect.h);
    if (x1 <= x0 || y1 <= y0) return;
    const auto image = owned(xcb_get_image_reply(
        d_.c,
        xcb_get_image(d_.c, XCB_IMAGE_FORMAT_Z_PIXMAP, d_.screen->root, static_cast<std::int16_t>(x0),
                      static_cast<std::int16_t>(y0), static_cast<std::uint16_t>(x1 - x0),
                      static_cast<std::uint16_t>(y1 - y0), ~0u),
        nullptr));
    if (!image) fail("cannot read the screen");
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const int width = x1 - x0;
    const int height = y1 - y0;
    const int stride = xcb_get_image_data_length(image.get()) / height;
    if (stride < width * 4 || xcb_get_setup(d_.c)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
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

int setResources(std::string text) {
  // Each resource ends with a line break, as xrdb writes them; readers rely on it.
  if (text.empty() || text.back() != '\n') text += '\n';
  Display d;
  xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, d.screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(text.size()), text.data());
  // A round trip, so that the property is there when this command returns.
  std::free(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr));
  return 0;
}

int closeWindow(const std::string& name) {
  Display d;
  const xcb_atom_t protocols = d.atom("WM_PROTOCOLS");
  const xcb_atom_t deleteWindow = d.atom("WM_DELETE_WINDOW");
  // Under a window manager the program's window is a child of its frame.
  std::vector<xcb_window_t> level = d.children(d.screen->root);
  for (int depth = 0; depth < 3 && !level.empty(); ++depth) {
    std::vector<xcb_window_t> next;
    for (const xcb_window_t window : level) {
      const auto attributes =
          owned(xcb_get_window_attributes_reply(d.c, xcb_get_window_attributes(d.c, window), nullptr));
      if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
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
      xcb_send_event(d.c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
      std::free(xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr));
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
  if (command == "set-resources" && argc == 3) return setResources(argv[2]);
  if (command == "close" && argc == 3) return closeWindow(argv[2]);
  std::fprintf(stderr, "usage: quenlow_xprobe watch ... | set-resources TEXT | close NAME\n");
  return 2;
}
