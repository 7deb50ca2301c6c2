// Windows' codes and text for what the X server reports. What the backend does with them on
// a real server is the conformance suite's (tests/conformance/x11_runner.cpp) and the
// end-to-end tests'.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/platform.hpp"
#include "platform/x11/input_codes.hpp"

namespace quenlow::platform::x11 {
namespace {

constexpr std::uint16_t Shift = 1, Lock = 2, Control = 4, Mod1 = 8, Mod2 = 16;

TEST(X11Keys, ButtonsCarryWindowsCodesAndTheWheelIsNoButton) {
  struct Row {
    std::uint32_t x;
    std::optional<std::int16_t> code;
  };
  const Row rows[] = {{1, LeftButton}, {2, MiddleButton}, {3, RightButton}, {4, std::nullopt}, {7, std::nullopt},
                      {8, 8},          {9, 16},           {10, 32},         {19, 1 << 14},     {30, 1 << 14}};
  for (const Row& row : rows) EXPECT_EQ(buttonCode(row.x), row.code) << "X button " << row.x;
  EXPECT_EQ(shiftCode(Shift | Control | Mod1 | Mod2 | Lock), ShiftKey | ControlKey | AltKey);
  EXPECT_EQ(shiftCode(Mod2 | Lock), 0);
}

TEST(X11Keys, KeysAreNamedByTheKeyAndTypeWhatTheColumnSays) {
  struct Row {
    const char* name;
    std::vector<std::uint32_t> symbols;
    std::uint16_t state;
    std::int32_t virtualKey;
    char16_t text;
  };
  const std::vector<Row> rows{
      {"a", {'a', 'A'}, 0, 'A', u'a'},
      {"Shift+a", {'a', 'A'}, Shift, 'A', u'A'},
      {"Caps Lock a", {'a', 'A'}, Lock, 'A', u'A'},
      {"Caps Lock and Shift a", {'a', 'A'}, Lock | Shift, 'A', u'a'},
      {"a letter with one symbol, shifted", {'q'}, Shift, 'Q', u'Q'},
      {"Ctrl+a types the control character", {'a', 'A'}, Control, 'A', u'\x01'},
      {"Shift+1 is still the key 1", {'1', '!'}, Shift, '1', u'!'},
      {"Caps Lock leaves digits", {'1', '!'}, Lock, '1', u'1'},
      {"keypad 5 with Num Lock", {0xff9d, 0xffb5}, Mod2, 0x65, u'5'},
      {"keypad 5 without Num Lock", {0xff9d, 0xffb5}, 0, 0x0C, 0},
      {"keypad 5 with Num Lock and Shift", {0xff9d, 0xffb5}, Mod2 | Shift, 0x0C, 0},
      {"keypad plus", {0xffab}, 0, 0x6B, u'+'},
      {"keypad Enter", {0xff8d}, 0, 0x0D, u'\r'},
      {"F4", {0xffc1}, Mod1, 0x73, 0},
      {"Return", {0xff0d}, 0, 0x0D, u'\r'},
      {"Escape", {0xff1b}, 0, 0x1B, u'\x1b'},
      {"Backspace", {0xff08}, 0, 0x08, u'\b'},
      {"Left", {0xff51}, Control, 0x25, 0},
      {"comma", {',', '<'}, 0, 0xBC, u','},
      {"Shift+comma", {',', '<'}, Shift, 0xBC, u'<'},
      {"Control_L", {0xffe3}, 0, 0x11, 0},
      {"Alt_L and Meta_L", {0xffe9, 0xffe7}, Shift, 0x12, 0},
      {"e acute", {0xe9, 0xc9}, Shift, UnmappedKeyBase + 0xe9, u'\u00c9'},
      {"a Unicode symbol", {0x010020ac}, 0, UnmappedKeyBase + 0x010020ac, u'\u20ac'},
      {"a key without symbols", {}, 0, UnmappedKeyBase, 0},
  };
  for (const Row& row : rows) {
    const KeyMeaning meaning = keyMeaning(KeySymbols{row.symbols}, row.state, Mod2);
    EXPECT_EQ(meaning.virtualKey, row.virtualKey) << row.name;
    EXPECT_EQ(meaning.text, row.text) << row.name;
  }
}

TEST(X11Keys, WithoutNumLockOnTheMapTheKeypadMovesTheCursor) {
  const std::vector<std::uint32_t> five{0xff9d, 0xffb5};
  EXPECT_EQ(keyMeaning(KeySymbols{five}, Mod2, 0).virtualKey, 0x0C);
}

}  // namespace
}  // namespace quenlow::platform::x11
