// The program's input codes for Qt's and X's; see input_codes.hpp.
#include "platform/qt/input_codes.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <bit>

#include "platform/platform.hpp"

namespace quenlow::platform::qt {

// Stateless translations in two stages: X's button number or modifier mask becomes Qt's value, and
// Qt's value becomes the program's code. Nothing is kept between calls, so the functions may be
// called in any order. buttonsCode builds its mask by asking buttonCode about one flag at a time,
// so a change to a single button's code carries over to the mask of held buttons. virtualKey tries
// ranges before tables, and the order of its tests decides the keys that exist both on the keypad
// and on the main block.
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
  // countr_zero(0) is 32, which the cap below would turn into the top code, so no button has to
  // leave here.
  if (bit == 0) return 0;
  const int index = std::countr_zero(bit);
  // Qt's back button is 8, bit 3, and comes out as 8. The cap at bit 14 gives 16384 at most; bit
  // 15 would not fit a positive 16-bit value.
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
  // The wheel's numbers, 4 to 7, end here as well as 0. The bounds also keep the subtraction below
  // from wrapping and the result within Qt's button flags.
  if (button < 10 || button > 31) return Qt::NoButton;
  // 10 gives ExtraButton3 itself, 11 the flag after it, and 31 shifts by 21 to bit 26, Qt's last
  // button.
  return static_cast<Qt::MouseButton>(static_cast<unsigned>(Qt::ExtraButton3) << (button - 10));
}

// Other bits of the mask, such as Lock and the held buttons, are dropped. KeypadModifier is never
// set here.
Qt::KeyboardModifiers qtModifiers(std::uint16_t state) {
  Qt::KeyboardModifiers modifiers;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (state & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
  return modifiers;
}

std::int16_t buttonsCode(Qt::MouseButtons buttons) {
  std::int16_t code = 0;
  // The test for 0 ends the loop should the bit ever be shifted out at the top.
  for (unsigned bit = 1; bit != 0 && bit <= static_cast<unsigned>(Qt::MaxMouseButton); bit <<= 1) {
    if (buttons.testFlag(static_cast<Qt::MouseButton>(bit))) {
      // Or'ed, not added: buttons past the fifteenth share one code, and adding it twice would
      // overflow.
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
  // Must come before the plain digits below, which would take these keys too and give the main
  // row's code. Keypad 5 is Numpad0 + 5.
  if ((modifiers & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) return vk::Numpad0 + (key - Qt::Key_0);
  // Qt's values for letters and digits are their ASCII codes, as Windows' are: Key_A is 65 in
  // both.
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return vk::F1 + (key - Qt::Key_F1);
  struct Pair {
    int qt;
    std::int32_t vk;
  };
  // Minus, Period and Slash are in both tables with different codes. Asterisk and Plus are only
  // here, so without the keypad modifier they end above UnmappedKeyBase.
  static constexpr Pair keypad[] = {{Qt::Key_Asterisk, vk::Multiply},
                                    {Qt::Key_Plus, vk::Add},
                                    {Qt::Key_Minus, vk::Subtract},
                                    {Qt::Key_Period, vk::Decimal},
                                    {Qt::Key_Slash, vk::Divide}};
  // Two Qt keys may share one code: Qt reports Shift+Tab as Backtab, which is still the Tab key.
  static constexpr Pair keys[] = {{Qt::Key_Backspace, vk::Back},
                                  {Qt::Key_Tab, vk::Tab},
                                  {Qt::Key_Backtab, vk::Tab},
                                  {Qt::Key_Clear, vk::Clear},
                                  {Qt::Key_Return, vk::Return},
                                  {Qt::Key_Enter, vk::Return},
                                  {Qt::Key_Shift, vk::Shift},
                                  {Qt::Key_Control, vk::Control},
                                  {Qt::Key_Alt, vk::Menu},
                                  {Qt::Key_Pause, vk::Pause},
                                  {Qt::Key_CapsLock, vk::Capital},
                                  {Qt::Key_Escape, vk::Escape},
                                  {Qt::Key_Space, vk::Space},
                                  {Qt::Key_PageUp, vk::Prior},
                                  {Qt::Key_PageDown, vk::Next},
                                  {Qt::Key_End, vk::End},
                                  {Qt::Key_Home, vk::Home},
                                  {Qt::Key_Left, vk::Left},
                                  {Qt::Key_Up, vk::Up},
                                  {Qt::Key_Right, vk::Right},
                                  {Qt::Key_Down, vk::Down},
                                  {Qt::Key_Print, vk::Snapshot},
                                  {Qt::Key_Insert, vk::Insert},
                                  {Qt::Key_Delete, vk::Delete},
                                  {Qt::Key_Meta, vk::LWin},
                                  {Qt::Key_Menu, vk::Apps},
                                  {Qt::Key_NumLock, vk::NumLock},
                                  {Qt::Key_ScrollLock, vk::Scroll},
                                  {Qt::Key_Semicolon, vk::Oem1},
                                  {Qt::Key_Equal, vk::OemPlus},
                                  {Qt::Key_Comma, vk::OemComma},
                                  {Qt::Key_Minus, vk::OemMinus},
                                  {Qt::Key_Period, vk::OemPeriod},
                                  {Qt::Key_Slash, vk::Oem2},
                                  {Qt::Key_QuoteLeft, vk::Oem3},
                                  {Qt::Key_BracketLeft, vk::Oem4},
                                  {Qt::Key_Backslash, vk::Oem5},
                                  {Qt::Key_BracketRight, vk::Oem6},
                                  {Qt::Key_Apostrophe, vk::Oem7}};
  // Searched first so that the keypad's code wins. A keypad key not listed there, such as Enter or
  // an arrow, goes on to the main table.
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
