// Message-box flags and answers: Windows' own values, which every backend maps.
#pragma once

#include <cstdint>

namespace quenlow::runtime::box {

inline constexpr std::uint32_t OkOnly = 0x00;
inline constexpr std::uint32_t YesNo = 0x04;
inline constexpr std::uint32_t Critical = 0x10;
inline constexpr std::uint32_t Question = 0x20;
inline constexpr std::uint32_t Information = 0x40;

inline constexpr std::int32_t Ok = 1;
inline constexpr std::int32_t Yes = 6;
inline constexpr std::int32_t No = 7;

}  // namespace quenlow::runtime::box
