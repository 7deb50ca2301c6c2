// The window's mouse and keyboard messages as the contract's events, in Windows' own codes.
// windows.h first: windowsx.h needs its types.
// clang-format off
#include <windows.h>
#include <windowsx.h>
// clang-format on

#include <algorithm>
#include <iterator>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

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

// A mouse message carries Shift and Ctrl as they were when it was sent; Alt it does not.
MouseEvent mouseEvent(std::int16_t button, WPARAM wParam, LPARAM lParam) {
  std::int16_t shift = 0;
  if (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) shift |= ShiftKey;
  if (GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) shift |= ControlKey;
  if (GetKeyState(VK_MENU) < 0) shift |= AltKey;
  return MouseEvent{button, shift, GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
}

}  // namespace

Answer mouseButtonMessage(Window& window, const Message& message) {
  EventSink* const sink = window.process.sink;
  const auto* const button = std::find_if(std::begin(MouseButtons), std::end(MouseButtons),
                                          [&](const MouseButton& b) { return b.message == message.id; });
  if (button == std::end(MouseButtons)) return std::nullopt;
  const bool extra = button->code == 0;
  const std::int16_t code = !extra                                           ? button->code
                            : GET_XBUTTON_WPARAM(message.wParam) == XBUTTON2 ? XButton2Code
                                                                             : XButton1Code;
  const MouseEvent event = mouseEvent(code, message.wParam, message.lParam);
  if (button->action == ButtonAction::Release) {
    // The release of the last held button ends the capture taken at the press.
    if (heldButtons(GET_KEYSTATE_WPARAM(message.wParam)) == 0 && GetCapture() == message.window) ReleaseCapture();
    if (sink != nullptr) sink->mouseReleased(event);
  } else {
    // Captured, a release off the window still arrives, and the runtime decides
    // that it makes no click.
    SetCapture(message.window);
    if (sink != nullptr && button->action == ButtonAction::Press) sink->mousePressed(event);
    if (sink != nullptr && button->action == ButtonAction::DoubleClick) sink->mouseDoubleClicked(event);
  }
  // The extra buttons' messages are answered TRUE, as Windows asks.
  return extra ? TRUE : 0;
}

Answer mouseMoveMessage(Window& window, const Message& message) {
  EventSink* const sink = window.process.sink;
  if (sink != nullptr) {
    sink->mouseMoved(mouseEvent(heldButtons(GET_KEYSTATE_WPARAM(message.wParam)), message.wParam, message.lParam));
  }
  return 0;
}

Answer keyMessage(Window& window, const Message& message) {
  const KeyAction action = message.id == WM_CHAR                                     ? KeyAction::Press
                           : message.id == WM_KEYDOWN || message.id == WM_SYSKEYDOWN ? KeyAction::Down
                                                                                     : KeyAction::Up;
  EventSink* const sink = window.process.sink;
  if (sink != nullptr) sink->keyEvent(KeyEvent{action, static_cast<std::int32_t>(message.wParam), shiftState()});
  // Windows' own handling turns Alt+F4 into WM_CLOSE.
  if (message.id == WM_SYSKEYDOWN || message.id == WM_SYSKEYUP) return std::nullopt;
  return 0;
}

}  // namespace quenlow::platform::win32
