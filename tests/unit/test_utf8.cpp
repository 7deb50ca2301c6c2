// UTF-16 to UTF-8, as the runtime writes to stderr and the backends write X properties.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quenlow::platform {
namespace {

// Table-driven check of toUtf8: every Case pairs UTF-16 input with the exact bytes expected, and
// the one parameterized test compares them. The table covers sequences of one to four bytes, a
// surrogate pair joined into a single code point, and unpaired surrogates, each replaced by U+FFFD
// (EF BF BD) while its neighbours survive.
struct Case {
  const char* name;
  // Views own nothing, so they must point at literals. A view built from a bare pointer stops at
  // the first NUL, so "a\0b" needs its length of 3 given.
  std::u16string_view in;
  std::string_view out;
};

class Utf8Test : public ::testing::TestWithParam<Case> {};

TEST_P(Utf8Test, EncodesEveryCodePointAndNeverWritesInvalidUtf8) { EXPECT_EQ(toUtf8(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Test,
    ::testing::Values(Case{"ascii", u"Quenlow", "Quenlow"}, Case{"two_bytes", u"\u00e9\u07ff", "\xc3\xa9\xdf\xbf"},
                      Case{"three_bytes", u"\u0800\uffff", "\xe0\xa0\x80\xef\xbf\xbf"},
                      Case{"a_surrogate_pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
                      Case{"a_lone_high_surrogate_then_text",
                           std::u16string_view(u"\xd83d"
                                               u"a",
                                               2),
                           "\xef\xbf\xbd"
                           "a"},
                      Case{"a_lone_low_surrogate", std::u16string_view(u"\xde00", 1), "\xef\xbf\xbd"},
                      Case{"a_high_surrogate_at_the_end", std::u16string_view(u"a\xd83d", 2), "a\xef\xbf\xbd"},
                      Case{"a_nul_is_kept", std::u16string_view(u"a\0b", 3), std::string_view("a\0b", 3)}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace quenlow::platform
