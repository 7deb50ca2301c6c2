// quenlow_bench_probe: runs one program on an X display and measures it from outside, without changing it.
//
// It starts the program itself, so the exec time is exact; watches the root window's children with
// SubstructureNotify and takes the program's window to be the first top-level window mapped after the
// exec; reads the screen with GetImage and compares it with the picture decoded by TurboJPEG; clicks and
// types with XTest; and reads the process's costs from its CPU clock and /proc. It prints one JSON object
// on stdout, which bench/run.py gathers into its table. It assumes no window manager: the program's windows
// are children of the root. The connection, the events and the input are tests/support/xwatch's.
//
//   quenlow_bench_probe --picture JPEG --mode timing|flicker|early [--idle S] [--also-pid PID]... -- PROGRAM [ARG]...
//
// timing:  start-up, the opening's steps, its CPU, idle cost, the credits box and the exit question, the end.
// flicker: samples the screen throughout the opening and counts samples that are not the picture; GetImage
//          keeps the X server busy, so this mode's timings are not reported.
// early:   a left click in the middle of the opening: its box, the first the program makes, and the steps
//          around it; then the end.

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "opening_figures.hpp"
#include "xwatch.hpp"

namespace {

namespace xw = quenlow::xwatch;
using xw::now;
using xw::Rect;
using Kind = xw::WindowEvent::Kind;

constexpr int kSteps = quenlow::figures::ticks;
// How long the probe waits for a box, a close or an end before it calls the run failed: generous, since
// each wait ends on what it waits for, and a loaded machine may take seconds where a desktop takes
// milliseconds.
constexpr double kPatience = 30.0;
// The early click's press comes this long after the window's first map: a third of the way through the
// opening.
constexpr double kEarlyPress = 0.3;
// A pixel differs when a channel is further off than this; decoders of one JPEG agree far more closely.
constexpr int kChannelTolerance = 40;
// A sample is not the picture when more than this share of its pixels differ (one growth step's new
// strips are about 2.5% of the window).
constexpr double kBadShare = 0.001;
// The keysyms of the keys that answer a box.
constexpr std::uint32_t kReturn = 0xff0d;
constexpr std::uint32_t kEscape = 0xff1b;

struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

struct Options {
  std::string picture;
  std::string mode = "timing";
  double idle = 5.0;
  int twips_per_pixel = 15;
  std::vector<pid_t> also;
  std::vector<char*> argv;
};

struct Watch {
  Options opt;
  xw::Connection x;
  int red_shift = 16, green_shift = 8, blue_shift = 0;
  Picture pic;
  std::vector<Rect> expected;  // after step n at [n - 1]
  // Windows can vanish between an event and the probe's request on them; such errors are counted and logged.
  int x_errors = 0;

  pid_t pid = -1;
  int pidfd = -1;
  double t_exec = 0;
  // The other processes' CPU before the exec: a wineserver kept for the whole run has spent some already.
  double also_cpu_at_exec = 0;
  bool exited = false;
  int exit_status = 0;
  double t_exit = 0;

  // Geometry of every top-level window until the program's is known, so its early changes are kept.
  struct Change {
    double t;
    xcb_window_t win;
    Rect r;
  };
  std::vector<Change> early;
  std::vector<std::pair<xcb_window_t, Rect>> known;

  xcb_window_t win = 0;  // the program's window
  Rect rect;
  bool mapped = false;
  double t_map = -1;
  std::vector<Change> changes;  // the program's window only
  double step_t[kSteps + 1] = {};
  int steps_seen = 0;
  double t_last_change = -1;

  // Other top-level windows mapped after the program's (its boxes), in order, and those gone again.
  std::vector<std::pair<xcb_window_t, double>> others;
  std::set<xcb_window_t> gone;
};

// What one run measured; -1 or an empty string where it measured nothing.
struct Result {
  std::string error, ended_by;
  long samples = 0, bad_samples = 0;
  double worst = 0, t_picture = -1, cpu_opening = -1, cpu_settled = -1, idle_cpu = -1, idle_wakeups = -1;
  int idle_changes = -1, libs = -1, libs_opening = -1;
  long vmhwm = -1, rss_opening = -1;
  double t_click = -1, t_box = -1, t_press = -1, t_question = -1;
  bool box_closed = false;

  // The first failure is the one reported.
  void fail(const Watch& w, const char* what) {
    if (error.empty()) error = w.exited ? std::string(what) + " (the program exited)" : what;
  }
};

bool load_picture(const std::string& path, Picture& pic) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (jpeg.empty()) return false;
  tjhandle tj = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  bool ok = tj && tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &pic.w, &pic.h, &subsampling, &colorspace) == 0;
  if (ok) {
    pic.rgb.resize(static_cast<std::size_t>(pic.w) * pic.h * 3);
    ok = tjDecompress2(tj, jpeg.data(), jpeg.size(), pic.rgb.data(), pic.w, 0, pic.h, TJPF_RGB, 0) == 0;
  }
  if (tj) tjDestroy(tj);
  return ok;
}

void note_program_geometry(Watch& w, double t, const Rect& r) {
  w.changes.push_back({t, w.win, r});
  w.t_last_change = t;
  for (int n = 1; n <= kSteps; ++n) {
    if (w.step_t[n] == 0 && w.expected[n - 1] == r) {
      w.step_t[n] = t;
      ++w.steps_seen;
    }
  }
}

Rect* known_rect(Watch& w, xcb_window_t id) {
  for (auto& [k, r] : w.known)
    if (k == id) return &r;
  return nullptr;
}

// The state of the program's window as one GetImage saw it.
struct Seen {
  Rect rect;
  bool mapped;
};

void process(Watch& w, const xw::WindowEvent& e, double t, Seen* at_image, std::uint32_t image_sequence) {
  const bool before_image = at_image && e.sequence < image_sequence;
  if (e.kind == Kind::Error) {
    if (++w.x_errors <= 5)
      std::fprintf(stderr, "quenlow_bench_probe: X error %d on request %d.%d\n", e.error_code, e.major_code,
                   e.minor_code);
    return;
  }
  if (e.event != w.x.root()) return;
  switch (e.kind) {
    case Kind::Create:
      w.known.emplace_back(e.window, e.rect);
      if (!w.win) w.early.push_back({t, e.window, e.rect});
      break;
    case Kind::Configure: {
      if (Rect* k = known_rect(w, e.window)) {
        if (*k == e.rect) break;
        *k = e.rect;
      } else {
        w.known.emplace_back(e.window, e.rect);
      }
      if (!w.win) {
        w.early.push_back({t, e.window, e.rect});
      } else if (e.window == w.win) {
        w.rect = e.rect;
        note_program_geometry(w, t, e.rect);
        if (before_image) at_image->rect = e.rect;
      }
      break;
    }
    case Kind::Map:
      if (!w.win) {
        // The first top-level window mapped after the exec is the program's.
        w.win = e.window;
        w.mapped = true;
        w.t_map = t;
        for (const auto& c : w.early)
          if (c.win == w.win) note_program_geometry(w, c.t, c.r);
        if (Rect* k = known_rect(w, w.win)) w.rect = *k;
        w.early.clear();
        if (before_image) *at_image = {w.rect, true};
      } else if (e.window == w.win) {
        w.mapped = true;
        if (before_image) at_image->mapped = true;
      } else {
        w.others.emplace_back(e.window, t);
      }
      break;
    case Kind::Unmap:
    case Kind::Destroy:
      if (e.window == w.win) {
        w.mapped = false;
        if (before_image) at_image->mapped = false;
      } else {
        w.gone.insert(e.window);
      }
      break;
    default: break;
  }
}

void drain(Watch& w, Seen* at_image = nullptr, std::uint32_t image_sequence = 0) {
  w.x.flush();
  while (const auto e = w.x.poll()) process(w, *e, now(), at_image, image_sequence);
}

void check_exit(Watch& w) {
  if (w.exited) return;
  int status = 0;
  if (waitpid(w.pid, &status, WNOHANG) == w.pid) {
    w.exited = true;
    w.t_exit = now();
    w.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
}

// Handles events until done() holds or the deadline passes; returns done().
bool wait_until(Watch& w, double deadline, const std::function<bool()>& done) {
  for (;;) {
    drain(w);
    check_exit(w);
    if (done()) return true;
    const double left = deadline - now();
    if (left <= 0) return false;
    pollfd fds[2] = {{w.x.fd(), POLLIN, 0}, {w.pidfd, POLLIN, 0}};
    // Without a pidfd the exit is polled for every millisecond.
    const double slice = w.pidfd >= 0 ? left : std::min(left, 0.001);
    timespec ts{static_cast<time_t>(slice), static_cast<long>((slice - std::floor(slice)) * 1e9)};
    ppoll(fds, w.pidfd >= 0 ? 2 : 1, &ts, nullptr);
  }
}

void pause_for(Watch& w, double seconds) {
  wait_until(w, now() + seconds, [] { return false; });
}

struct SampleResult {
  bool valid = false;
  long area = 0, bad = 0;
  double t = 0;
};

// Compares the screen image at (x0, y0) with the picture where the window at g shows it.
void compare(const Watch& w, const std::uint8_t* data, int stride, int x0, int y0, int x1, int y1, const Rect& g,
             SampleResult& s) {
  for (int sy = std::max(y0, g.y); sy < std::min(y1, g.y + std::min(g.h, w.pic.h)); ++sy) {
    const std::uint8_t* row = data + static_cast<std::ptrdiff_t>(sy - y0) * stride;
    const std::uint8_t* pic_row = w.pic.rgb.data() + static_cast<std::size_t>(sy - g.y) * w.pic.w * 3;
    for (int sx = std::max(x0, g.x); sx < std::min(x1, g.x + std::min(g.w, w.pic.w)); ++sx) {
      std::uint32_t p = 0;
      std::memcpy(&p, row + static_cast<std::ptrdiff_t>(sx - x0) * 4, sizeof p);
      const std::uint8_t* q = pic_row + static_cast<std::size_t>(sx - g.x) * 3;
      const int dr = std::abs(static_cast<int>((p >> w.red_shift) & 0xffU) - q[0]);
      const int dg = std::abs(static_cast<int>((p >> w.green_shift) & 0xffU) - q[1]);
      const int db = std::abs(static_cast<int>((p >> w.blue_shift) & 0xffU) - q[2]);
      ++s.area;
      if (std::max({dr, dg, db}) > kChannelTolerance) ++s.bad;
    }
  }
}

// Reads the screen where the program's window shows the picture and compares the two. Events that came
// before the image's reply say where the window was when the server read the screen.
SampleResult sample(Watch& w) {
  SampleResult s;
  drain(w);
  if (!w.mapped) return s;
  Rect r = w.rect;
  r.w = std::min(r.w, w.pic.w);
  r.h = std::min(r.h, w.pic.h);
  const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
  const int x1 = std::min(r.x + r.w, w.x.width()), y1 = std::min(r.y + r.h, w.x.height());
  if (x1 <= x0 || y1 <= y0) return s;

  xcb_connection_t* c = w.x.get();
  const xcb_get_image_cookie_t cookie = xcb_get_image(
      c, XCB_IMAGE_FORMAT_Z_PIXMAP, w.x.root(), static_cast<std::int16_t>(x0), static_cast<std::int16_t>(y0),
      static_cast<std::uint16_t>(x1 - x0), static_cast<std::uint16_t>(y1 - y0), ~0U);
  const auto image = xw::owned(xcb_get_image_reply(c, cookie, nullptr));
  s.t = now();
  Seen seen{w.rect, w.mapped};
  drain(w, &seen, cookie.sequence);
  if (!image) return s;
  const int stride = xcb_get_image_data_length(image.get()) / (y1 - y0);
  if (seen.mapped && stride >= (x1 - x0) * 4 && xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) {
    compare(w, xcb_get_image_data(image.get()), stride, x0, y0, x1, y1, seen.rect, s);
    s.valid = s.area > 0;
  }
  return s;
}

bool is_bad(const SampleResult& s) { return s.bad > static_cast<long>(kBadShare * static_cast<double>(s.area)); }

// Process CPU time (user + system, all threads, the dead ones too) from its CPU clock, in seconds.
double cpu_seconds(pid_t pid) {
  clockid_t id;
  timespec ts{};
  if (clock_getcpuclockid(pid, &id) != 0 || clock_gettime(id, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

long status_field(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0) return std::strtol(line.c_str() + n, nullptr, 10);
  return 0;
}

// Voluntary and involuntary context switches of every live thread: each is a wake-up of the process.
long context_switches(pid_t pid) {
  long total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      const std::string status = dir + "/" + e->d_name + "/status";
      total += status_field(status, "voluntary_ctxt_switches:") + status_field(status, "nonvoluntary_ctxt_switches:");
    }
    closedir(d);
  }
  return total;
}

double cpu_all(const Watch& w) {
  double total = cpu_seconds(w.pid) - w.also_cpu_at_exec;
  for (pid_t p : w.opt.also) total += cpu_seconds(p);
  return total;
}

long switches_all(const Watch& w) {
  long total = context_switches(w.pid);
  for (pid_t p : w.opt.also) total += context_switches(p);
  return total;
}

int shared_libraries(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libs;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    const std::string base = path.substr(path.rfind('/') + 1);
    const auto ends = [&](const char* s) {
      const std::size_t n = std::strlen(s);
      return base.size() >= n && strcasecmp(base.c_str() + base.size() - n, s) == 0;
    };
    if (base.find(".so") != std::string::npos || ends(".dll") || ends(".drv")) libs.insert(path);
  }
  return static_cast<int>(libs.size());
}

xcb_window_t newest_other(const Watch& w, std::size_t from) {
  for (std::size_t i = from; i < w.others.size(); ++i)
    if (!w.gone.contains(w.others[i].first)) return w.others[i].first;
  return 0;
}

void move_to_centre(Watch& w) {
  w.x.move_pointer(w.rect.x + w.rect.w / 2, w.rect.y + w.rect.h / 2);
  w.x.sync();
}

void press_key(Watch& w, xcb_window_t target, std::uint32_t keysym) {
  // A box takes the focus itself a moment after its map; a key typed before then goes to the window it
  // blocks. Give it the focus only if it never takes it.
  const double deadline = now() + kPatience;
  while (w.x.focus() != target && !w.exited && now() < deadline) pause_for(w, 0.002);
  if (w.x.focus() != target) xcb_set_input_focus(w.x.get(), XCB_INPUT_FOCUS_POINTER_ROOT, target, XCB_CURRENT_TIME);
  w.x.key(keysym, true);
  w.x.key(keysym, false);
  w.x.sync();
}

// Closes a box from the keyboard: Return takes its default button, Escape is the fallback. Wine, finding
// no window manager, waits 2 s for one before it unmaps a box.
bool close_with_keys(Watch& w, xcb_window_t box) {
  for (const std::uint32_t key : {kReturn, kEscape}) {
    pause_for(w, 0.1);  // let the box take its first paint before it is answered
    press_key(w, box, key);
    if (wait_until(w, now() + kPatience, [&] { return w.gone.contains(box) || w.exited; })) return true;
  }
  return false;
}

void end_program(Watch& w, std::string& ended_by) {
  if (w.exited) return;
  kill(w.pid, SIGTERM);
  if (wait_until(w, now() + kPatience, [&] { return w.exited; })) {
    if (ended_by.empty()) ended_by = "sigterm";
    return;
  }
  kill(w.pid, SIGKILL);
  wait_until(w, now() + kPatience, [&] { return w.exited; });
  ended_by = "sigkill";
}

bool opening_done(Watch& w) {
  return w.exited || w.step_t[kSteps] > 0 || (w.t_last_change > 0 && now() - w.t_last_change > 2.0);
}

void measure_flicker(Watch& w, Result& r) {
  double stop = 0;
  while (!w.exited && now() - w.t_exec < 60.0) {
    const SampleResult s = sample(w);
    if (s.valid) {
      ++r.samples;
      if (is_bad(s)) ++r.bad_samples;
      r.worst = std::max(r.worst, static_cast<double>(s.bad) / static_cast<double>(s.area));
    }
    // A few samples after the last step catch a late repaint of it.
    if (stop == 0 && opening_done(w)) stop = now() + 0.03;
    if (stop > 0 && now() >= stop) break;
    pause_for(w, 0.001);
  }
  if (w.step_t[kSteps] == 0) r.fail(w, "the window never reached its full size");
}

// Start-up: the first sample in which the window shows the picture, given up on once the window has
// finished growing and still shows something else after kPatience; then the opening's CPU.
void measure_opening(Watch& w, Result& r) {
  double give_up = 0;
  while (!w.exited && now() - w.t_exec < 60.0 && (give_up == 0 || now() < give_up)) {
    const SampleResult s = sample(w);
    if (s.valid && !is_bad(s)) {
      r.t_picture = s.t;
      break;
    }
    if (give_up == 0 && opening_done(w)) give_up = now() + kPatience;
    pause_for(w, 0.0005);
  }
  if (r.t_picture < 0) r.fail(w, "the picture never showed");
  wait_until(w, now() + 60.0, [&] { return opening_done(w); });
  if (w.step_t[kSteps] > 0 && !w.exited) {
    r.cpu_opening = cpu_all(w);
    // What the opening itself holds, before anything the boxes bring.
    r.rss_opening = status_field("/proc/" + std::to_string(w.pid) + "/status", "VmRSS:");
    r.libs_opening = shared_libraries(w.pid);
  } else {
    r.fail(w, "the window never reached its full size");
  }
}

void measure_idle(Watch& w, Result& r) {
  if (w.exited) return;
  pause_for(w, 0.1);
  const std::size_t before = w.changes.size();
  const double c0 = cpu_all(w), t0 = now();
  r.cpu_settled = c0;
  const long s0 = switches_all(w);
  pause_for(w, w.opt.idle);
  const double c1 = cpu_all(w), t1 = now();
  const long s1 = switches_all(w);
  if (!w.exited) {
    r.idle_cpu = (c1 - c0) / (t1 - t0);
    r.idle_wakeups = static_cast<double>(s1 - s0) / (t1 - t0);
    r.idle_changes = static_cast<int>(w.changes.size() - before);
  }
}

// A left click: press, hold briefly as a hand does, release; the box counts from the release.
void measure_click(Watch& w, Result& r) {
  if (w.exited) return;
  move_to_centre(w);
  pause_for(w, 0.05);
  const std::size_t from = w.others.size();
  w.x.button(1, true);
  w.x.sync();
  pause_for(w, 0.03);
  r.t_click = now();
  w.x.button(1, false);
  w.x.flush();
  if (wait_until(w, now() + kPatience, [&] { return w.others.size() > from || w.exited; }) && !w.exited) {
    r.t_box = w.others[from].second;
    r.box_closed = close_with_keys(w, w.others[from].first);
    if (!r.box_closed) r.fail(w, "the credits box did not close");
  }
}

// A right-button press: the exit question, or for the floor the end. Yes is the question's default
// button; the farewell box follows, and the run ends when it is closed.
void measure_question(Watch& w, Result& r) {
  if (w.exited || !r.error.empty()) return;
  move_to_centre(w);
  pause_for(w, 0.05);
  const std::size_t from = w.others.size();
  r.t_press = now();
  w.x.button(3, true);
  w.x.flush();
  const auto answered = [&] { return w.others.size() > from || w.exited; };
  wait_until(w, now() + 0.03, answered);
  w.x.button(3, false);
  w.x.flush();
  wait_until(w, now() + kPatience, answered);
  if (w.exited) {
    r.ended_by = "right-press";
    return;
  }
  if (w.others.size() <= from) return;
  r.t_question = w.others[from].second;
  const xcb_window_t question = w.others[from].first;
  pause_for(w, 0.1);
  const std::size_t after_question = w.others.size();
  press_key(w, question, kReturn);
  if (wait_until(w, now() + kPatience, [&] { return newest_other(w, after_question) != 0 || w.exited; }) && !w.exited) {
    if (close_with_keys(w, newest_other(w, after_question)) &&
        wait_until(w, now() + kPatience, [&] { return w.exited; }))
      r.ended_by = "yes-farewell";
  }
}

// A click while the window still grows: the box comes cold, and the opening goes on around it.
void measure_early(Watch& w, Result& r) {
  // measure_click presses 50 ms after it has moved the pointer.
  wait_until(w, w.t_map + kEarlyPress - 0.05, [&] { return w.exited; });
  if (opening_done(w)) {
    r.fail(w, "the opening was over before the early click");
    return;
  }
  measure_click(w, r);
  wait_until(w, now() + 60.0, [&] { return opening_done(w); });
  if (w.step_t[kSteps] == 0) r.fail(w, "the window never reached its full size");
}

void measure_timing(Watch& w, Result& r) {
  measure_opening(w, r);
  measure_idle(w, r);
  measure_click(w, r);
  if (!w.exited) {
    pause_for(w, 0.2);
    r.vmhwm = status_field("/proc/" + std::to_string(w.pid) + "/status", "VmHWM:");
    r.libs = shared_libraries(w.pid);
  }
  measure_question(w, r);
}

std::string ms(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", seconds * 1e3);
  return buf;
}

struct Report {
  std::ostringstream out;
  bool first = true;
  void raw(const char* key, const std::string& value) {
    out << (first ? "{" : ", ") << '"' << key << "\": " << value;
    first = false;
  }
  void num(const char* key, double v) {
    std::ostringstream s;
    s.precision(10);
    s << v;
    raw(key, s.str());
  }
  void time(const char* key, double t, double base) { raw(key, t > 0 ? ms(t - base) : "null"); }
  void str(const char* key, const std::string& v) { raw(key, '"' + v + '"'); }
  void boolean(const char* key, bool v) { raw(key, v ? "true" : "false"); }
};

void report(const Watch& w, const Result& r) {
  Report rep;
  rep.str("mode", w.opt.mode);
  rep.boolean("ok", r.error.empty());
  rep.str("error", r.error);
  rep.raw("x_errors", std::to_string(w.x_errors));
  rep.time("map_ms", w.t_map, w.t_exec);
  rep.time("picture_ms", r.t_picture, w.t_exec);
  rep.time("full_ms", w.step_t[kSteps], w.t_exec);
  rep.raw("steps_seen", std::to_string(w.steps_seen));
  std::string list = "[";
  for (int n = 1; n <= kSteps; ++n)
    list += (n > 1 ? ", " : "") + (w.step_t[n] > 0 ? ms(w.step_t[n] - w.t_exec) : std::string("null"));
  rep.raw("step_ms", list + "]");
  std::string changes = "[";
  for (std::size_t i = 0; i < w.changes.size(); ++i) {
    const auto& c = w.changes[i];
    changes += (i ? ", [" : "[") + ms(c.t - w.t_exec) + ", " + std::to_string(c.r.x) + ", " + std::to_string(c.r.y) +
               ", " + std::to_string(c.r.w) + ", " + std::to_string(c.r.h) + "]";
  }
  rep.raw("changes", changes + "]");
  rep.num("cpu_opening_ms", r.cpu_opening >= 0 ? r.cpu_opening * 1e3 : -1);
  rep.num("cpu_settled_ms", r.cpu_settled >= 0 ? r.cpu_settled * 1e3 : -1);
  rep.num("idle_s", w.opt.idle);
  rep.num("idle_cpu_ms_per_s", r.idle_cpu >= 0 ? r.idle_cpu * 1e3 : -1);
  rep.num("idle_wakeups_per_s", r.idle_wakeups);
  rep.raw("idle_geometry_changes", std::to_string(r.idle_changes));
  rep.raw("click_to_box_ms", r.t_box > 0 ? ms(r.t_box - r.t_click) : "null");
  rep.boolean("box_closed", r.box_closed);
  rep.raw("press_to_question_ms", r.t_question > 0 ? ms(r.t_question - r.t_press) : "null");
  rep.raw("press_to_exit_ms", r.ended_by == "right-press" ? ms(w.t_exit - r.t_press) : "null");
  rep.str("ended_by", r.ended_by);
  rep.raw("exit_status", std::to_string(w.exit_status));
  rep.raw("vmhwm_kb", std::to_string(r.vmhwm));
  rep.raw("libs", std::to_string(r.libs));
  rep.raw("rss_opening_kb", std::to_string(r.rss_opening));
  rep.raw("libs_opening", std::to_string(r.libs_opening));
  rep.raw("samples", std::to_string(r.samples));
  rep.raw("bad_samples", std::to_string(r.bad_samples));
  rep.num("worst_bad_share", r.worst);
  std::printf("%s}\n", rep.out.str().c_str());
}

int usage() {
  std::fprintf(stderr,
               "usage: quenlow_bench_probe --picture JPEG [--mode timing|flicker|early] [--idle S] [--tpp N]"
               " [--also-pid PID]... -- PROGRAM [ARG]...\n");
  return 2;
}

bool parse(int argc, char** argv, Options& o) {
  int i = 1;
  for (; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--") {
      ++i;
      break;
    } else if (a == "--picture" && has_value) {
      o.picture = argv[++i];
    } else if (a == "--mode" && has_value) {
      o.mode = argv[++i];
    } else if (a == "--idle" && has_value) {
      o.idle = std::atof(argv[++i]);
    } else if (a == "--tpp" && has_value) {
      o.twips_per_pixel = std::atoi(argv[++i]);
    } else if (a == "--also-pid" && has_value) {
      o.also.push_back(static_cast<pid_t>(std::atoi(argv[++i])));
    } else {
      return false;
    }
  }
  for (; i < argc; ++i) o.argv.push_back(argv[i]);
  o.argv.push_back(nullptr);
  return !o.picture.empty() && o.argv.size() > 1 && (o.mode == "timing" || o.mode == "flicker" || o.mode == "early") &&
         o.twips_per_pixel > 0;
}

// The display watched and the program started under it; false, said on stderr, when either fails.
bool start(Watch& w) {
  if (!load_picture(w.opt.picture, w.pic)) {
    std::fprintf(stderr, "quenlow_bench_probe: cannot decode %s\n", w.opt.picture.c_str());
    return false;
  }
  if (!w.x.ok()) {
    std::fprintf(stderr, "quenlow_bench_probe: cannot open the display\n");
    return false;
  }
  if (!w.x.has_xtest()) {
    std::fprintf(stderr, "quenlow_bench_probe: the display has no XTest\n");
    return false;
  }
  w.x.colour_shifts(w.red_shift, w.green_shift, w.blue_shift);
  w.expected = xw::opening_steps(w.x.width(), w.x.height(), w.opt.twips_per_pixel);
  w.x.select(w.x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY);
  w.x.sync();

  // The program's output goes to stderr, so stdout carries the report alone.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  for (pid_t p : w.opt.also) w.also_cpu_at_exec += cpu_seconds(p);
  w.t_exec = now();
  const int spawned = posix_spawnp(&w.pid, w.opt.argv[0], &actions, nullptr, w.opt.argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    std::fprintf(stderr, "quenlow_bench_probe: cannot start %s\n", w.opt.argv[0]);
    return false;
  }
#ifdef SYS_pidfd_open
  w.pidfd = static_cast<int>(syscall(SYS_pidfd_open, w.pid, 0));
#endif
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Watch w;
  if (!parse(argc, argv, w.opt)) return usage();
  if (!start(w)) return 1;
  Result r;
  if (!wait_until(w, w.t_exec + 60.0, [&] { return w.win != 0 || w.exited; }) || !w.win) r.fail(w, "no window mapped");
  if (r.error.empty()) {
    if (w.opt.mode == "flicker") {
      measure_flicker(w, r);
    } else if (w.opt.mode == "early") {
      measure_early(w, r);
    } else {
      measure_timing(w, r);
    }
  }
  if (w.exited && r.ended_by.empty() && r.error.empty()) r.fail(w, "the program ended by itself");
  end_program(w, r.ended_by);
  report(w, r);
  return 0;
}
