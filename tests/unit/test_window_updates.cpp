// When the native window follows the values the handlers write: once a handler has
// returned, before a box opens, never between two edges; and when the platform is
// told that the opening is over.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "program/box_styles.hpp"
#include "program_fixture.hpp"

namespace quenlow::testing {
namespace {

class WindowUpdates : public ProgramTest {};

// Twice the centre of the window's native rectangle, exact in integers.
std::pair<int, int> doubledCentre(const platform::PixelRect& r) { return {2 * r.left + r.width, 2 * r.top + r.height}; }

TEST_F(WindowUpdates, EachTickMovesTheNativeWindowOnceAndKeepsItsCentre) {
  start();
  // Placed at the screen's centre, without area, before the first tick.
  EXPECT_EQ(sim.nativeMoves(), 1);
  EXPECT_EQ(sim.windowRect(), (platform::PixelRect{960, 540, 0, 0}));
  for (int n = 1; n <= 85; ++n) {
    const int before = sim.nativeMoves();
    sim.tick();
    ASSERT_EQ(sim.nativeMoves(), before + 1) << "tick " << n;
    const auto [x, y] = doubledCentre(sim.windowRect());
    // Each edge is rounded on its own, so the centre may sit half a pixel off.
    ASSERT_LE(std::abs(x - 1920), 1) << "tick " << n;
    ASSERT_LE(std::abs(y - 1080), 1) << "tick " << n;
  }
  // Nothing moves once the opening is over.
  const int moves = sim.nativeMoves();
  sim.advance(1000ms);
  sim.click();
  EXPECT_EQ(sim.nativeMoves(), moves);
}

// A monitor away from the root's origin: beside the first one, or below it.
struct MonitorCase {
  const char* name;
  platform::ScreenInfo screen;
  platform::PixelRect opened;
};

void PrintTo(const MonitorCase& c, std::ostream* os) { *os << c.name; }

class OffsetMonitor : public ProgramTest, public ::testing::WithParamInterface<MonitorCase> {
 protected:
  OffsetMonitor() : ProgramTest(GetParam().screen) {}
};

TEST_P(OffsetMonitor, OpensAtItsCentreAndGrowsAboutIt) {
  const platform::ScreenInfo& screen = GetParam().screen;
  start();
  const int cx = 2 * screen.left + screen.width;
  const int cy = 2 * screen.top + screen.height;
  EXPECT_EQ(sim.windowRect(), (platform::PixelRect{cx / 2, cy / 2, 0, 0}));
  for (int n = 1; n <= 85; ++n) {
    sim.tick();
    const auto [x, y] = doubledCentre(sim.windowRect());
    ASSERT_LE(std::abs(x - cx), 1) << "tick " << n;
    ASSERT_LE(std::abs(y - cy), 1) << "tick " << n;
  }
  EXPECT_EQ(sim.windowRect(), GetParam().opened);
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, OffsetMonitor,
    ::testing::Values(
        MonitorCase{"RightOfTheFirst", {.left = 1920, .width = 1920, .height = 1080}, {2540, 313, 680, 454}},
        MonitorCase{"BelowTheFirst", {.top = 1080, .width = 1280, .height = 1024}, {300, 1365, 680, 454}}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(WindowUpdates, TheErrorBoxOpensOverWhatTheFailedTickWroteBeforeItFailed) {
  // The fifth read of the third tick, the width again, fails: the height, width, left
  // and top are written by then.
  sim.failCall(Member::GetWidth, 2 * 2 + 2, -1);
  std::vector<platform::PixelRect> underBox;
  sim.onBox([&](const auto&) {
    underBox.push_back(sim.windowRect());
    return platform::box::Ok;
  });
  start();
  sim.tick(3);
  ASSERT_EQ(underBox.size(), 1u);
  EXPECT_EQ(underBox[0].width, 24);
  EXPECT_EQ(underBox[0].height, 16);
}

TEST_F(WindowUpdates, TheBoxesAreMadeReadyOnceTheOpeningIsOverAndNotBefore) {
  start();
  sim.tick(84);
  EXPECT_FALSE(sim.preparedStyles().has_value()) << "made ready during the opening";
  sim.tick();
  ASSERT_TRUE(sim.preparedStyles().has_value());
  EXPECT_EQ(*sim.preparedStyles(), (std::vector<std::uint32_t>{CreditsStyle, ExitQuestionStyle}));
  EXPECT_EQ(sim.preparedAt(), 850ms);
}

TEST_F(WindowUpdates, AnOpeningThatNeverEndsNeverAsksForTheBoxes) {
  sim.limitSize(600, 2000);
  start();
  sim.tick(200);
  EXPECT_FALSE(sim.preparedStyles().has_value());
}

}  // namespace
}  // namespace quenlow::testing
