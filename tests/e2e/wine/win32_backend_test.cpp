// Drives the Win32 backend through the Platform interface alone, as the runtime does,
// and checks what is this backend's own beyond the contract: its window's class and
// styles, painting beyond the picture, the logoff (also while a box shows), a picture
// too large to decode, and destroying the window. The
// contract's cases are tests/conformance's, whose Win32 runner runs beside this one.
// Cross-built beside Quenlow.exe and run under Wine by test_wine.py; prints one line per
// check and "N passed, N failed".
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::probe {
extern const std::uint8_t ProbePicture[];
extern const std::size_t ProbePictureSize;
}  // namespace quenlow::probe

namespace {

using namespace quenlow::platform;

int passed = 0;
int failed = 0;

void expect(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? passed : failed) += 1;
}

// Counts closes and takes every other report quietly.
class Sink : public EventSink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  int closes = 0;

  void timerDue() noexcept override {}
  void mousePressed(const MouseEvent&) noexcept override {}
  void mouseReleased(const MouseEvent&) noexcept override {}
  void mouseDoubleClicked(const MouseEvent&) noexcept override {}
  void mouseMoved(const MouseEvent&) noexcept override {}
  void keyEvent(const KeyEvent&) noexcept override {}
  void geometryChanged(const PixelRect&) noexcept override {}
  void closeRequested() noexcept override { ++closes; }
};

std::string hex(COLORREF colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(colour));
  return text;
}

// What reached the screen at a point of the window's client area: the window's own
// DC may hold what the screen does not show yet.
COLORREF onScreen(HWND window, int x, int y) {
  POINT point{x, y};
  ClientToScreen(window, &point);
  HDC dc = GetDC(nullptr);
  const COLORREF colour = GetPixel(dc, point.x, point.y);
  ReleaseDC(nullptr, dc);
  return colour;
}

void checkPaint(Platform& platform, HWND window) {
  // The picture is 698 x 483 and the window 800 x 600: beyond it the background shows.
  const COLORREF background = RGB(0x12, 0x34, 0x56);
  struct Point {
    const char* name;
    int x, y;
  };
  const Point beyond[] = {{"right of the picture", 750, 10}, {"below it", 10, 550}, {"the far corner", 799, 599}};
  const Point inside[] = {{"the picture's last pixel", 697, 482}, {"the middle of the picture", 600, 400}};
  COLORREF shown[std::size(inside)] = {};
  for (const Point& p : beyond) {
    const COLORREF got = onScreen(window, p.x, p.y);
    expect(got == background, std::string("paint: the background colour shows ") + p.name + " (" + hex(got) + ")");
  }
  for (std::size_t i = 0; i < std::size(inside); ++i) {
    shown[i] = onScreen(window, inside[i].x, inside[i].y);
    expect(shown[i] != background && shown[i] != CLR_INVALID,
           std::string("paint: the picture shows at ") + inside[i].name + " (" + hex(shown[i]) + ")");
  }

  // Grown again with no message handled in between, the new strips are already drawn
  // when setWindowGeometry returns.
  platform.setWindowGeometry(PixelRect{100, 80, 300, 200});
  platform.setWindowGeometry(PixelRect{100, 80, 800, 600});
  for (const Point& p : beyond) {
    expect(onScreen(window, p.x, p.y) == background,
           std::string("paint: right after a growth the background shows ") + p.name);
  }
  for (std::size_t i = 0; i < std::size(inside); ++i) {
    expect(onScreen(window, inside[i].x, inside[i].y) == shown[i],
           std::string("paint: right after a growth the picture shows at ") + inside[i].name);
  }

  // PrintWindow asks the window for its content, as screen readers and thumbnails do.
  HDC screen = GetDC(nullptr);
  HDC copy = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 800, 600);
  ReleaseDC(nullptr, screen);
  const HGDIOBJ previous = SelectObject(copy, bitmap);
  const bool printed = PrintWindow(window, copy, PW_CLIENTONLY) != FALSE;
  expect(printed && GetPixel(copy, 750, 10) == background && GetPixel(copy, 697, 482) == shown[0],
         "paint: PrintWindow gets the picture and the background as they show");
  SelectObject(copy, previous);
  DeleteObject(bitmap);
  DeleteDC(copy);
}

void checkLogoff(HWND window, Sink& sink) {
  const LRESULT allowed = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  expect(allowed == TRUE && sink.closes == 1 && IsWindow(window),
         "close: a logoff is allowed and asks the runtime to end, destroying nothing");
}

// The runtime's sink while its error box shows: a logoff ends the run, and its quit()
// closes the box. The logoff is sent from a tick, which comes inside the box's loop.
class LogoffInABox final : public Sink {
 public:
  LogoffInABox(Platform& platform, HWND window) : platform_(platform), window_(window) {}
  LogoffInABox(const LogoffInABox&) = delete;
  LogoffInABox& operator=(const LogoffInABox&) = delete;
  ~LogoffInABox() override = default;

  // The box was still open long after the logoff, and was closed here instead.
  bool stuck = false;

  void timerDue() noexcept override {
    const HWND box = FindWindowW(L"#32770", L"Logoff in a box");
    if (box == nullptr) return;
    if (!sent_) {
      sent_ = true;
      SendMessageW(window_, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
      SendMessageW(window_, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    } else if (++ticksAfter_ > 500) {
      stuck = true;
      EndDialog(box, IDOK);
    }
  }
  void closeRequested() noexcept override {
    ++closes;
    platform_.quit();
  }

 private:
  Platform& platform_;
  HWND window_;
  bool sent_ = false;
  int ticksAfter_ = 0;
};

// Last: after quit() the backend shows no more boxes.
void checkLogoffInABox(Platform& platform, HWND window) {
  LogoffInABox sink(platform, window);
  platform.setEventSink(&sink);
  platform.startTimer(std::chrono::milliseconds(10));
  const int answer =
      platform.showMessageBox(MessageBoxRequest{u"Run-time error '6'", box::Critical, u"Logoff in a box"});
  platform.stopTimer();
  platform.setEventSink(nullptr);
  expect(sink.closes == 1 && answer == 0 && !sink.stuck,
         "close: a logoff while a box shows asks the runtime to end, and its quit() closes the box (closes " +
             std::to_string(sink.closes) + ", answer " + std::to_string(answer) + (sink.stuck ? ", stuck" : "") + ")");
}

// Pictures whose header claims more than MaxPictureSide pixels one way: refused as ones
// that cannot be decoded, before anything is allocated for them, and the backend still
// makes a window. (Wine's decoder refuses 65500 x 65500 itself, for want of memory; the
// second gets as far as the backend's bound.)
void checkHugePictures(Platform& platform, std::span<const std::uint8_t> picture) {
  struct Claim {
    int width, height;
  };
  for (const Claim claim : {Claim{65500, 65500}, Claim{MaxPictureSide + 1, 483}}) {
    const std::string size = std::to_string(claim.width) + " x " + std::to_string(claim.height);
    std::vector<std::uint8_t> bytes(picture.begin(), picture.end());
    bool patched = false;
    for (std::size_t at = 2; at + 9 < bytes.size() && !patched; ++at) {
      if (bytes[at] != 0xFF || bytes[at + 1] != 0xC0) continue;
      // Length, precision, then the height and the width, big-endian.
      bytes[at + 5] = static_cast<std::uint8_t>(claim.height >> 8);
      bytes[at + 6] = static_cast<std::uint8_t>(claim.height);
      bytes[at + 7] = static_cast<std::uint8_t>(claim.width >> 8);
      bytes[at + 8] = static_cast<std::uint8_t>(claim.width);
      patched = true;
    }
    expect(patched, "picture: the probe picture has a baseline frame header");
    std::string thrown = "nothing";
    try {
      platform.createWindow(WindowSpec{u"Huge picture", bytes, Rgb{}});
      platform.destroyWindow();
    } catch (const PlatformError& error) {
      thrown = std::string("PlatformError: ") + error.what();
    } catch (const std::exception& error) {
      thrown = error.what();
    }
    std::string what = "picture: one claiming ";
    what += size;
    what += " pixels is refused with PlatformError (";
    what += thrown;
    what += ")";
    expect(thrown.rfind("PlatformError", 0) == 0, what);
  }
}

}  // namespace

int main() {
  try {
    // The class name is made from the program name handed down.
    const std::unique_ptr<Platform> platform = createPlatform(ProgramInfo{u"Quenlow"});
    Sink sink;
    platform->setEventSink(&sink);
    const std::span<const std::uint8_t> picture(quenlow::probe::ProbePicture, quenlow::probe::ProbePictureSize);
    checkHugePictures(*platform, picture);
    platform->createWindow(WindowSpec{u"Probe window", picture, Rgb{0x12, 0x34, 0x56}});
    HWND window = FindWindowW(L"QuenlowForm", L"Probe window");
    expect(window != nullptr, "window: created with its title as the window text");
    if (window == nullptr) return 1;
    const LONG style = GetWindowLongW(window, GWL_STYLE);
    const LONG exStyle = GetWindowLongW(window, GWL_EXSTYLE);
    expect((style & (WS_POPUP | WS_CAPTION | WS_THICKFRAME | WS_BORDER)) == WS_POPUP &&
               (exStyle & WS_EX_TOOLWINDOW) != 0 && (exStyle & WS_EX_APPWINDOW) == 0,
           "window: a popup tool window, with no frame, title bar or task-bar entry");

    platform->setWindowGeometry(PixelRect{100, 80, 800, 600});
    platform->showWindow();
    checkPaint(*platform, window);
    checkLogoff(window, sink);
    checkLogoffInABox(*platform, window);
    platform->destroyWindow();
    expect(!IsWindow(window), "window: destroyWindow destroys it");
  } catch (const std::exception& error) {
    expect(false, std::string("no exception escapes: ") + error.what());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
