// Drives the Win32 backend through the Platform interface alone, as the runtime does,
// and checks what is this backend's own beyond the contract: its window's class and
// styles, painting beyond the picture, the logoff, and destroying the window. The
// contract's cases are tests/conformance's, whose Win32 runner runs beside this one.
// Cross-built beside Quenlow.exe and run under Wine by wine_e2e.py; prints one line per
// check and "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <string>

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

class Sink final : public EventSink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  int closes = 0;

  void timerDue() override {}
  void mousePressed(const MouseEvent&) override {}
  void mouseReleased(const MouseEvent&) override {}
  void mouseDoubleClicked(const MouseEvent&) override {}
  void mouseMoved(const MouseEvent&) override {}
  void keyEvent(const KeyEvent&) override {}
  void geometryChanged(const PixelRect&) override {}
  void closeRequested() override { ++closes; }
};

void checkPaint(HWND window) {
  // The picture is 698 x 483 and the window 800 x 600: beyond it the background shows.
  HDC dc = GetDC(window);
  const COLORREF background = RGB(0x12, 0x34, 0x56);
  const COLORREF right = GetPixel(dc, 750, 10);
  const COLORREF below = GetPixel(dc, 10, 550);
  const COLORREF corner = GetPixel(dc, 799, 599);
  const COLORREF inside = GetPixel(dc, 697, 482);
  ReleaseDC(window, dc);
  expect(right == background && below == background && corner == background,
         "paint: the background colour fills the window beyond the picture");
  expect(inside != background && inside != CLR_INVALID, "paint: the picture fills its own part");
}

void checkLogoff(HWND window, Sink& sink) {
  const LRESULT allowed = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  expect(allowed == TRUE && sink.closes == 1 && IsWindow(window),
         "close: a logoff is allowed and asks the runtime to end, destroying nothing");
}

}  // namespace

int main() {
  try {
    // The class name is made from the program name handed down.
    const std::unique_ptr<Platform> platform = createPlatform(ProgramInfo{u"Quenlow"});
    Sink sink;
    platform->setEventSink(&sink);
    const std::span<const std::uint8_t> picture(quenlow::probe::ProbePicture, quenlow::probe::ProbePictureSize);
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
    checkPaint(window);
    checkLogoff(window, sink);
    platform->destroyWindow();
    expect(!IsWindow(window), "window: destroyWindow destroys it");
  } catch (const std::exception& error) {
    expect(false, std::string("no exception escapes: ") + error.what());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
