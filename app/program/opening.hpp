// The opening's steps, in twips. Each is exact in single precision, and the left
// and top steps are half the width and height steps, so a tick keeps the centre.
#pragma once

namespace quenlow {

inline constexpr float HeightStep = 80.0f;
inline constexpr float WidthStep = 120.0f;
inline constexpr float LeftStep = 60.0f;
inline constexpr float TopStep = 40.0f;
// A width read back at the end of a tick that is at least this stops the timer.
inline constexpr float StopWidth = 10200.0f;

}  // namespace quenlow
