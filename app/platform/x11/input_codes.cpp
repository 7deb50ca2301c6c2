// Windows' codes for X's; see input_codes.hpp.
#include "platform/x11/input_codes.hpp"

#include <xcb/xproto.h>

#define XK_MISCELLANY
#define XK_XKB_KEYS
#define XK_LATIN1
#include <X11/keysymdef.h>

#include <algorithm>

#include "platform/platform.hpp"

namespace quenlow::platform::x11 {
namespace {

// A mapping's empty column (X11/X.h).
constexpr std::uint32_t NoSymbol = 0;
constexpr std::uint32_t KeypadFirst = XK_KP_Space;
constexpr std::uint32_t KeypadLast = XK_KP_Equal;
// Symbols from here on are a Unicode code point each, offset by this (X11/keysymdef.h).
constexpr std::uint32_t UnicodeBase = 0x01000000;

// The function keys and the keypad's digits are counted off from the first, in X as in
// Windows.
static_assert(vk::F24 - vk::F1 == XK_F24 - XK_F1 && vk::Numpad9 - vk::Numpad0 == XK_KP_9 - XK_KP_0);

bool isKeypad(std::uint32_t symbol) { return symbol >= KeypadFirst && symbol <= KeypadLast; }

std::uint32_t lower(std::uint32_t symbol) { return symbol >= XK_A && symbol <= XK_Z ? symbol + (XK_a - XK_A) : symbol; }

struct Pair {
  std::uint32_t symbol;
  std::int32_t virtualKey;
};

// Keys by their unshifted symbol, as Windows names the key rather than what it typed.
constexpr Pair VirtualKeys[] = {{XK_BackSpace, vk::Back},
                                {XK_Tab, vk::Tab},
                                {XK_ISO_Left_Tab, vk::Tab},
                                {XK_Clear, vk::Clear},
                                {XK_Return, vk::Return},
                                {XK_KP_Enter, vk::Return},
                                {XK_Shift_L, vk::Shift},
                                {XK_Shift_R, vk::Shift},
                                {XK_Control_L, vk::Control},
                                {XK_Control_R, vk::Control},
                                {XK_Alt_L, vk::Menu},
                                {XK_Alt_R, vk::Menu},
                                {XK_Meta_L, vk::Menu},
                                {XK_Meta_R, vk::Menu},
                                {XK_Pause, vk::Pause},
                                {XK_Caps_Lock, vk::Capital},
                                {XK_Escape, vk::Escape},
                                {XK_space, vk::Space},
                                {XK_Prior, vk::Prior},
                                {XK_Next, vk::Next},
                                {XK_End, vk::End},
                                {XK_Home, vk::Home},
                                {XK_Left, vk::Left},
                                {XK_Up, vk::Up},
                                {XK_Right, vk::Right},
                                {XK_Down, vk::Down},
                                {XK_Print, vk::Snapshot},
                                {XK_Insert, vk::Insert},
                                {XK_Delete, vk::Delete},
                                {XK_Super_L, vk::LWin},
                                {XK_Super_R, vk::RWin},
                                {XK_Menu, vk::Apps},
                                {XK_Num_Lock, vk::NumLock},
                                {XK_Scroll_Lock, vk::Scroll},
                                {XK_semicolon, vk::Oem1},
                                {XK_equal, vk::OemPlus},
                                {XK_comma, vk::OemComma},
                                {XK_minus, vk::OemMinus},
                                {XK_period, vk::OemPeriod},
                                {XK_slash, vk::Oem2},
                                {XK_grave, vk::Oem3},
                                {XK_bracketleft, vk::Oem4},
                                {XK_backslash, vk::Oem5},
                                {XK_bracketright, vk::Oem6},
                                {XK_apostrophe, vk::Oem7},
                                // The keypad without Num Lock moves the cursor, as the keys it doubles.
                                {XK_KP_Home, vk::Home},
                                {XK_KP_Left, vk::Left},
                                {XK_KP_Up, vk::Up},
                                {XK_KP_Right, vk::Right},
                                {XK_KP_Down, vk::Down},
                                {XK_KP_Prior, vk::Prior},
                                {XK_KP_Next, vk::Next},
                                {XK_KP_End, vk::End},
                                {XK_KP_Begin, vk::Clear},
                                {XK_KP_Insert, vk::Insert},
                                {XK_KP_Delete, vk::Delete},
                                {XK_KP_Multiply, vk::Multiply},
                                {XK_KP_Add, vk::Add},
                                {XK_KP_Subtract, vk::Subtract},
                                {XK_KP_Decimal, vk::Decimal},
                                {XK_KP_Separator, vk::Separator},
                                {XK_KP_Divide, vk::Divide}};

std::int32_t virtualKeyOf(std::uint32_t symbol) {
  symbol = lower(symbol);
  // Windows names letters and digits by their capital's and their own ASCII codes.
  if (symbol >= XK_a && symbol <= XK_z) return static_cast<std::int32_t>(symbol - XK_a + 'A');
  if (symbol >= XK_0 && symbol <= XK_9) return static_cast<std::int32_t>(symbol - XK_0 + '0');
  if (symbol >= XK_KP_0 && symbol <= XK_KP_9) return vk::Numpad0 + static_cast<std::int32_t>(symbol - XK_KP_0);
  if (symbol >= XK_F1 && symbol <= XK_F24) return vk::F1 + static_cast<std::int32_t>(symbol - XK_F1);
  const auto* found = std::find_if(std::begin(VirtualKeys), std::end(VirtualKeys),
                                   [symbol](const Pair& pair) { return pair.symbol == symbol; });
  if (found != std::end(VirtualKeys)) return found->virtualKey;
  return UnmappedKeyBase + static_cast<std::int32_t>(symbol);
}

char16_t textOf(std::uint32_t symbol, std::uint16_t state) {
  std::uint32_t code = 0;
  if ((symbol >= XK_space && symbol <= XK_asciitilde) || (symbol >= XK_nobreakspace && symbol <= XK_ydiaeresis)) {
    // Latin-1's symbols are its code points.
    code = symbol;
  } else if (symbol >= UnicodeBase && symbol <= UnicodeBase + 0xffff) {
    code = symbol - UnicodeBase;
  } else if (symbol >= XK_KP_Multiply && symbol <= KeypadLast) {
    // The keypad's digits and operators type their ASCII counterparts, which lie as far
    // from NUL as they from the keypad's space.
    code = symbol - XK_KP_Space;
  } else {
    switch (symbol) {
      case XK_BackSpace: return u'\b';
      case XK_Tab: return u'\t';
      case XK_Return:
      case XK_KP_Enter: return u'\r';
      case XK_Escape: return u'\x1b';
      case XK_KP_Space: return u' ';
      default: return 0;
    }
  }
  // Ctrl with a letter or one of @[\]^_ types the control character, as a terminal
  // and Windows both have it.
  if ((state & XCB_MOD_MASK_CONTROL) != 0 && code >= '@' && code <= '~') return static_cast<char16_t>(code & 0x1f);
  return static_cast<char16_t>(code);
}

}  // namespace

std::optional<std::int16_t> buttonCode(std::uint32_t button) {
  switch (button) {
    case 1: return LeftButton;
    case 2: return MiddleButton;
    case 3: return RightButton;
    default: break;
  }
  if (button >= 4 && button <= 7) return std::nullopt;
  if (button < 8) return std::nullopt;
  return static_cast<std::int16_t>(1 << std::min<std::uint32_t>(button - 5, 14));
}

std::int16_t shiftCode(std::uint16_t state) {
  std::int16_t code = 0;
  if (state & XCB_MOD_MASK_SHIFT) code |= ShiftKey;
  if (state & XCB_MOD_MASK_CONTROL) code |= ControlKey;
  if (state & XCB_MOD_MASK_1) code |= AltKey;
  return code;
}

KeyMeaning keyMeaning(KeySymbols symbols, std::uint16_t state, std::uint16_t numLockMask) {
  const auto column = [&](std::size_t i) -> std::uint32_t {
    return i < symbols.columns.size() ? symbols.columns[i] : 0;
  };
  const std::uint32_t first = column(0);
  std::uint32_t second = column(1);
  const bool shifted = (state & XCB_MOD_MASK_SHIFT) != 0;
  // A key with one symbol of a letter has its capital as the second (X11 protocol, 5).
  if (second == NoSymbol && first >= XK_a && first <= XK_z) second = first - (XK_a - XK_A);
  if (second == NoSymbol) second = first;
  // Num Lock turns the keypad and Shift turns it back; Caps Lock turns letters only, and
  // Shift turns them back too.
  const bool keypad = isKeypad(second) && numLockMask != 0 && (state & numLockMask) != 0;
  const bool letter = first >= XK_a && first <= XK_z;
  const bool turned = keypad || (letter && (state & XCB_MOD_MASK_LOCK) != 0);
  const std::uint32_t typed = shifted != turned ? second : first;
  // The keypad's digits are keys of their own in Windows; elsewhere the key is named by
  // its unshifted symbol.
  const std::uint32_t named = isKeypad(typed) ? typed : first;
  return KeyMeaning{virtualKeyOf(named), textOf(typed, state)};
}

}  // namespace quenlow::platform::x11
