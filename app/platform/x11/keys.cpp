// Windows' codes for X's; see keys.hpp.
#include "keys.hpp"

#include <algorithm>

#include "platform/platform.hpp"

namespace quenlow::platform::x11 {
namespace {

// X's modifier bits and the few key symbols named below (X11/keysymdef.h).
constexpr std::uint16_t ShiftMask = 1 << 0;
constexpr std::uint16_t LockMask = 1 << 1;
constexpr std::uint16_t ControlMask = 1 << 2;
constexpr std::uint16_t Mod1Mask = 1 << 3;

constexpr std::uint32_t KeypadFirst = 0xff80;  // XK_KP_Space
constexpr std::uint32_t KeypadLast = 0xffbd;  // XK_KP_Equal
constexpr std::uint32_t Keypad0 = 0xffb0;
constexpr std::uint32_t Keypad9 = 0xffb9;
constexpr std::uint32_t F1 = 0xffbe;
constexpr std::uint32_t F24 = 0xffd5;
constexpr std::uint32_t UnicodeBase = 0x01000000;

// The function keys and the keypad's digits are counted off from the first, in X as in
// Windows.
static_assert(vk::F24 - vk::F1 == F24 - F1 && vk::Numpad9 - vk::Numpad0 == Keypad9 - Keypad0);

bool isKeypad(std::uint32_t symbol) { return symbol >= KeypadFirst && symbol <= KeypadLast; }

std::uint32_t lower(std::uint32_t symbol) { return symbol >= 'A' && symbol <= 'Z' ? symbol + ('a' - 'A') : symbol; }

struct Pair {
  std::uint32_t symbol;
  std::int32_t virtualKey;
};

// Keys by their unshifted symbol, as Windows names the key rather than what it typed.
constexpr Pair VirtualKeys[] = {{0xff08, vk::Back},
                                {0xff09, vk::Tab},
                                {0xfe20, vk::Tab},
                                {0xff0b, vk::Clear},
                                {0xff0d, vk::Return},
                                {0xff8d, vk::Return},
                                {0xffe1, vk::Shift},
                                {0xffe2, vk::Shift},
                                {0xffe3, vk::Control},
                                {0xffe4, vk::Control},
                                {0xffe9, vk::Menu},
                                {0xffea, vk::Menu},
                                {0xffe7, vk::Menu},
                                {0xffe8, vk::Menu},
                                {0xff13, vk::Pause},
                                {0xffe5, vk::Capital},
                                {0xff1b, vk::Escape},
                                {0x0020, vk::Space},
                                {0xff55, vk::Prior},
                                {0xff56, vk::Next},
                                {0xff57, vk::End},
                                {0xff50, vk::Home},
                                {0xff51, vk::Left},
                                {0xff52, vk::Up},
                                {0xff53, vk::Right},
                                {0xff54, vk::Down},
                                {0xff61, vk::Snapshot},
                                {0xff63, vk::Insert},
                                {0xffff, vk::Delete},
                                {0xffeb, vk::LWin},
                                {0xffec, vk::RWin},
                                {0xff67, vk::Apps},
                                {0xff7f, vk::NumLock},
                                {0xff14, vk::Scroll},
                                {0x003b, vk::Oem1},
                                {0x003d, vk::OemPlus},
                                {0x002c, vk::OemComma},
                                {0x002d, vk::OemMinus},
                                {0x002e, vk::OemPeriod},
                                {0x002f, vk::Oem2},
                                {0x0060, vk::Oem3},
                                {0x005b, vk::Oem4},
                                {0x005c, vk::Oem5},
                                {0x005d, vk::Oem6},
                                {0x0027, vk::Oem7},
                                // The keypad without Num Lock moves the cursor, as the keys it doubles.
                                {0xff95, vk::Home},
                                {0xff96, vk::Left},
                                {0xff97, vk::Up},
                                {0xff98, vk::Right},
                                {0xff99, vk::Down},
                                {0xff9a, vk::Prior},
                                {0xff9b, vk::Next},
                                {0xff9c, vk::End},
                                {0xff9d, vk::Clear},
                                {0xff9e, vk::Insert},
                                {0xff9f, vk::Delete},
                                {0xffaa, vk::Multiply},
                                {0xffab, vk::Add},
                                {0xffad, vk::Subtract},
                                {0xffae, vk::Decimal},
                                {0xffac, vk::Separator},
                                {0xffaf, vk::Divide}};

std::int32_t virtualKeyOf(std::uint32_t symbol) {
  symbol = lower(symbol);
  if (symbol >= 'a' && symbol <= 'z') return static_cast<std::int32_t>(symbol - 'a' + 'A');
  if (symbol >= '0' && symbol <= '9') return static_cast<std::int32_t>(symbol);
  if (symbol >= Keypad0 && symbol <= Keypad9) return vk::Numpad0 + static_cast<std::int32_t>(symbol - Keypad0);
  if (symbol >= F1 && symbol <= F24) return vk::F1 + static_cast<std::int32_t>(symbol - F1);
  const auto* found = std::find_if(std::begin(VirtualKeys), std::end(VirtualKeys),
                                   [symbol](const Pair& pair) { return pair.symbol == symbol; });
  if (found != std::end(VirtualKeys)) return found->virtualKey;
  return UnmappedKeyBase + static_cast<std::int32_t>(symbol);
}

char16_t textOf(std::uint32_t symbol, std::uint16_t state) {
  std::uint32_t code = 0;
  if ((symbol >= 0x20 && symbol <= 0x7e) || (symbol >= 0xa0 && symbol <= 0xff)) {
    code = symbol;
  } else if (symbol >= UnicodeBase && symbol <= UnicodeBase + 0xffff) {
    code = symbol - UnicodeBase;
  } else if (isKeypad(symbol) && symbol >= 0xffaa) {
    // The keypad's digits and operators type their ASCII counterparts.
    code = symbol - 0xff80;
  } else {
    switch (symbol) {
      case 0xff08: return u'\b';
      case 0xff09: return u'\t';
      case 0xff0d:
      case 0xff8d: return u'\r';
      case 0xff1b: return u'\x1b';
      case 0xff80: return u' ';
      default: return 0;
    }
  }
  // Ctrl with a letter or one of @[\]^_ types the control character, as a terminal
  // and Windows both have it.
  if ((state & ControlMask) != 0 && code >= '@' && code <= '~') return static_cast<char16_t>(code & 0x1f);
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
  if (state & ShiftMask) code |= ShiftKey;
  if (state & ControlMask) code |= ControlKey;
  if (state & Mod1Mask) code |= AltKey;
  return code;
}

KeyMeaning keyMeaning(KeySymbols symbols, std::uint16_t state, std::uint16_t numLockMask) {
  const auto column = [&](std::size_t i) -> std::uint32_t {
    return i < symbols.columns.size() ? symbols.columns[i] : 0;
  };
  const std::uint32_t first = column(0);
  std::uint32_t second = column(1);
  const bool shifted = (state & ShiftMask) != 0;
  // A key with one symbol of a letter has its capital as the second (X11 protocol, 5).
  if (second == 0 && first >= 'a' && first <= 'z') second = first - ('a' - 'A');
  if (second == 0) second = first;
  // Num Lock turns the keypad and Shift turns it back; Caps Lock turns letters only, and
  // Shift turns them back too.
  const bool keypad = isKeypad(second) && numLockMask != 0 && (state & numLockMask) != 0;
  const bool letter = first >= 'a' && first <= 'z';
  const bool turned = keypad || (letter && (state & LockMask) != 0);
  const std::uint32_t typed = shifted != turned ? second : first;
  // The keypad's digits are keys of their own in Windows; elsewhere the key is named by
  // its unshifted symbol.
  const std::uint32_t named = isKeypad(typed) ? typed : first;
  return KeyMeaning{virtualKeyOf(named), textOf(typed, state)};
}

}  // namespace quenlow::platform::x11
