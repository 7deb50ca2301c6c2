// The program's input codes, which are Windows', for what Qt and the X server
// report: mouse buttons, the shift state and virtual keys.
//
// Implements: pure translations, one value to another. Does not implement: when
// input is reported or to whom (input.cpp), nor reading X events
// (../xcommon/xcb.hpp).
#pragma once

#include <Qt>
#include <cstdint>

namespace quenlow::platform::qt {

// The code of one button: 1 left, 2 right, 4 middle, then the others in Qt's
// order, the few past the fifteenth sharing the top code; 0 for no button.
std::int16_t buttonCode(Qt::MouseButton button);
// The codes of all the buttons held, or'ed together.
std::int16_t buttonsCode(Qt::MouseButtons buttons);
// Shift, Ctrl and Alt as the program's shift state.
std::int16_t shiftCode(Qt::KeyboardModifiers modifiers);
// Windows' virtual-key code for a Qt key; for a key Windows has no code for,
// Qt's own above UnmappedKeyBase.
std::int32_t virtualKey(int key, Qt::KeyboardModifiers modifiers);

// Qt's button for X's button number, as Qt's xcb side maps it; Qt::NoButton for
// the wheel and for numbers Qt has no button for.
Qt::MouseButton qtButton(std::uint32_t button);
// Qt's modifiers for X's modifier mask (Shift, Control and Mod1, which is Alt).
Qt::KeyboardModifiers qtModifiers(std::uint16_t state);

}  // namespace quenlow::platform::qt
