// Where the window is and whether it shows: the runtime's rectangles applied at once,
// and the changes Windows makes reported.
#include <algorithm>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {

PixelRect windowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return PixelRect{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
}

// Windows holds any rectangle a popup window is given; what it changes anyway is
// read back after the move.
std::optional<PixelRect> fitWindowRect(const PixelRect& rect) {
  if (rect.width >= 0 && rect.height >= 0) return std::nullopt;
  return PixelRect{rect.left, rect.top, std::max(rect.width, 0), std::max(rect.height, 0)};
}

std::optional<PixelRect> setWindowGeometry(Window& window, const PixelRect& rect) {
  const HWND handle = window.handle;
  if (handle == nullptr) return std::nullopt;
  const bool area = rect.width > 0 && rect.height > 0;
  UINT flags = SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE;
  // Wine makes a window of no area a pixel that nobody paints, so it is hidden
  // until it has area again; on Windows nothing shows either way.
  if (!area && IsWindowVisible(handle)) flags |= SWP_HIDEWINDOW;
  window.applying = true;
  SetWindowPos(handle, nullptr, rect.left, rect.top, rect.width, rect.height, flags);
  // Shown, and activated, as showWindow() would have done had it had area then.
  if (area && window.shown && !IsWindowVisible(handle)) ShowWindow(handle, SW_SHOW);
  window.applying = false;
  // The strips a growth uncovers are painted now, before anything else runs, so that
  // they never show stale pixels. (Wine paints them only once its X server reports
  // them exposed, a round trip later.)
  if (area) UpdateWindow(handle);
  window.known = windowRect(handle);
  if (window.known != rect) return window.known;
  return std::nullopt;
}

void showWindow(Window& window) {
  if (window.handle == nullptr) return;
  window.shown = true;
  if (window.known.width <= 0 || window.known.height <= 0) return;
  ShowWindow(window.handle, SW_SHOW);
  UpdateWindow(window.handle);
}

Answer geometryMessage(Window& window, const Message& message) {
  const PixelRect rect = windowRect(message.window);
  if (!window.applying && rect != window.known) {
    window.known = rect;
    if (window.process.sink != nullptr) window.process.sink->geometryChanged(rect);
  }
  return 0;
}

}  // namespace quenlow::platform::win32
