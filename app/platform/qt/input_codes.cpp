// The program's input codes for Qt's and X's; see input_codes.hpp.
#include "input_codes.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>

#include "platform/platform.hpp"

namespace quenlow::platform::qt {

std::int16_t buttonCode(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return LeftButton;
    case Qt::RightButton: return RightButton;
    case Qt::MiddleButton: return MiddleButton;
    default: break;
  }
  // The others (back, forward, extra buttons) keep Qt's order above 4; the few
  // past the fifteenth share the top code.
  const auto bit = static_cast<unsigned>(button);
  if (bit == 0) return 0;
  const int index = std::countr_zero(bit);
  return static_cast<std::int16_t>(1 << std::min(index, 14));
}

Qt::MouseButton qtButton(std::uint32_t button) {
  switch (button) {
    case 1: return Qt::LeftButton;
    case 2: return Qt::MiddleButton;
    case 3: return Qt::RightButton;
    case 8: return Qt::BackButton;
    case 9: return Qt::ForwardButton;
    default: break;
  }
  if (button < 10 || button > 31) return Qt::NoButton;
  return static_cast<Qt::MouseButton>(static_cast<unsigned>(Qt::ExtraButton3) << (button - 10));
}

Qt::KeyboardModifiers qtModifiers(std::uint16_t state) {
  Qt::KeyboardModifiers modifiers;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (state & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
  return modifiers;
}

std::int16_t buttonsCode(Qt::MouseButtons buttons) {
  std::int16_t code = 0;
  for (unsigned bit = 1; bit != 0 && bit <= static_cast<unsigned>(Qt::MaxMouseButton); bit <<= 1) {
    if (buttons.testFlag(static_cast<Qt::MouseButton>(bit))) {
      code = static_cast<std::int16_t>(code | buttonCode(static_cast<Qt::MouseButton>(bit)));
    }
  }
  return code;
}

std::int16_t shiftCode(Qt::KeyboardModifiers modifiers) {
  std::int16_t code = 0;
  if (modifiers & Qt::ShiftModifier) code |= ShiftKey;
  if (modifiers & Qt::ControlModifier) code |= ControlKey;
  if (modifiers & Qt::AltModifier) code |= AltKey;
  return code;
}

// A key Windows has no code for keeps Qt's, moved above UnmappedKeyBase, so that
// no key goes unreported or passes for another.
std::int32_t virtualKey(int key, Qt::KeyboardModifiers modifiers) {
  if ((modifiers & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + (key - Qt::Key_0);
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  struct Pair {
    int qt;
    std::int32_t vk;
  };
  static constexpr Pair keypad[] = {{Qt::Key_Asterisk, 0x6A},
                                    {Qt::Key_Plus, 0x6B},
                                    {Qt::Key_Minus, 0x6D},
                                    {Qt::Key_Period, 0x6E},
                                    {Qt::Key_Slash, 0x6F}};
  static constexpr Pair keys[] = {
      {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},          {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
      {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},        {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
      {Qt::Key_Alt, 0x12},       {Qt::Key_Pause, 0x13},        {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},
      {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},       {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},
      {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},         {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},
      {Qt::Key_Down, 0x28},      {Qt::Key_Print, 0x2C},        {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
      {Qt::Key_Meta, 0x5B},      {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},   {Qt::Key_ScrollLock, 0x91},
      {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},        {Qt::Key_Comma, 0xBC},     {Qt::Key_Minus, 0xBD},
      {Qt::Key_Period, 0xBE},    {Qt::Key_Slash, 0xBF},        {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
      {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE}};
  if (modifiers & Qt::KeypadModifier) {
    for (const Pair& pair : keypad) {
      if (pair.qt == key) return pair.vk;
    }
  }
  for (const Pair& pair : keys) {
    if (pair.qt == key) return pair.vk;
  }
  return UnmappedKeyBase + key;
}

}  // namespace quenlow::platform::qt
