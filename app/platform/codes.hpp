// The codes that cross the platform contract (platform.hpp), each by its name.
//
// They are the same on every platform, so that the program sees one set of values
// everywhere. The keys' and the boxes' are Windows' own (VK_*, MB_*, ID*), which the
// Win32 backend passes through untouched; the mouse buttons and the shift state are the
// values the program's mouse and key handlers take, which each backend, Win32's too,
// makes of its system's own. A backend, the runtime and the tests use these names,
// never the numbers.
#pragma once

#include <cstdint>

namespace quenlow::platform {

// Mouse buttons, as a press or release names one and as a move or-s the held ones.
inline constexpr std::int16_t LeftButton = 1;
inline constexpr std::int16_t RightButton = 2;
inline constexpr std::int16_t MiddleButton = 4;
// Shift keys held, or-ed together.
inline constexpr std::int16_t ShiftKey = 1;
inline constexpr std::int16_t ControlKey = 2;
inline constexpr std::int16_t AltKey = 4;

// Keys with no Windows virtual-key code are reported as this plus the backend's own
// code for them, so that they can never be taken for another key.
inline constexpr std::int32_t UnmappedKeyBase = 0x10000;

// Windows' virtual-key codes (VK_*) of the keys the backends tell apart. Letters and
// digits have none of their own: they are their upper-case ASCII ('A', '5').
namespace vk {
inline constexpr std::int32_t Back = 0x08;
inline constexpr std::int32_t Tab = 0x09;
inline constexpr std::int32_t Clear = 0x0C;
inline constexpr std::int32_t Return = 0x0D;
inline constexpr std::int32_t Shift = 0x10;
inline constexpr std::int32_t Control = 0x11;
inline constexpr std::int32_t Menu = 0x12;  // Alt
inline constexpr std::int32_t Pause = 0x13;
inline constexpr std::int32_t Capital = 0x14;  // Caps Lock
inline constexpr std::int32_t Escape = 0x1B;
inline constexpr std::int32_t Space = 0x20;
inline constexpr std::int32_t Prior = 0x21;  // Page Up
inline constexpr std::int32_t Next = 0x22;  // Page Down
inline constexpr std::int32_t End = 0x23;
inline constexpr std::int32_t Home = 0x24;
inline constexpr std::int32_t Left = 0x25;
inline constexpr std::int32_t Up = 0x26;
inline constexpr std::int32_t Right = 0x27;
inline constexpr std::int32_t Down = 0x28;
inline constexpr std::int32_t Snapshot = 0x2C;  // Print Screen
inline constexpr std::int32_t Insert = 0x2D;
inline constexpr std::int32_t Delete = 0x2E;
inline constexpr std::int32_t LWin = 0x5B;
inline constexpr std::int32_t RWin = 0x5C;
inline constexpr std::int32_t Apps = 0x5D;  // the menu key
// The keypad's digits, Numpad0 + n for n, and its operators.
inline constexpr std::int32_t Numpad0 = 0x60;
inline constexpr std::int32_t Numpad1 = 0x61;
inline constexpr std::int32_t Numpad2 = 0x62;
inline constexpr std::int32_t Numpad3 = 0x63;
inline constexpr std::int32_t Numpad4 = 0x64;
inline constexpr std::int32_t Numpad5 = 0x65;
inline constexpr std::int32_t Numpad6 = 0x66;
inline constexpr std::int32_t Numpad7 = 0x67;
inline constexpr std::int32_t Numpad8 = 0x68;
inline constexpr std::int32_t Numpad9 = 0x69;
inline constexpr std::int32_t Multiply = 0x6A;
inline constexpr std::int32_t Add = 0x6B;
inline constexpr std::int32_t Separator = 0x6C;
inline constexpr std::int32_t Subtract = 0x6D;
inline constexpr std::int32_t Decimal = 0x6E;
inline constexpr std::int32_t Divide = 0x6F;
// The function keys, F1 + n - 1 for Fn.
inline constexpr std::int32_t F1 = 0x70;
inline constexpr std::int32_t F2 = 0x71;
inline constexpr std::int32_t F3 = 0x72;
inline constexpr std::int32_t F4 = 0x73;
inline constexpr std::int32_t F5 = 0x74;
inline constexpr std::int32_t F6 = 0x75;
inline constexpr std::int32_t F7 = 0x76;
inline constexpr std::int32_t F8 = 0x77;
inline constexpr std::int32_t F9 = 0x78;
inline constexpr std::int32_t F10 = 0x79;
inline constexpr std::int32_t F11 = 0x7A;
inline constexpr std::int32_t F12 = 0x7B;
inline constexpr std::int32_t F13 = 0x7C;
inline constexpr std::int32_t F14 = 0x7D;
inline constexpr std::int32_t F15 = 0x7E;
inline constexpr std::int32_t F16 = 0x7F;
inline constexpr std::int32_t F17 = 0x80;
inline constexpr std::int32_t F18 = 0x81;
inline constexpr std::int32_t F19 = 0x82;
inline constexpr std::int32_t F20 = 0x83;
inline constexpr std::int32_t F21 = 0x84;
inline constexpr std::int32_t F22 = 0x85;
inline constexpr std::int32_t F23 = 0x86;
inline constexpr std::int32_t F24 = 0x87;
inline constexpr std::int32_t NumLock = 0x90;
inline constexpr std::int32_t Scroll = 0x91;  // Scroll Lock
// The punctuation keys, named by what they type on a US keyboard.
inline constexpr std::int32_t Oem1 = 0xBA;  // ;
inline constexpr std::int32_t OemPlus = 0xBB;  // =
inline constexpr std::int32_t OemComma = 0xBC;
inline constexpr std::int32_t OemMinus = 0xBD;
inline constexpr std::int32_t OemPeriod = 0xBE;
inline constexpr std::int32_t Oem2 = 0xBF;  // /
inline constexpr std::int32_t Oem3 = 0xC0;  // `
inline constexpr std::int32_t Oem4 = 0xDB;  // [
inline constexpr std::int32_t Oem5 = 0xDC;  // backslash
inline constexpr std::int32_t Oem6 = 0xDD;  // ]
inline constexpr std::int32_t Oem7 = 0xDE;  // '
}  // namespace vk

namespace box {
// Message-box flags (MB_*): a button set, or-ed with an icon and a default button.
inline constexpr std::uint32_t OkOnly = 0x00;
inline constexpr std::uint32_t OkCancel = 0x01;
inline constexpr std::uint32_t AbortRetryIgnore = 0x02;
inline constexpr std::uint32_t YesNoCancel = 0x03;
inline constexpr std::uint32_t YesNo = 0x04;
inline constexpr std::uint32_t RetryCancel = 0x05;
inline constexpr std::uint32_t CancelTryContinue = 0x06;
inline constexpr std::uint32_t ButtonsMask = 0x0F;

inline constexpr std::uint32_t Critical = 0x10;
inline constexpr std::uint32_t Question = 0x20;
inline constexpr std::uint32_t Exclamation = 0x30;
inline constexpr std::uint32_t Information = 0x40;
inline constexpr std::uint32_t IconMask = 0xF0;

// The default button, counted in Windows' order of the set's buttons.
inline constexpr std::uint32_t DefaultButton1 = 0x000;
inline constexpr std::uint32_t DefaultButton2 = 0x100;
inline constexpr std::uint32_t DefaultButton3 = 0x200;
inline constexpr std::uint32_t DefaultButton4 = 0x300;
inline constexpr std::uint32_t DefaultButtonMask = 0xF00;
// Which button the flags make the default, from 0 for the first.
constexpr std::uint32_t defaultButtonIndex(std::uint32_t flags) { return (flags & DefaultButtonMask) / DefaultButton2; }

// Answers: the code of the button that closed the box (ID*).
inline constexpr std::int32_t Ok = 1;
inline constexpr std::int32_t Cancel = 2;
inline constexpr std::int32_t Abort = 3;
inline constexpr std::int32_t Retry = 4;
inline constexpr std::int32_t Ignore = 5;
inline constexpr std::int32_t Yes = 6;
inline constexpr std::int32_t No = 7;
inline constexpr std::int32_t TryAgain = 10;
inline constexpr std::int32_t Continue = 11;
}  // namespace box

}  // namespace quenlow::platform
