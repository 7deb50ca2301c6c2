// The benchmark floor: the least a program can do on X11 to show Quenlow's opening.
//
// It embeds the same picture, decodes it once into the server's pixel format and makes it the window's
// background pixmap, so the X server itself paints every newly exposed area and no frame can show anything
// else. The window grows about the screen centre in the opening's ticks (tests/support/opening.figures), as
// Quenlow's does. A left click shows a one-line box; a right-button press, WM_DELETE_WINDOW, SIGTERM or
// SIGINT ends the run with status 0.
// It implements no message box, no run-time errors and no screen density other than 96 dpi: bench/run.py
// measures Quenlow against it on a 96-dpi screen.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "opening_figures.hpp"

namespace quenlow::resources {
extern const std::uint8_t BackgroundJpeg[];
extern const std::size_t BackgroundJpegSize;
}  // namespace quenlow::resources

namespace {

// The opening's figures, from the one place the tests and the benchmarks read them; 96 dpi is the
// only density the harness uses.
namespace figures = quenlow::figures;
constexpr int kTwipsPerPixel = figures::twips_per_inch / 96;
constexpr long kTickNs = figures::tick_ms * 1'000'000L;
constexpr int kHeightStep = figures::height_step_twips;
constexpr int kWidthStep = figures::width_step_twips;
constexpr int kLeftStep = figures::left_step_twips;
constexpr int kTopStep = figures::top_step_twips;
constexpr int kStopWidth = figures::stop_width_twips;

enum AtomIndex { kMotifHints, kNetWmState, kSkipTaskbar, kSkipPager, kWmProtocols, kWmDelete, kAtomCount };
const char* const kAtomNames[kAtomCount] = {"_MOTIF_WM_HINTS",          "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
                                            "_NET_WM_STATE_SKIP_PAGER", "WM_PROTOCOLS",  "WM_DELETE_WINDOW"};

struct Floor {
  Display* dpy = nullptr;
  Window win = 0;
  Window box = 0;
  Atom atoms[kAtomCount] = {};
  int timer_fd = -1;
  bool mapped = false;
  // Geometry in twips; every value the growth produces is a whole number of twips.
  int left = 0, top = 0, width = 0, height = 0;
};

// Rounds twips to the nearest pixel, halves upwards, for negative positions as well.
int to_pixels(int twips) {
  const int n = 2 * twips + kTwipsPerPixel;
  const int d = 2 * kTwipsPerPixel;
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "quenlow_floor: %s\n", what);
  std::exit(1);
}

// TurboJPEG writes the server's 32-bit pixels directly, so nothing converts them afterwards.
int native_pixel_format(const Visual* visual, int byte_order) {
  const bool lsb = byte_order == LSBFirst;
  if (visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff)
    return lsb ? TJPF_BGRX : TJPF_XRGB;
  if (visual->red_mask == 0xff && visual->green_mask == 0xff00 && visual->blue_mask == 0xff0000)
    return lsb ? TJPF_RGBX : TJPF_XBGR;
  return -1;
}

Pixmap load_picture(Display* dpy) {
  const int screen = DefaultScreen(dpy);
  Visual* visual = DefaultVisual(dpy, screen);
  const int depth = DefaultDepth(dpy, screen);
  tjhandle tj = tjInitDecompress();
  if (!tj) fail("cannot start the JPEG decoder");
  const auto* jpeg = quenlow::resources::BackgroundJpeg;
  const auto jpeg_size = static_cast<unsigned long>(quenlow::resources::BackgroundJpegSize);
  int w = 0, h = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, jpeg, jpeg_size, &w, &h, &subsampling, &colorspace) != 0) fail(tjGetErrorStr2(tj));

  XImage* image = XCreateImage(dpy, visual, depth, ZPixmap, 0, nullptr, w, h, 32, 0);
  if (!image || image->bits_per_pixel != 32) fail("the screen has no 32-bit pixel format");
  const int format = native_pixel_format(visual, image->byte_order);
  if (format < 0) fail("the screen's pixel format is not one the floor knows");
  image->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) * h));
  if (!image->data) fail("out of memory");
  if (tjDecompress2(tj, jpeg, jpeg_size, reinterpret_cast<unsigned char*>(image->data), w, image->bytes_per_line, h,
                    format, 0) != 0)
    fail(tjGetErrorStr2(tj));
  tjDestroy(tj);

  const Pixmap pixmap = XCreatePixmap(dpy, RootWindow(dpy, screen), w, h, depth);
  GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
  XPutImage(dpy, pixmap, gc, image, 0, 0, 0, 0, w, h);
  XFreeGC(dpy, gc);
  XDestroyImage(image);
  return pixmap;
}

void create_window(Floor& f) {
  Display* dpy = f.dpy;
  const int screen = DefaultScreen(dpy);
  XInternAtoms(dpy, const_cast<char**>(kAtomNames), kAtomCount, False, f.atoms);

  // The start position is the screen centre for a window of zero size.
  f.left = DisplayWidth(dpy, screen) * kTwipsPerPixel / 2;
  f.top = DisplayHeight(dpy, screen) * kTwipsPerPixel / 2;

  XSetWindowAttributes attributes{};
  attributes.background_pixmap = load_picture(dpy);
  attributes.event_mask = ButtonPressMask | ButtonReleaseMask;
  // X has no empty windows: it starts at 1 x 1 and stays unmapped until the growth gives it pixels.
  f.win = XCreateWindow(dpy, RootWindow(dpy, screen), to_pixels(f.left), to_pixels(f.top), 1, 1, 0, CopyFromParent,
                        InputOutput, CopyFromParent, CWBackPixmap | CWEventMask, &attributes);
  XFreePixmap(dpy, attributes.background_pixmap);

  XStoreName(dpy, f.win, "Quenlow floor");
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  XSetWMNormalHints(dpy, f.win, &hints);
  // Decorations off (flags MWM_HINTS_DECORATIONS, decorations 0).
  const long motif[5] = {2, 0, 0, 0, 0};
  XChangeProperty(dpy, f.win, f.atoms[kMotifHints], f.atoms[kMotifHints], 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  const Atom states[2] = {f.atoms[kSkipTaskbar], f.atoms[kSkipPager]};
  XChangeProperty(dpy, f.win, f.atoms[kNetWmState], XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 2);
  XSetWMProtocols(dpy, f.win, &f.atoms[kWmDelete], 1);
}

void start_timer(Floor& f) {
  f.timer_fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (f.timer_fd < 0) fail("cannot create the tick timer");
  // A periodic timer keeps its deadlines on the monotonic clock, so ticks do not drift.
  itimerspec period{};
  period.it_interval.tv_nsec = kTickNs;
  period.it_value.tv_nsec = kTickNs;
  timerfd_settime(f.timer_fd, 0, &period, nullptr);
}

void tick(Floor& f) {
  f.height += kHeightStep;
  f.width += kWidthStep;
  f.left -= kLeftStep;
  f.top -= kTopStep;
  // Edges are rounded one by one, so the centre stays put on screen.
  const int x = to_pixels(f.left), y = to_pixels(f.top);
  const int w = to_pixels(f.left + f.width) - x, h = to_pixels(f.top + f.height) - y;
  if (w > 0 && h > 0) {
    XMoveResizeWindow(f.dpy, f.win, x, y, w, h);
    if (!f.mapped) XMapWindow(f.dpy, f.win);
    f.mapped = true;
  }
  if (f.width >= kStopWidth) {
    const itimerspec off{};
    timerfd_settime(f.timer_fd, 0, &off, nullptr);
  }
}

void show_box(Floor& f) {
  if (f.box) return;
  constexpr int kBoxWidth = 240, kBoxHeight = 60;
  Display* dpy = f.dpy;
  const int screen = DefaultScreen(dpy);
  const int cx = to_pixels(f.left + f.width / 2), cy = to_pixels(f.top + f.height / 2);
  f.box = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), cx - kBoxWidth / 2, cy - kBoxHeight / 2, kBoxWidth,
                              kBoxHeight, 1, BlackPixel(dpy, screen), WhitePixel(dpy, screen));
  XSelectInput(dpy, f.box, ExposureMask | KeyPressMask | ButtonPressMask);
  XStoreName(dpy, f.box, "Quenlow");
  XSetTransientForHint(dpy, f.box, f.win);
  XSetWMProtocols(dpy, f.box, &f.atoms[kWmDelete], 1);
  XMapWindow(dpy, f.box);
}

void close_box(Floor& f) {
  XDestroyWindow(f.dpy, f.box);
  f.box = 0;
}

// Returns true when the event ends the run.
bool handle(Floor& f, const XEvent& ev) {
  const bool on_box = f.box && ev.xany.window == f.box;
  switch (ev.type) {
    case ButtonPress:
      if (on_box) close_box(f);
      else if (ev.xbutton.button == Button3) return true;
      break;
    case ButtonRelease:
      if (!on_box && ev.xbutton.button == Button1) show_box(f);
      break;
    case KeyPress:
      if (on_box) close_box(f);
      break;
    case Expose:
      if (on_box && ev.xexpose.count == 0) {
        static const char kText[] = "Quenlow benchmark floor";
        XDrawString(f.dpy, f.box, DefaultGC(f.dpy, DefaultScreen(f.dpy)), 16, 34, kText, sizeof kText - 1);
      }
      break;
    case ClientMessage:
      if (static_cast<Atom>(ev.xclient.data.l[0]) == f.atoms[kWmDelete]) {
        if (!on_box) return true;
        close_box(f);
      }
      break;
    default: break;
  }
  return false;
}

}  // namespace

int main() {
  // SIGTERM and SIGINT arrive as readable data, so the loop ends the run like any other event.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  const int signal_fd = signalfd(-1, &signals, SFD_CLOEXEC);

  Floor f;
  f.dpy = XOpenDisplay(nullptr);
  if (!f.dpy) fail("cannot open the display");
  create_window(f);
  start_timer(f);

  pollfd fds[3] = {{ConnectionNumber(f.dpy), POLLIN, 0}, {f.timer_fd, POLLIN, 0}, {signal_fd, POLLIN, 0}};
  for (;;) {
    // XPending flushes requests and reads what has arrived, so poll never sleeps on buffered events.
    while (XPending(f.dpy)) {
      XEvent ev;
      XNextEvent(f.dpy, &ev);
      if (handle(f, ev)) {
        XCloseDisplay(f.dpy);
        return 0;
      }
    }
    if (poll(fds, 3, -1) < 0) continue;
    if (fds[2].revents & POLLIN) break;
    std::uint64_t expirations = 0;
    // Late ticks coalesce: one step however many periods have passed.
    if ((fds[1].revents & POLLIN) && read(f.timer_fd, &expirations, sizeof expirations) > 0) tick(f);
  }
  XCloseDisplay(f.dpy);
  return 0;
}
