// The Win32 backend: Form1 as a frameless tool window (WS_POPUP, WS_EX_TOOLWINDOW: no
// frame, no title bar, no task-bar entry), its picture decoded by WIC's JPEG decoder
// and painted unscaled from the top-left corner, the periodic timer on
// SetTimer paced by the performance counter (with the system clock at 1 ms only while
// it runs), message boxes owned by the window and centred on it, and the close
// requests Windows sends (WM_CLOSE, Alt+F4, logoff). The window stays hidden while it
// has no area, which an X server under Wine cannot show.
//
// It does not decide anything: what a click is, what a tick does and how the run
// ends are the runtime's. It makes one window at a time and no other kind, and it
// reads the logical DPI once: the manifest makes the program system-DPI-aware, so a
// later change of the display's scaling is not followed.

// windows.h first: the other Windows headers need its types.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <objbase.h>
#include <wincodec.h>
#include <windowsx.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::platform {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide strings are UTF-16");

constexpr UINT_PTR TimerId = 1;
// The dialog class Windows' message boxes are made of.
constexpr wchar_t BoxClassName[] = L"#32770";

std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

struct State {
  HINSTANCE instance = nullptr;
  std::wstring className;
  bool classRegistered = false;
  EventSink* sink = nullptr;

  HWND window = nullptr;
  // The decoded picture, a DIB section selected into pictureDc while the window lives.
  HBITMAP picture = nullptr;
  HDC pictureDc = nullptr;
  HGDIOBJ pictureDcDefault = nullptr;
  SIZE pictureSize{};
  HBRUSH background = nullptr;
  // What the window holds as far as the runtime knows: a WM_WINDOWPOSCHANGED that
  // reports anything else came from outside.
  PixelRect known{};
  bool applying = false;
  // The runtime has shown the window; it is visible only while it also has area.
  bool shown = false;

  bool timerRunning = false;
  bool periodRaised = false;
  UINT intervalMs = 0;
  LONGLONG counterFrequency = 1;
  LONGLONG interval = 0;  // in performance-counter units, as is deadline
  LONGLONG deadline = 0;

  // The common controls the boxes' buttons come from, loaded once the opening is over.
  HMODULE commonControls = nullptr;
  // Centres the next message box on the window, then removes itself.
  HHOOK boxHook = nullptr;
  int openBoxes = 0;
  bool quitting = false;
};

LONGLONG counterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Our window's state, or null for a window that is not ours.
State* stateOf(HWND window) {
  if (window == nullptr || GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&windowProcedure)) {
    return nullptr;
  }
  return reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

std::int16_t shiftState() {
  std::int16_t shift = 0;
  if (GetKeyState(VK_SHIFT) < 0) shift |= ShiftKey;
  if (GetKeyState(VK_CONTROL) < 0) shift |= ControlKey;
  if (GetKeyState(VK_MENU) < 0) shift |= AltKey;
  return shift;
}

// The extra buttons get codes past the three the program knows, so none is dropped.
constexpr std::int16_t XButton1Code = 8;
constexpr std::int16_t XButton2Code = 16;

std::int16_t heldButtons(WPARAM keys) {
  std::int16_t held = 0;
  if (keys & MK_LBUTTON) held |= LeftButton;
  if (keys & MK_RBUTTON) held |= RightButton;
  if (keys & MK_MBUTTON) held |= MiddleButton;
  if (keys & MK_XBUTTON1) held |= XButton1Code;
  if (keys & MK_XBUTTON2) held |= XButton2Code;
  return held;
}

// A mouse message carries Shift and Ctrl as they were when it was sent; Alt it does not.
enum class ButtonAction { Press, DoubleClick, Release };

// Which button and what happened to it, by message; code 0 for the extra buttons,
// whose messages say which one in wParam.
struct MouseButton {
  UINT message;
  std::int16_t code;
  ButtonAction action;
};
constexpr MouseButton MouseButtons[] = {
    {WM_LBUTTONDOWN, LeftButton, ButtonAction::Press},
    {WM_LBUTTONDBLCLK, LeftButton, ButtonAction::DoubleClick},
    {WM_LBUTTONUP, LeftButton, ButtonAction::Release},
    {WM_RBUTTONDOWN, RightButton, ButtonAction::Press},
    {WM_RBUTTONDBLCLK, RightButton, ButtonAction::DoubleClick},
    {WM_RBUTTONUP, RightButton, ButtonAction::Release},
    {WM_MBUTTONDOWN, MiddleButton, ButtonAction::Press},
    {WM_MBUTTONDBLCLK, MiddleButton, ButtonAction::DoubleClick},
    {WM_MBUTTONUP, MiddleButton, ButtonAction::Release},
    {WM_XBUTTONDOWN, 0, ButtonAction::Press},
    {WM_XBUTTONDBLCLK, 0, ButtonAction::DoubleClick},
    {WM_XBUTTONUP, 0, ButtonAction::Release},
};

MouseEvent mouseEvent(std::int16_t button, WPARAM wParam, LPARAM lParam) {
  std::int16_t shift = 0;
  if (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) shift |= ShiftKey;
  if (GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) shift |= ControlKey;
  if (GetKeyState(VK_MENU) < 0) shift |= AltKey;
  return MouseEvent{button, shift, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

PixelRect windowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return PixelRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

void paint(const State& state, HDC dc, const RECT& dirty) {
  const RECT pictureRect{0, 0, state.pictureDc != nullptr ? state.pictureSize.cx : 0,
                         state.pictureDc != nullptr ? state.pictureSize.cy : 0};
  RECT covered{};
  if (IntersectRect(&covered, &dirty, &pictureRect)) {
    BitBlt(dc, covered.left, covered.top, covered.right - covered.left, covered.bottom - covered.top, state.pictureDc,
           covered.left, covered.top, SRCCOPY);
  }
  // Beyond the picture, to the right and below it, the background colour shows.
  const RECT right{std::max(dirty.left, pictureRect.right), dirty.top, dirty.right, dirty.bottom};
  const RECT below{dirty.left, std::max(dirty.top, pictureRect.bottom), std::min(dirty.right, pictureRect.right),
                   dirty.bottom};
  for (const RECT& strip : {right, below}) {
    if (strip.left < strip.right && strip.top < strip.bottom) FillRect(dc, &strip, state.background);
  }
}

void raisePeriod(State& state) {
  if (!state.periodRaised) state.periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
}

void releasePeriod(State& state) {
  if (state.periodRaised) timeEndPeriod(1);
  state.periodRaised = false;
}

void armTimer(State& state) {
  if (state.window != nullptr)
    SetTimer(state.window, TimerId, std::max<UINT>(USER_TIMER_MINIMUM, state.intervalMs), nullptr);
}

void timerMessage(State& state) {
  if (!state.timerRunning) return;
  const LONGLONG now = counterNow();
  // Windows rounds timer periods to its clock, so a WM_TIMER can come a little early;
  // within a quarter of the interval it counts as the one due.
  if (now < state.deadline - state.interval / 4) return;
  state.deadline += state.interval;
  if (state.deadline <= now) {
    // Late by a whole interval or more: the missed ticks are dropped, not made up,
    // and the deadlines stay on their grid.
    state.deadline += ((now - state.deadline) / state.interval + 1) * state.interval;
  }
  if (state.sink != nullptr) state.sink->timerDue();
}

LRESULT handleMessage(State& state, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  EventSink* const sink = state.sink;
  switch (message) {
    case WM_ERASEBKGND:
      // WM_PAINT fills every pixel; erasing first would flash the background colour.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(window, &ps)) {
        paint(state, dc, ps.rcPaint);
        EndPaint(window, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT: {
      // PrintWindow and the like ask for the content through here.
      RECT client{};
      GetClientRect(window, &client);
      paint(state, reinterpret_cast<HDC>(wParam), client);
      return 0;
    }
    case WM_TIMER:
      if (wParam == TimerId) timerMessage(state);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const PixelRect rect = windowRect(window);
      if (!state.applying && rect != state.known) {
        state.known = rect;
        if (sink != nullptr) sink->geometryChanged(rect);
      }
      return 0;
    }

    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP: {
      const auto* const button = std::find_if(std::begin(MouseButtons), std::end(MouseButtons),
                                              [&](const MouseButton& b) { return b.message == message; });
      const bool extra = button->code == 0;
      const std::int16_t code = !extra                                   ? button->code
                                : GET_XBUTTON_WPARAM(wParam) == XBUTTON2 ? XButton2Code
                                                                         : XButton1Code;
      const MouseEvent event = mouseEvent(code, wParam, lParam);
      if (button->action == ButtonAction::Release) {
        // The release of the last held button ends the capture taken at the press.
        if (heldButtons(GET_KEYSTATE_WPARAM(wParam)) == 0 && GetCapture() == window) ReleaseCapture();
        if (sink != nullptr) sink->mouseReleased(event);
      } else {
        // Captured, a release off the window still arrives, and the runtime decides
        // that it makes no click.
        SetCapture(window);
        if (sink != nullptr && button->action == ButtonAction::Press) sink->mousePressed(event);
        if (sink != nullptr && button->action == ButtonAction::DoubleClick) sink->mouseDoubleClicked(event);
      }
      // The extra buttons' messages are answered TRUE, as Windows asks.
      return extra ? TRUE : 0;
    }
    case WM_MOUSEMOVE:
      if (sink != nullptr) sink->mouseMoved(mouseEvent(heldButtons(GET_KEYSTATE_WPARAM(wParam)), wParam, lParam));
      return 0;

    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR: {
      const KeyAction action = message == WM_CHAR                                  ? KeyAction::Press
                               : message == WM_KEYDOWN || message == WM_SYSKEYDOWN ? KeyAction::Down
                                                                                   : KeyAction::Up;
      if (sink != nullptr) sink->keyEvent(KeyEvent{action, static_cast<std::int32_t>(wParam), shiftState()});
      // Windows' own handling turns Alt+F4 into WM_CLOSE.
      if (message == WM_SYSKEYDOWN || message == WM_SYSKEYUP) break;
      return 0;
    }

    case WM_CLOSE:
      // The runtime ends the run and destroys the window itself.
      if (sink != nullptr) sink->closeRequested();
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // After this returns Windows may end the process at any moment.
      if (wParam != FALSE && sink != nullptr) sink->closeRequested();
      return 0;
    case WM_NCDESTROY: state.window = nullptr; break;
    default: break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* state = reinterpret_cast<State*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (state == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // Nothing here throws (the sink's calls do not), so nothing unwinds Windows' frames.
  return handleMessage(*state, window, message, wParam, lParam);
}

// Windows centres a message box on the screen's work area; the program's boxes belong
// on their window, so the box is moved there as it is first activated, before it shows.
LRESULT CALLBACK boxHookProcedure(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(wParam);
    const HWND owner = GetWindow(box, GW_OWNER);
    State* const state = stateOf(owner);
    if (state != nullptr && state->boxHook != nullptr) {
      const PixelRect ours = windowRect(owner);
      const PixelRect its = windowRect(box);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
      const RECT work = monitor.rcWork;
      const int left = std::clamp(ours.left + (ours.width - its.width) / 2, static_cast<int>(work.left),
                                  std::max<int>(work.left, work.right - its.width));
      const int top = std::clamp(ours.top + (ours.height - its.height) / 2, static_cast<int>(work.top),
                                 std::max<int>(work.top, work.bottom - its.height));
      SetWindowPos(box, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Once placed it is the user's; a later activation must not move it back.
      const HHOOK hook = state->boxHook;
      state->boxHook = nullptr;
      UnhookWindowsHookEx(hook);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL CALLBACK endBox(HWND window, LPARAM lParam) {
  const auto& state = *reinterpret_cast<const State*>(lParam);
  wchar_t name[std::size(BoxClassName) + 1] = {};
  if (GetClassNameW(window, name, static_cast<int>(std::size(name))) != 0 && std::wcscmp(name, BoxClassName) == 0 &&
      (state.window == nullptr || GetWindow(window, GW_OWNER) == state.window)) {
    EndDialog(window, 0);
  }
  return TRUE;
}

// The picture's decoding, done on a thread of its own while the window is made: under
// Wine making the first window takes about as long as decoding the picture. The thread
// joins the process's multithreaded apartment for WIC and leaves it when done, so the
// program's own thread never initialises COM.
struct PictureJob {
  std::span<const std::uint8_t> bytes;
  HBITMAP bitmap = nullptr;
  SIZE size{};
  HRESULT result = E_FAIL;
};

template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Decodes into a bitmap of the screen's own format: WIC's decoder is made by its class
// id, which skips the factory's search of every registered decoder, and a baseline JPEG
// comes out of it as 24-bit BGR, a DIB's own layout, which GDI converts once here rather
// than at every paint (under Wine a paint that comes later shows as flicker).
HRESULT decodeJpeg(PictureJob& job) {
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, job.bytes.size());
  if (memory == nullptr) return E_OUTOFMEMORY;
  std::memcpy(GlobalLock(memory), job.bytes.data(), job.bytes.size());
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  // The stream frees the copy when it is released.
  HRESULT result = CreateStreamOnHGlobal(memory, TRUE, &stream);
  if (FAILED(result)) {
    GlobalFree(memory);
    return result;
  }
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  UINT width = 0;
  UINT height = 0;
  WICPixelFormatGUID format{};
  result = CoCreateInstance(CLSID_WICJpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                            reinterpret_cast<void**>(&decoder));
  if (SUCCEEDED(result)) result = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, &frame);
  if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
  // Refused before anything is allocated for it (see MaxPictureSide).
  if (SUCCEEDED(result) && (width > MaxPictureSide || height > MaxPictureSide)) {
    result = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  }
  if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
  IWICFormatConverter* converter = nullptr;
  IWICBitmapSource* source = frame;
  if (SUCCEEDED(result) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR)) {
    // A greyscale or CMYK JPEG takes a converter.
    IWICImagingFactory* factory = nullptr;
    result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(&factory));
    if (SUCCEEDED(result)) result = factory->CreateFormatConverter(&converter);
    if (SUCCEEDED(result)) {
      result = converter->Initialize(frame, GUID_WICPixelFormat24bppBGR, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom);
      source = converter;
    }
    release(factory);
  }
  if (SUCCEEDED(result)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const UINT stride = (width * 3 + 3) & ~3U;
    std::vector<BYTE> pixels(static_cast<std::size_t>(stride) * height);
    result = source->CopyPixels(nullptr, stride, static_cast<UINT>(pixels.size()), pixels.data());
    if (SUCCEEDED(result)) {
      const HDC screen = GetDC(nullptr);
      job.bitmap = CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, pixels.data(), &info, DIB_RGB_COLORS);
      ReleaseDC(nullptr, screen);
      if (job.bitmap == nullptr) result = E_OUTOFMEMORY;
    }
    job.size = SIZE{static_cast<LONG>(width), static_cast<LONG>(height)};
  }
  release(converter);
  release(frame);
  release(decoder);
  release(stream);
  if (FAILED(result) && job.bitmap != nullptr) {
    DeleteObject(job.bitmap);
    job.bitmap = nullptr;
  }
  return result;
}

DWORD WINAPI decodeOnThread(void* parameter) {
  auto& job = *static_cast<PictureJob*>(parameter);
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // Run on a thread already in an apartment of the other kind (when no thread could
  // be made), COM is there all the same.
  // Nothing may leave the thread: it would end the process by std::terminate.
  try {
    job.result = FAILED(com) && com != RPC_E_CHANGED_MODE ? com : decodeJpeg(job);
  } catch (const std::bad_alloc&) {
    job.result = E_OUTOFMEMORY;
  } catch (...) {
    job.result = E_UNEXPECTED;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return 0;
}

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(const ProgramInfo& program) {
    state_.instance = GetModuleHandleW(nullptr);
    state_.className = wide(program.name) + L"Form";
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    state_.counterFrequency = frequency.QuadPart;

    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    // No CS_HREDRAW or CS_VREDRAW: the picture is anchored at the top-left corner, so
    // a resize only needs the uncovered strips painted, not the whole window.
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = state_.instance;
    windowClass.hIcon = LoadIconW(state_.instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    windowClass.lpszClassName = state_.className.c_str();
    if (RegisterClassExW(&windowClass) == 0) {
      cleanUp();
      throw PlatformError("cannot register the window class (error " + std::to_string(GetLastError()) + ")");
    }
    state_.classRegistered = true;
    if (GetSystemMetrics(SM_CXSCREEN) <= 0 || GetSystemMetrics(SM_CYSCREEN) <= 0) {
      cleanUp();
      throw PlatformError("no screen to open a window on");
    }
  }

  ~Win32Platform() override { cleanUp(); }
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  void setEventSink(EventSink* sink) override { state_.sink = sink; }

  ScreenInfo screen() const override {
    // The primary monitor, which Windows places at (0, 0) of the virtual screen.
    ScreenInfo info{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 96.0};
    // The manifest declares the program DPI-aware, so this is the real logical
    // resolution, not the 96 that Windows tells programs it scales.
    if (HDC dc = GetDC(nullptr)) {
      const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
      if (dpi > 0) info.dpi = dpi;
      ReleaseDC(nullptr, dc);
    }
    return info;
  }

  void createWindow(const WindowSpec& spec) override {
    destroyWindow();
    // Nothing may throw while the thread works on the job, which lives on this frame.
    const std::wstring title = wide(spec.title);
    PictureJob job{spec.picture};
    // Should no thread be made, the picture is decoded here once the window is.
    const HANDLE decoder = spec.picture.empty() ? nullptr : CreateThread(nullptr, 0, decodeOnThread, &job, 0, nullptr);
    state_.background = CreateSolidBrush(RGB(spec.background.red, spec.background.green, spec.background.blue));
    state_.known = PixelRect{};
    state_.shown = false;
    state_.window = CreateWindowExW(WS_EX_TOOLWINDOW, state_.className.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                    nullptr, nullptr, state_.instance, &state_);
    const DWORD windowError = GetLastError();
    if (decoder != nullptr) {
      WaitForSingleObject(decoder, INFINITE);
      CloseHandle(decoder);
    } else if (!spec.picture.empty()) {
      decodeOnThread(&job);
    }
    if (job.bitmap != nullptr) {
      state_.picture = job.bitmap;
      state_.pictureSize = job.size;
      state_.pictureDc = CreateCompatibleDC(nullptr);
      state_.pictureDcDefault = SelectObject(state_.pictureDc, job.bitmap);
    }
    if (state_.window == nullptr) {
      destroyWindow();
      throw PlatformError("cannot create the window (error " + std::to_string(windowError) + ")");
    }
    if (!spec.picture.empty() && job.bitmap == nullptr) {
      destroyWindow();
      throw PlatformError("cannot decode the background picture (error " +
                          std::to_string(static_cast<unsigned long>(job.result)) + ")");
    }
    if (state_.timerRunning) armTimer(state_);
  }

  void destroyWindow() override {
    if (state_.window != nullptr) {
      KillTimer(state_.window, TimerId);
      // Destroying the window also destroys a box it owns, which ends that box's loop.
      DestroyWindow(state_.window);
      state_.window = nullptr;
    }
    releaseWindowResources();
  }

  // Windows holds any rectangle a popup window is given; what it changes anyway is
  // read back after the move.
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override {
    if (rect.width >= 0 && rect.height >= 0) return std::nullopt;
    return PixelRect{rect.left, rect.top, std::max(rect.width, 0), std::max(rect.height, 0)};
  }

  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override {
    if (state_.window == nullptr) return std::nullopt;
    const bool area = rect.width > 0 && rect.height > 0;
    UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE;
    // Wine makes a window of no area a pixel that nobody paints, so it is hidden
    // until it has area again; on Windows nothing shows either way.
    if (!area && IsWindowVisible(state_.window)) flags |= SWP_HIDEWINDOW;
    state_.applying = true;
    SetWindowPos(state_.window, nullptr, rect.left, rect.top, rect.width, rect.height, flags);
    // Shown, and activated, as showWindow() would have done had it had area then.
    if (area && state_.shown && !IsWindowVisible(state_.window)) ShowWindow(state_.window, SW_SHOW);
    state_.applying = false;
    // The strips a growth uncovers are painted now, before anything else runs, so that
    // they never show stale pixels. (Wine paints them only once its X server reports
    // them exposed, a round trip later.)
    if (area) UpdateWindow(state_.window);
    state_.known = windowRect(state_.window);
    if (state_.known != rect) return state_.known;
    return std::nullopt;
  }

  void showWindow() override {
    if (state_.window == nullptr) return;
    state_.shown = true;
    if (state_.known.width <= 0 || state_.known.height <= 0) return;
    ShowWindow(state_.window, SW_SHOW);
    UpdateWindow(state_.window);
  }

  void startTimer(std::chrono::milliseconds interval) override {
    const auto milliseconds = std::max<std::chrono::milliseconds::rep>(1, interval.count());
    state_.intervalMs = static_cast<UINT>(std::min<std::chrono::milliseconds::rep>(milliseconds, USER_TIMER_MAXIMUM));
    state_.interval = std::max<LONGLONG>(1, state_.counterFrequency * state_.intervalMs / 1000);
    state_.deadline = counterNow() + state_.interval;
    state_.timerRunning = true;
    // Windows' default clock of about 15.6 ms would stretch every 10 ms tick; the finer
    // one costs power, so it is held only while the timer runs.
    raisePeriod(state_);
    armTimer(state_);
  }

  void stopTimer() override {
    if (state_.window != nullptr) KillTimer(state_.window, TimerId);
    state_.timerRunning = false;
    releasePeriod(state_);
  }

  // The manifest asks for version 6 of the common controls, so a box's buttons are
  // theirs, and the first box would load them while the user waits (about 40 ms under
  // Wine, most of its click-to-box time). Loading them now, under the same activation
  // context, leaves only the box itself to that click.
  void prepareMessageBoxes(std::span<const std::uint32_t>) override {
    if (state_.commonControls == nullptr) state_.commonControls = LoadLibraryW(L"comctl32.dll");
  }

  int showMessageBox(const MessageBoxRequest& request) override {
    if (state_.quitting) return 0;
    const std::wstring text = wide(request.text);
    const std::wstring title = wide(request.title);
    if (state_.window != nullptr) {
      state_.boxHook = SetWindowsHookExW(WH_CBT, boxHookProcedure, nullptr, GetCurrentThreadId());
    }
    ++state_.openBoxes;
    const int answer = MessageBoxW(state_.window, text.c_str(), title.c_str(), request.flags);
    --state_.openBoxes;
    if (state_.boxHook != nullptr) {
      UnhookWindowsHookEx(state_.boxHook);
      state_.boxHook = nullptr;
    }
    return answer;
  }

  void runEventLoop() override {
    // quit() posts WM_QUIT, also when it was called before this loop started.
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void quit() override {
    if (state_.quitting) return;
    state_.quitting = true;
    // A box's own loop also ends on WM_QUIT and posts it again, so the event loop below
    // it sees it too.
    PostQuitMessage(0);
    if (state_.openBoxes > 0) {
      EnumThreadWindows(GetCurrentThreadId(), endBox, reinterpret_cast<LPARAM>(&state_));
    }
  }

 private:
  void releaseWindowResources() {
    if (state_.pictureDc != nullptr) {
      SelectObject(state_.pictureDc, state_.pictureDcDefault);
      DeleteDC(state_.pictureDc);
      state_.pictureDc = nullptr;
    }
    if (state_.picture != nullptr) {
      DeleteObject(state_.picture);
      state_.picture = nullptr;
    }
    if (state_.background != nullptr) {
      DeleteObject(state_.background);
      state_.background = nullptr;
    }
  }

  void cleanUp() {
    destroyWindow();
    releasePeriod(state_);
    if (state_.classRegistered) UnregisterClassW(state_.className.c_str(), state_.instance);
    state_.classRegistered = false;
    if (state_.commonControls != nullptr) FreeLibrary(state_.commonControls);
    state_.commonControls = nullptr;
  }

  State state_;
};

}  // namespace

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<Win32Platform>(program);
}

}  // namespace quenlow::platform
