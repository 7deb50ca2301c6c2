// The styles of the message boxes OnClick and OnMouseDown show. Form1's description
// lists them too, so that the platform can have them ready before the first click.
#pragma once

#include <array>
#include <cstdint>

#include "runtime/messagebox.hpp"

namespace quenlow {

inline constexpr std::uint32_t CreditsStyle = runtime::box::Information;
inline constexpr std::uint32_t ExitQuestionStyle = runtime::box::YesNo | runtime::box::Question;
inline constexpr std::uint32_t FarewellStyle = runtime::box::Information;

inline constexpr std::array<std::uint32_t, 2> BoxStyles{CreditsStyle, ExitQuestionStyle};

}  // namespace quenlow
