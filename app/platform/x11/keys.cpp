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

bool isKeypad(std::uint32_t symbol) { return symbol >= KeypadFirst && symbol <= KeypadLast; }

std::uint32_t lower(std::uint32_t symbol) { return symbol >= 'A' && symbol <= 'Z' ? symbol + ('a' - 'A') : symbol; }

struct Pair {
  std::uint32_t symbol;
  std::int32_t virtualKey;
};

// Keys by their unshifted symbol, as Windows names the key rather than what it typed.
constexpr Pair VirtualKeys[] = {{0xff08, 0x08},
                                {0xff09, 0x09},
                                {0xfe20, 0x09},
                                {0xff0b, 0x0C},
                                {0xff0d, 0x0D},
                                {0xff8d, 0x0D},
                                {0xffe1, 0x10},
                                {0xffe2, 0x10},
                                {0xffe3, 0x11},
                                {0xffe4, 0x11},
                                {0xffe9, 0x12},
                                {0xffea, 0x12},
                                {0xffe7, 0x12},
                                {0xffe8, 0x12},
                                {0xff13, 0x13},
                                {0xffe5, 0x14},
                                {0xff1b, 0x1B},
                                {0x0020, 0x20},
                                {0xff55, 0x21},
                                {0xff56, 0x22},
                                {0xff57, 0x23},
                                {0xff50, 0x24},
                                {0xff51, 0x25},
                                {0xff52, 0x26},
                                {0xff53, 0x27},
                                {0xff54, 0x28},
                                {0xff61, 0x2C},
                                {0xff63, 0x2D},
                                {0xffff, 0x2E},
                                {0xffeb, 0x5B},
                                {0xffec, 0x5C},
                                {0xff67, 0x5D},
                                {0xff7f, 0x90},
                                {0xff14, 0x91},
                                {0x003b, 0xBA},
                                {0x003d, 0xBB},
                                {0x002c, 0xBC},
                                {0x002d, 0xBD},
                                {0x002e, 0xBE},
                                {0x002f, 0xBF},
                                {0x0060, 0xC0},
                                {0x005b, 0xDB},
                                {0x005c, 0xDC},
                                {0x005d, 0xDD},
                                {0x0027, 0xDE},
                                // The keypad without Num Lock moves the cursor, as the keys it doubles.
                                {0xff95, 0x24},
                                {0xff96, 0x25},
                                {0xff97, 0x26},
                                {0xff98, 0x27},
                                {0xff99, 0x28},
                                {0xff9a, 0x21},
                                {0xff9b, 0x22},
                                {0xff9c, 0x23},
                                {0xff9d, 0x0C},
                                {0xff9e, 0x2D},
                                {0xff9f, 0x2E},
                                {0xffaa, 0x6A},
                                {0xffab, 0x6B},
                                {0xffad, 0x6D},
                                {0xffae, 0x6E},
                                {0xffac, 0x6C},
                                {0xffaf, 0x6F}};

std::int32_t virtualKeyOf(std::uint32_t symbol) {
  symbol = lower(symbol);
  if (symbol >= 'a' && symbol <= 'z') return static_cast<std::int32_t>(symbol - 'a' + 'A');
  if (symbol >= '0' && symbol <= '9') return static_cast<std::int32_t>(symbol);
  if (symbol >= Keypad0 && symbol <= Keypad9) return static_cast<std::int32_t>(0x60 + (symbol - Keypad0));
  if (symbol >= F1 && symbol <= F24) return static_cast<std::int32_t>(0x70 + (symbol - F1));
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
