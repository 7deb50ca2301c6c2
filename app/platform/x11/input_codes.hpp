// The program's input codes, which are Windows', for what the X server reports:
// mouse buttons, the shift state, keys and the text they type.
//
// Implements: pure translations, one value to another, and choosing a key's symbol
// from the keyboard mapping as the core protocol says (Shift or Caps Lock for the
// second column, Num Lock for the keypad). Does not implement: when input is
// reported or to whom (input.cpp), input methods or compose sequences, nor
// the XKB extension's groups beyond the first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quenlow::platform::x11 {

// The code of an X button (1 left, 2 middle, 3 right, 8 and up the extra ones): 1
// left, 2 right, 4 middle, then the others upwards, the few past the eleventh
// extra sharing the top code; nothing for the wheel (4 to 7).
std::optional<std::int16_t> buttonCode(std::uint32_t button);
// Shift, Ctrl and Alt (Mod1) from X's modifier mask, as the program's shift state.
std::int16_t shiftCode(std::uint16_t state);

// A key's symbols in the keyboard mapping, first column first.
struct KeySymbols {
  std::span<const std::uint32_t> columns;
};

struct KeyMeaning {
  // Windows' virtual-key code, or UnmappedKeyBase plus the key's X symbol.
  std::int32_t virtualKey = 0;
  // The UTF-16 text it types; 0 for none.
  char16_t text = 0;
};

// `numLockMask` is the modifier bit Num_Lock sits on (Mod2 on every usual map).
KeyMeaning keyMeaning(KeySymbols symbols, std::uint16_t state, std::uint16_t numLockMask);

}  // namespace quenlow::platform::x11
