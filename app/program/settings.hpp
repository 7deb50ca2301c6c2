// Who made the program, as the credits and the farewell show it. Fixed texts: they go
// into the messages exactly as they stand.
#pragma once

namespace quenlow {

inline constexpr char16_t AuthorName[] = u"Robin Example";
inline constexpr char16_t AuthorEmail[] = u"robin@example.org";
inline constexpr char16_t AuthorWebAddress[] = u"https://www.example.org/quenlow";

}  // namespace quenlow
