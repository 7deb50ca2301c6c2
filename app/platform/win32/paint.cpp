// The window's pixels: the picture at the top-left corner, the background colour beyond it.
#include <algorithm>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

void paint(const Window& window, HDC dc, const RECT& dirty) {
  const Picture& picture = window.picture;
  const RECT pictureRect{0, 0, picture.dc != nullptr ? picture.size.cx : 0,
                         picture.dc != nullptr ? picture.size.cy : 0};
  RECT covered{};
  if (IntersectRect(&covered, &dirty, &pictureRect)) {
    BitBlt(dc, covered.left, covered.top, covered.right - covered.left, covered.bottom - covered.top, picture.dc,
           covered.left, covered.top, SRCCOPY);
  }
  // Beyond the picture, to the right and below it, the background colour shows.
  const RECT right{std::max(dirty.left, pictureRect.right), dirty.top, dirty.right, dirty.bottom};
  const RECT below{dirty.left, std::max(dirty.top, pictureRect.bottom), std::min(dirty.right, pictureRect.right),
                   dirty.bottom};
  for (const RECT& strip : {right, below}) {
    if (strip.left < strip.right && strip.top < strip.bottom) FillRect(dc, &strip, window.background);
  }
}

}  // namespace

Answer paintMessage(Window& window, const Message& message) {
  switch (message.id) {
    case WM_ERASEBKGND:
      // WM_PAINT fills every pixel; erasing first would flash the background colour.
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      if (HDC dc = BeginPaint(message.window, &ps)) {
        paint(window, dc, ps.rcPaint);
        EndPaint(message.window, &ps);
      }
      return 0;
    }
    case WM_PRINTCLIENT: {
      // PrintWindow and the like ask for the content through here.
      RECT client{};
      GetClientRect(message.window, &client);
      paint(window, reinterpret_cast<HDC>(message.wParam), client);
      return 0;
    }
    default: return std::nullopt;
  }
}

}  // namespace quenlow::platform::win32
