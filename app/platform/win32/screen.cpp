// The screen the window opens on, and its density, read when the runtime asks.
#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {

ScreenInfo primaryScreen() {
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

}  // namespace quenlow::platform::win32
