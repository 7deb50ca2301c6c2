// The Win32 benchmark floor: the least a 32-bit Windows program does to show Quenlow's opening, so that
// Quenlow.exe's figures under Wine can be read against Wine's own cost.
//
// It embeds the same JPEG and decodes it once with WIC's JPEG decoder, which every Windows since Vista ships
// (OLE's picture loader and GDI+ wrap it under Wine), and converts it once to the screen's format. A
// popup tool window (no frame, no task-bar entry) grows about the screen centre in 85 ticks of 10 ms and
// paints the picture from that section; a left click shows a one-line message box; a right-button press or
// WM_CLOSE ends the run with status 0. It has no manifest, no icon, no C++ library and nothing of Quenlow's
// runtime, and knows only 96 dpi: bench/run.py measures Quenlow.exe against it on a 96-dpi screen.

// windows.h first: the other Windows headers need its types.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
#include <wincodec.h>
// clang-format on

#include <cstddef>
#include <cstdint>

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
constexpr UINT kTickMs = figures::tick_ms;
constexpr int kHeightStep = figures::height_step_twips;
constexpr int kWidthStep = figures::width_step_twips;
constexpr int kLeftStep = figures::left_step_twips;
constexpr int kTopStep = figures::top_step_twips;
constexpr int kStopWidth = figures::stop_width_twips;
constexpr UINT_PTR kTimerId = 1;

struct Floor {
  HWND window = nullptr;
  HDC pictureDc = nullptr;
  bool timerRunning = false;
  bool periodRaised = false;
  bool shown = false;
  // Geometry in twips; every value the growth produces is a whole number of twips.
  int left = 0, top = 0, width = 0, height = 0;
};

// Rounds twips to the nearest pixel, halves upwards, for negative positions as well.
int toPixels(int twips) {
  const int n = 2 * twips + kTwipsPerPixel;
  const int d = 2 * kTwipsPerPixel;
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

// A box here would hold up the harness until its patience ran out; status 1 tells it at once.
[[noreturn]] void fail(const wchar_t* what) {
  OutputDebugStringW(what);
  ExitProcess(1);
}

template <typename T>
void release(T*& object) {
  if (object != nullptr) object->Release();
  object = nullptr;
}

// Decodes the embedded JPEG into a bitmap of the screen's format selected into a memory DC. WIC's JPEG decoder is
// made by its class id, which skips the factory's search of every registered decoder for one that takes the
// stream, and a baseline JPEG comes out of it as 24-bit BGR, a DIB's own layout, so nothing converts the pixels.
bool loadPicture(Floor& f) {
  const auto size = static_cast<SIZE_T>(quenlow::resources::BackgroundJpegSize);
  const HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return false;
  CopyMemory(GlobalLock(memory), quenlow::resources::BackgroundJpeg, size);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    GlobalFree(memory);
    return false;
  }
  IWICBitmapDecoder* decoder = nullptr;
  IWICBitmapFrameDecode* frame = nullptr;
  UINT width = 0, height = 0;
  WICPixelFormatGUID format{};
  bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICJpegDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                       reinterpret_cast<void**>(&decoder))) &&
            SUCCEEDED(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand)) &&
            SUCCEEDED(decoder->GetFrame(0, &frame)) && SUCCEEDED(frame->GetSize(&width, &height)) &&
            SUCCEEDED(frame->GetPixelFormat(&format)) && IsEqualGUID(format, GUID_WICPixelFormat24bppBGR);
  if (ok) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = static_cast<LONG>(width);
    info.bmiHeader.biHeight = -static_cast<LONG>(height);
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    const UINT stride = (width * 3 + 3) & ~3U;
    auto* const pixels = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, static_cast<SIZE_T>(stride) * height));
    ok = pixels != nullptr && SUCCEEDED(frame->CopyPixels(nullptr, stride, stride * height, pixels));
    // Converted once into the screen's format: a paint that converted it would come later, and Wine shows the
    // wait as flicker.
    const HDC screen = GetDC(nullptr);
    const HBITMAP bitmap =
        ok ? CreateDIBitmap(screen, &info.bmiHeader, CBM_INIT, pixels, &info, DIB_RGB_COLORS) : nullptr;
    ReleaseDC(nullptr, screen);
    if (pixels != nullptr) HeapFree(GetProcessHeap(), 0, pixels);
    ok = bitmap != nullptr;
    if (ok) {
      f.pictureDc = CreateCompatibleDC(nullptr);
      SelectObject(f.pictureDc, bitmap);
    }
  }
  release(frame);
  release(decoder);
  release(stream);
  return ok;
}

void stopTimer(Floor& f) {
  if (f.timerRunning) KillTimer(f.window, kTimerId);
  f.timerRunning = false;
  if (f.periodRaised) timeEndPeriod(1);
  f.periodRaised = false;
}

void tick(Floor& f) {
  f.height += kHeightStep;
  f.width += kWidthStep;
  f.left -= kLeftStep;
  f.top -= kTopStep;
  // Edges are rounded one by one, so the centre stays put on screen.
  const int x = toPixels(f.left), y = toPixels(f.top);
  const int w = toPixels(f.left + f.width) - x, h = toPixels(f.top + f.height) - y;
  if (w > 0 && h > 0) {
    // A window of no area stays hidden: Wine would show a pixel nobody paints.
    const UINT show = f.shown ? 0 : SWP_SHOWWINDOW;
    SetWindowPos(f.window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOOWNERZORDER | show);
    f.shown = true;
  }
  if (f.width >= kStopWidth) stopTimer(f);
}

Floor* floorOf(HWND window) { return reinterpret_cast<Floor*>(GetWindowLongPtrW(window, GWLP_USERDATA)); }

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  Floor* const f = floorOf(window);
  if (f == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  switch (message) {
    case WM_ERASEBKGND:
      // WM_PAINT covers every pixel: the window never grows past the picture at 96 dpi.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(window, &ps)) {
        const RECT& r = ps.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, f->pictureDc, r.left, r.top, SRCCOPY);
        EndPaint(window, &ps);
      }
      return 0;
    }
    case WM_TIMER:
      if (wParam == kTimerId && f->timerRunning) tick(*f);
      return 0;
    case WM_LBUTTONUP: MessageBoxW(window, L"Quenlow benchmark floor", L"Quenlow", MB_OK); return 0;
    case WM_RBUTTONDOWN:
    case WM_CLOSE: DestroyWindow(window); return 0;
    case WM_DESTROY:
      stopTimer(*f);
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  Floor f;
  // WIC is COM: it needs the thread in an apartment for the few calls that decode the picture.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  if (!com || !loadPicture(f)) fail(L"cannot decode the picture");
  CoUninitialize();

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = L"QuenlowFloor";
  if (RegisterClassExW(&windowClass) == 0) fail(L"cannot register the window class");

  // The start position is the screen centre for a window of zero size.
  f.left = GetSystemMetrics(SM_CXSCREEN) * kTwipsPerPixel / 2;
  f.top = GetSystemMetrics(SM_CYSCREEN) * kTwipsPerPixel / 2;
  f.window = CreateWindowExW(WS_EX_TOOLWINDOW, windowClass.lpszClassName, L"Quenlow floor", WS_POPUP, toPixels(f.left),
                             toPixels(f.top), 0, 0, nullptr, nullptr, instance, &f);
  if (f.window == nullptr) fail(L"cannot create the window");

  // Windows' default clock of about 15.6 ms would stretch every 10 ms tick.
  f.periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
  f.timerRunning = SetTimer(f.window, kTimerId, kTickMs, nullptr) != 0;

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return static_cast<int>(message.wParam);
}
