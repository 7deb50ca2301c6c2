// Which file answers each of the window's messages; the rest are Windows' own.
#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

// An empty Answer leaves the message to DefWindowProcW; a value, even 0, is the final result. The
// handlers called here may return either.
Answer answer(Window& window, const Message& message) {
  switch (message.id) {
    case WM_ERASEBKGND:
    case WM_PAINT:
    case WM_PRINTCLIENT: return paintMessage(window, message);
    case WM_TIMER: return timerMessage(window, message);
    case WM_WINDOWPOSCHANGED: return geometryMessage(window, message);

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
    case WM_XBUTTONUP: return mouseButtonMessage(window, message);
    case WM_MOUSEMOVE: return mouseMoveMessage(window, message);
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR: return keyMessage(window, message);

    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION: return sessionMessage(window, message);
    // The last message a window gets. With the handle cleared, ~Window neither disarms the timer
    // on nor destroys a window already gone.
    case WM_NCDESTROY: window.handle = nullptr; return std::nullopt;
    default: return std::nullopt;
  }
}

}  // namespace

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // lParam carries the Window that makeWindow gave CreateWindowExW. It is stored before the lookup
  // below, so this message already reaches answer(), while window.handle is still null.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* ours = reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages sent ahead of WM_NCCREATE find no pointer yet.
  if (ours == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  // Nothing here throws (the sink's calls do not), so nothing unwinds Windows' frames.
  const Answer answered = answer(*ours, Message{window, message, wParam, lParam});
  return answered ? *answered : DefWindowProcW(window, message, wParam, lParam);
}

// User data means a Window only under this procedure, so the procedure is compared before the
// cast; a null or foreign handle gives nullptr.
Window* windowOf(HWND window) {
  if (window == nullptr || GetWindowLongPtrW(window, GWLP_WNDPROC) != reinterpret_cast<LONG_PTR>(&windowProcedure)) {
    return nullptr;
  }
  return reinterpret_cast<Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace quenlow::platform::win32
