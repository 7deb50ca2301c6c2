// Drives the Win32 backend through the Platform interface alone, as the runtime does,
// and checks what it reports: the mouse messages' codes, geometry echoes and changes
// from outside, painting beyond the picture, close requests, and what the timer and
// the message boxes do together. Cross-built beside Quenlow.exe and run under Wine by
// wine_e2e.py; prints one line per check and "N passed, N failed".
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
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

std::string describe(const char* kind, const MouseEvent& e) {
  return std::string(kind) + " " + std::to_string(e.button) + " " + std::to_string(e.shift) + " " +
         std::to_string(e.x) + " " + std::to_string(e.y);
}

std::string describe(const PixelRect& r) {
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.width) + " " +
         std::to_string(r.height);
}

class Sink final : public EventSink {
 public:
  Sink() = default;
  Sink(const Sink&) = delete;
  Sink& operator=(const Sink&) = delete;
  virtual ~Sink() = default;

  std::vector<std::string> events;
  int ticks = 0;
  std::function<void(int)> onTick;

  void timerDue() override {
    ++ticks;
    if (onTick) onTick(ticks);
  }
  void mousePressed(const MouseEvent& e) override { events.push_back(describe("press", e)); }
  void mouseReleased(const MouseEvent& e) override { events.push_back(describe("release", e)); }
  void mouseDoubleClicked(const MouseEvent& e) override { events.push_back(describe("double", e)); }
  void mouseMoved(const MouseEvent& e) override { events.push_back(describe("move", e)); }
  void keyEvent(const KeyEvent&) override {}
  void geometryChanged(const PixelRect& r) override { events.emplace_back("geometry " + describe(r)); }
  void closeRequested() override { events.emplace_back("close"); }

  std::string take() {
    std::string all;
    for (const std::string& e : events) all += (all.empty() ? "" : "; ") + e;
    events.clear();
    return all;
  }
};

BOOL CALLBACK findBox(HWND window, LPARAM out) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  if (std::wstring(name) == L"#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(out) = window;
    return FALSE;
  }
  return TRUE;
}

// The one message box of this thread that is open, if any.
HWND openBox() {
  HWND found = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), findBox, reinterpret_cast<LPARAM>(&found));
  return found;
}

void checkMouse(HWND window, Sink& sink) {
  struct Case {
    const char* name;
    UINT message;
    WPARAM wParam;
    int x, y;
    const char* reported;
  };
  const std::vector<Case> cases{
      {"left press with Shift", WM_LBUTTONDOWN, MK_LBUTTON | MK_SHIFT, 10, 20, "press 1 1 10 20"},
      {"left release", WM_LBUTTONUP, 0, 11, 21, "release 1 0 11 21"},
      {"right press with Ctrl", WM_RBUTTONDOWN, MK_RBUTTON | MK_CONTROL, 30, 40, "press 2 2 30 40"},
      {"right release off the window", WM_RBUTTONUP, 0, -5, -7, "release 2 0 -5 -7"},
      {"middle press", WM_MBUTTONDOWN, MK_MBUTTON, 1, 2, "press 4 0 1 2"},
      {"middle release", WM_MBUTTONUP, 0, 1, 2, "release 4 0 1 2"},
      {"first extra button", WM_XBUTTONDOWN, MAKEWPARAM(MK_XBUTTON1, XBUTTON1), 3, 4, "press 8 0 3 4"},
      {"second extra button", WM_XBUTTONUP, MAKEWPARAM(0, XBUTTON2), 3, 4, "release 16 0 3 4"},
      {"second press of a double click", WM_LBUTTONDBLCLK, MK_LBUTTON, 5, 6, "double 1 0 5 6"},
      {"move with two buttons held", WM_MOUSEMOVE, MK_LBUTTON | MK_RBUTTON, 7, 8, "move 3 0 7 8"},
  };
  for (const Case& c : cases) {
    SendMessageW(window, c.message, c.wParam, MAKELPARAM(c.x, c.y));
    const std::string got = sink.take();
    expect(got == c.reported, std::string("mouse: ") + c.name + " is reported as \"" + got + "\"");
  }
  ReleaseCapture();
}

void checkGeometry(Platform& platform, HWND window, Sink& sink) {
  const PixelRect wanted{100, 80, 800, 600};
  const auto adjusted = platform.setWindowGeometry(wanted);
  RECT rect{};
  GetWindowRect(window, &rect);
  expect(!adjusted && rect.left == 100 && rect.top == 80 && rect.right == 900 && rect.bottom == 680,
         "geometry: the window holds what was asked, with no adjustment reported");
  expect(sink.take().empty(), "geometry: our own change is not reported back as a change from outside");

  SetWindowPos(window, nullptr, 120, 90, 640, 480, SWP_NOZORDER | SWP_NOACTIVATE);
  expect(sink.take() == "geometry 120 90 640 480", "geometry: a move and resize by someone else is reported");

  const auto zero = platform.setWindowGeometry(PixelRect{640, 512, 0, 0});
  GetWindowRect(window, &rect);
  expect(!zero && rect.right == rect.left && rect.bottom == rect.top && rect.left == 640,
         "geometry: a window of no size is legal on Windows");
  platform.setWindowGeometry(wanted);
  sink.take();
}

std::string hex(COLORREF colour) {
  char text[16];
  std::snprintf(text, sizeof text, "%06lx", static_cast<unsigned long>(colour));
  return text;
}

// What reached the screen at a point of the window's client area. The window is
// layered, so its own DC does not hold what shows; the screen does.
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

  // PrintWindow asks the window for its content, which a layered window must still give.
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

void checkClose(HWND window, Sink& sink) {
  SendMessageW(window, WM_CLOSE, 0, 0);
  expect(sink.take() == "close" && IsWindow(window), "close: WM_CLOSE asks the runtime and destroys nothing");
  const LRESULT allowed = SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
  SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  expect(allowed == TRUE && sink.take() == "close", "close: a logoff is allowed and asks the runtime to end");
}

// Ticks go on inside a box; a box is centred on its window and answers with the
// button's code; quit() closes an open box and ends the event loop.
void checkTimerAndBoxes(Platform& platform, HWND window, Sink& sink) {
  int answer = -1;
  int lastAnswer = -1;
  int ticksWithBoxOpen = 0;
  bool centred = false;
  int depth = 0;
  // Only ticks close the boxes and end the loop, so a timer that stopped inside a box
  // would hang this program, and the driver fails it after its time limit.
  sink.onTick = [&](int tick) {
    if (openBox() != nullptr) ++ticksWithBoxOpen;
    if (tick == 5 && depth == 0) {
      ++depth;
      answer = platform.showMessageBox({u"Probe question", 36, u"Probe"});
      --depth;
    } else if (tick == 15 && depth == 1) {
      HWND box = openBox();
      RECT b{}, w{};
      GetWindowRect(box, &b);
      GetWindowRect(window, &w);
      centred = box != nullptr && std::abs((b.left + b.right) - (w.left + w.right)) <= 2 &&
                std::abs((b.top + b.bottom) - (w.top + w.bottom)) <= 2;
      SendMessageW(box, WM_COMMAND, IDYES, 0);
    } else if (tick == 20 && depth == 0) {
      ++depth;
      lastAnswer = platform.showMessageBox({u"Probe notice", 64, u"Probe"});
      --depth;
    } else if (tick == 30 && depth == 1) {
      platform.quit();
    }
  };
  platform.startTimer(std::chrono::milliseconds(10));
  // Nothing else ends this loop: if quit() failed to close the box, Wine's test
  // driver sees the probe hang and fails it.
  platform.runEventLoop();
  platform.stopTimer();
  sink.onTick = nullptr;
  expect(answer == IDYES, "boxes: a box answered Yes returns 6, got " + std::to_string(answer));
  expect(centred, "boxes: the box is centred on the window");
  expect(ticksWithBoxOpen >= 18,
         "timer: ticks keep coming while a box is open (" + std::to_string(ticksWithBoxOpen) + " of them)");
  expect(lastAnswer == 0, "boxes: quit() closes an open box, which returns 0, got " + std::to_string(lastAnswer));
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
    expect(!IsWindowVisible(window), "window: created hidden");

    checkGeometry(*platform, window, sink);
    platform->showWindow();
    checkPaint(*platform, window);
    checkMouse(window, sink);
    checkClose(window, sink);
    checkTimerAndBoxes(*platform, window, sink);
    platform->destroyWindow();
    expect(!IsWindow(window), "window: destroyWindow destroys it");
  } catch (const std::exception& error) {
    expect(false, std::string("no exception escapes: ") + error.what());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
