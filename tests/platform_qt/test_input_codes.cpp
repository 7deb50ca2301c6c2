// The program's codes for what Qt and the X server report, one translation at a time. That
// the backend puts them into the events it reports is test_qt_backend.cpp's.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>

#include "platform/platform.hpp"
#include "platform/qt/input_codes.hpp"

namespace quenlow::platform::qt {
namespace {

TEST(InputCodes, EveryXButtonNumberGetsTheCodeOfQtsButtonForIt) {
  struct Case {
    std::uint32_t x;
    std::int16_t code;
  };
  const Case cases[] = {
      {1, LeftButton},
      {2, MiddleButton},
      {3, RightButton},
      // The wheel's steps are no buttons.
      {4, 0},
      {5, 0},
      {6, 0},
      {7, 0},
      {8, 8},
      {9, 16},
      {10, 32},
      {11, 64},
      {18, 1 << 13},
      // The fifteenth and all past it share the top code.
      {19, 1 << 14},
      {20, 1 << 14},
      {31, 1 << 14},
      // Numbers Qt has no button for.
      {0, 0},
      {32, 0},
      {255, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buttonCode(qtButton(c.x)), c.code) << "X button " << c.x;
  }
}

TEST(InputCodes, HeldButtonsAreTheirCodesTogether) {
  EXPECT_EQ(buttonsCode(Qt::NoButton), 0);
  EXPECT_EQ(buttonsCode(Qt::LeftButton | Qt::RightButton | Qt::MiddleButton), 7);
  EXPECT_EQ(buttonsCode(Qt::RightButton | Qt::BackButton | Qt::ForwardButton), 2 | 8 | 16);
  EXPECT_EQ(buttonsCode(Qt::ExtraButton13 | Qt::ExtraButton24), 1 << 14);
}

TEST(InputCodes, XModifierMasksGiveShiftCtrlAndAltOnly) {
  struct Case {
    std::uint16_t state;
    std::int16_t shift;
  };
  const Case cases[] = {
      {0, 0},
      {XCB_MOD_MASK_SHIFT, ShiftKey},
      {XCB_MOD_MASK_CONTROL, ControlKey},
      {XCB_MOD_MASK_1, AltKey},
      {XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1, ShiftKey | ControlKey | AltKey},
      // Caps Lock, Num Lock (Mod2), the Windows key (Mod4) and the buttons are not shift keys.
      {XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2 | XCB_MOD_MASK_4 | XCB_BUTTON_MASK_1, 0},
      {XCB_MOD_MASK_4 | XCB_MOD_MASK_1, AltKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shiftCode(qtModifiers(c.state)), c.shift) << "state " << c.state;
  }
  EXPECT_EQ(shiftCode(Qt::MetaModifier | Qt::KeypadModifier), 0);
}

TEST(InputCodes, KeysGetWindowsVirtualKeysAndTheKeypadItsOwn) {
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::int32_t vk;
  };
  const Case cases[] = {
      {Qt::Key_A, Qt::NoModifier, 0x41},
      {Qt::Key_Z, Qt::ShiftModifier, 0x5A},
      {Qt::Key_0, Qt::NoModifier, 0x30},
      {Qt::Key_0, Qt::KeypadModifier, 0x60},
      {Qt::Key_9, Qt::KeypadModifier, 0x69},
      {Qt::Key_F1, Qt::NoModifier, 0x70},
      {Qt::Key_F24, Qt::NoModifier, 0x87},
      // The same key names, on the keypad and off it.
      {Qt::Key_Minus, Qt::NoModifier, 0xBD},
      {Qt::Key_Minus, Qt::KeypadModifier, 0x6D},
      {Qt::Key_Period, Qt::NoModifier, 0xBE},
      {Qt::Key_Period, Qt::KeypadModifier, 0x6E},
      {Qt::Key_Slash, Qt::NoModifier, 0xBF},
      {Qt::Key_Slash, Qt::KeypadModifier, 0x6F},
      {Qt::Key_Asterisk, Qt::KeypadModifier, 0x6A},
      {Qt::Key_Plus, Qt::KeypadModifier, 0x6B},
      // The keypad's Enter is Return, as on Windows.
      {Qt::Key_Enter, Qt::KeypadModifier, 0x0D},
      // Shift+Tab comes from Qt as a key of its own.
      {Qt::Key_Backtab, Qt::ShiftModifier, 0x09},
      {Qt::Key_Meta, Qt::NoModifier, 0x5B},
      {Qt::Key_Apostrophe, Qt::NoModifier, 0xDE},
      {Qt::Key_ScrollLock, Qt::NoModifier, 0x91},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(virtualKey(c.key, c.modifiers), c.vk) << "Qt key 0x" << std::hex << c.key;
  }
}

TEST(InputCodes, KeysWindowsHasNoCodeForKeepQtsAboveTheUnmappedBase) {
  // Distinct from one another and from every Windows code, so that none passes for another.
  for (const int key : {int{Qt::Key_Asterisk}, int{Qt::Key_Plus}, int{Qt::Key_Eacute}, int{Qt::Key_VolumeUp},
                        int{Qt::Key_F25}, int{Qt::Key_unknown}}) {
    EXPECT_EQ(virtualKey(key, Qt::NoModifier), UnmappedKeyBase + key) << "Qt key 0x" << std::hex << key;
  }
}

}  // namespace
}  // namespace quenlow::platform::qt
