// When a press is the second of a double click, for both X11 backends.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/xcommon/double_click.hpp"

namespace quenlow::platform::xcommon {
namespace {

// A press counts as second less than 400 ms after the first and at most 5 pixels away on each
// axis.
constexpr DoubleClickJudge::Limits Limits{400, 5};

struct Press {
  int button;
  // Server time in milliseconds, 32 bits wide, so it wraps to zero.
  std::uint32_t time;
  double x;
  double y;
  // The verdict expected for this press.
  bool second;
};

struct Case {
  const char* name;
  std::vector<Press> presses;
};

class DoubleClickJudgeTest : public ::testing::TestWithParam<Case> {};

TEST_P(DoubleClickJudgeTest, JudgesEachPressInTurn) {
  // One judge sees the whole sequence, since each verdict depends on the presses before it.
  DoubleClickJudge judge;
  for (std::size_t i = 0; i < GetParam().presses.size(); ++i) {
    const Press& p = GetParam().presses[i];
    EXPECT_EQ(judge.press(p.button, p.time, p.x, p.y, Limits), p.second) << "press " << i;
  }
}

// Moving from 10,10 to 5,15 passes although the straight line is about 7, so the axes are judged
// apart. Across the wrap, 0x10 minus 0xFFFFFF00 is 0x110, or 272 ms. A gap of 0x80000000 would
// turn negative if read as signed and pass as short.
INSTANTIATE_TEST_SUITE_P(
    Cases, DoubleClickJudgeTest,
    ::testing::Values(
        Case{"two_quick_presses", {{1, 1000, 10, 10, false}, {1, 1399, 10, 10, true}}},
        Case{"the_interval_itself_is_too_late", {{1, 1000, 10, 10, false}, {1, 1400, 10, 10, false}}},
        Case{"the_third_press_starts_over",
             {{1, 1000, 10, 10, false}, {1, 1100, 10, 10, true}, {1, 1200, 10, 10, false}, {1, 1300, 10, 10, true}}},
        Case{"another_button_is_a_first_press", {{1, 1000, 10, 10, false}, {3, 1100, 10, 10, false}}},
        Case{"within_the_distance_either_way", {{1, 1000, 10, 10, false}, {1, 1100, 5, 15, true}}},
        Case{"beyond_the_distance", {{1, 1000, 10, 10, false}, {1, 1100, 16, 10, false}, {1, 1200, 16, 4, false}}},
        Case{"across_the_server_clocks_wrap", {{1, 0xFFFFFF00u, 10, 10, false}, {1, 0x00000010u, 10, 10, true}}},
        Case{"a_first_press_long_after_is_no_double_click",
             {{1, 1000, 10, 10, false}, {1, 1000 + 0x80000000u, 10, 10, false}}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

TEST(DoubleClickJudge, ForgettingMakesTheNextPressAFirstOne) {
  DoubleClickJudge judge;
  EXPECT_FALSE(judge.press(1, 1000, 10, 10, Limits));
  // Without this, the press at 1100 would be a second one, 100 ms after the first.
  judge.forget();
  EXPECT_FALSE(judge.press(1, 1100, 10, 10, Limits));
  EXPECT_TRUE(judge.press(1, 1200, 10, 10, Limits));
}

}  // namespace
}  // namespace quenlow::platform::xcommon
