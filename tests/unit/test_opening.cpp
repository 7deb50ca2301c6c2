// The opening: the load handler and the tick handler on the simulated platform.
#include <cmath>
#include <limits>
#include <vector>

#include "program_fixture.hpp"

namespace quenlow::testing {
namespace {

using runtime::RuntimeError;
using runtime::Status;

constexpr Status Failure = static_cast<Status>(0x800A0001);

std::vector<Member> members(const std::vector<platform::sim::CallRecord>& calls) {
  std::vector<Member> out;
  out.reserve(calls.size());
  for (const auto& call : calls) out.push_back(call.member);
  return out;
}

class OpeningTest : public ProgramTest {};

TEST_F(OpeningTest, LoadWritesZerosInOrderAndOpensAtTheCentreUnmapped) {
  start();
  const auto calls = sim.calls();
  ASSERT_EQ(members(calls), (std::vector{Member::SetTop, Member::SetLeft, Member::SetWidth, Member::SetHeight}));
  for (const auto& call : calls) {
    EXPECT_EQ(call.object, u"Form1");
    EXPECT_EQ(call.value, 0.0f);
  }
  // Placed after the load handler, for the size it left: the corner at the centre.
  EXPECT_EQ(geometry().left, 14400.0f);
  EXPECT_EQ(geometry().top, 8100.0f);
  EXPECT_EQ(geometry().width, 0.0f);
  EXPECT_TRUE(sim.windowShown());
  EXPECT_FALSE(sim.mapped());
  EXPECT_EQ(run->state(), RunState::Opening);
  EXPECT_TRUE(sim.timerRunning());
  EXPECT_EQ(sim.ticksDelivered(), 0);
}

TEST_F(OpeningTest, ATickReadsAndWritesInOrderWithFreshValues) {
  start();
  sim.clearLog();
  sim.tick();
  const auto calls = sim.calls();
  ASSERT_EQ(members(calls),
            (std::vector{Member::GetHeight, Member::SetHeight, Member::GetWidth, Member::SetWidth, Member::GetLeft,
                         Member::SetLeft, Member::GetTop, Member::SetTop, Member::GetWidth}));
  const std::vector<float> values{0, 80, 0, 120, 14400, 14340, 8100, 8060, 120};
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].value, values[i]) << "call " << i;
}

TEST_F(OpeningTest, GrowsInExactly85TicksAboutTheCentre) {
  start();
  const float cx = geometry().left + geometry().width / 2;
  const float cy = geometry().top + geometry().height / 2;
  for (int n = 1; n <= 85; ++n) {
    sim.tick();
    ASSERT_EQ(geometry().width, 120.0f * static_cast<float>(n));
    ASSERT_EQ(geometry().height, 80.0f * static_cast<float>(n));
    ASSERT_EQ(geometry().left + geometry().width / 2, cx) << "tick " << n;
    ASSERT_EQ(geometry().top + geometry().height / 2, cy) << "tick " << n;
    if (n == 84) {
      EXPECT_EQ(geometry().width, 10080.0f);
      EXPECT_TRUE(timerEnabled());
      EXPECT_EQ(run->state(), RunState::Opening);
    }
  }
  EXPECT_EQ(geometry().width, 10200.0f);
  EXPECT_EQ(geometry().height, 6800.0f);
  EXPECT_EQ(geometry().left, 14400.0f - 5100.0f);
  EXPECT_EQ(geometry().top, 8100.0f - 3400.0f);
  EXPECT_FALSE(timerEnabled());
  EXPECT_FALSE(sim.timerRunning());
  EXPECT_EQ(run->state(), RunState::Idle);

  sim.advance(1000ms);
  EXPECT_EQ(sim.ticksDelivered(), 85);
  // 680 x 453.33 px at (620, 313.33): rounded edge by edge the centre stays on screen.
  EXPECT_EQ(sim.windowRect(), (platform::PixelRect{620, 313, 680, 454}));
  EXPECT_TRUE(sim.mapped());
}

TEST_F(OpeningTest, TheTenMillisecondTimerPacesTheGrowth) {
  start();
  sim.advance(849ms);
  EXPECT_EQ(sim.ticksDelivered(), 84);
  EXPECT_TRUE(timerEnabled());
  sim.advance(1ms);
  EXPECT_EQ(sim.ticksDelivered(), 85);
  EXPECT_FALSE(timerEnabled());
}

TEST_F(OpeningTest, LateTicksCoalesceAndEachStillTakesOneStep) {
  start();
  sim.stall(95ms);  // nine ticks came due during the stall: one is delivered
  EXPECT_EQ(sim.ticksDelivered(), 1);
  EXPECT_EQ(geometry().width, 120.0f);
  sim.advance(5ms);  // the phase is kept: the next is due at 100 ms
  EXPECT_EQ(sim.ticksDelivered(), 2);
}

// The stop test is "at least": what decides it is the width read back.
struct StopCase {
  const char* name;
  float widthBeforeTick;
  bool stops;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public OpeningTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, TheWidthReadBackDecides) {
  start();
  write(Member::SetWidth, GetParam().widthBeforeTick);
  sim.tick();
  EXPECT_EQ(timerEnabled(), !GetParam().stops);
  EXPECT_EQ(sim.timerRunning(), !GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(Widths, StopTest,
                         ::testing::Values(StopCase{"OneStepShort", 9960.0f, false},
                                           StopCase{"LandsExactly", 10080.0f, true},
                                           StopCase{"JustOver", 10080.5f, true}, StopCase{"FarBeyond", 30000.0f, true},
                                           StopCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), false},
                                           StopCase{"Infinite", std::numeric_limits<float>::infinity(), true}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(OpeningTest, AResizeFromOutsideBeyondTheStopWidthStopsAtTheNextTick) {
  start();
  sim.tick(10);
  sim.moveResize({100, 50, 800, 600});
  EXPECT_EQ(geometry().width, 12000.0f);
  sim.tick();
  EXPECT_FALSE(timerEnabled());
  EXPECT_EQ(geometry().width, 12120.0f);
  EXPECT_EQ(geometry().left, 1500.0f - 60.0f);
  EXPECT_EQ(geometry().height, 9080.0f);
}

TEST_F(OpeningTest, AMoveFromOutsideIsTheBaseOfTheNextStep) {
  start();
  sim.tick(3);
  sim.moveResize({10, 20, 24, 16});
  sim.tick();
  EXPECT_EQ(geometry().left, 150.0f - 60.0f);
  EXPECT_EQ(geometry().top, 300.0f - 40.0f);
  EXPECT_EQ(geometry().width, 360.0f + 120.0f);
  EXPECT_EQ(geometry().height, 240.0f + 80.0f);
}

TEST_F(OpeningTest, APlatformThatRoundsToPixelsIsReadBackEachTick) {
  sim.roundToPixels(true);
  start();
  sim.tick(85);
  // Height steps of 5 1/3 px are rounded edge by edge and read back each time, so the
  // height drifts from 6800 while only the width decides the stop.
  EXPECT_FALSE(timerEnabled());
  EXPECT_EQ(geometry().width, 10200.0f);
  EXPECT_EQ(std::fmod(geometry().height, 15.0f), 0.0f);
  EXPECT_EQ(std::fmod(geometry().top, 15.0f), 0.0f);
  EXPECT_NE(geometry().height, 6800.0f);
}

TEST_F(OpeningTest, ASizeLimitBelowTheStopWidthKeepsTheTicksGoing) {
  sim.limitSize(600, 2000);
  start();
  sim.tick(200);
  EXPECT_EQ(sim.ticksDelivered(), 200);
  EXPECT_TRUE(timerEnabled());
  EXPECT_EQ(geometry().width, 9000.0f);
  EXPECT_EQ(sim.windowRect().width, 600);
  // Each tick still grows the height and moves the left and the top. The platform
  // holds whole pixels once it adjusts, so the height and top steps are rounded.
  const runtime::Geometry before = geometry();
  sim.tick();
  EXPECT_EQ(geometry().left, before.left - 60.0f);
  EXPECT_NEAR(geometry().height, before.height + 80.0f, 15.0f);
  EXPECT_NEAR(geometry().top, before.top - 40.0f, 15.0f);
  EXPECT_GT(geometry().height, 15000.0f);
}

TEST_F(OpeningTest, OnlyTheWidthReadBackDecidesTheStop) {
  // 675 px is 10125 twips: the last tick writes 10200, the window holds 10125.
  sim.limitSize(675, 2000);
  start();
  sim.tick(90);
  EXPECT_EQ(geometry().width, 10125.0f);
  EXPECT_TRUE(timerEnabled());
  EXPECT_EQ(run->state(), RunState::Opening);
}

TEST_F(OpeningTest, ATickQueuedBeforeTheStopIsNotHandled) {
  start();
  sim.tick(85);
  const runtime::Geometry final = geometry();
  sim.queuedTick();
  EXPECT_EQ(geometry().width, final.width);
  EXPECT_EQ(geometry().height, final.height);
}

TEST_F(OpeningTest, TheProgramDoesNotFitTheWindowToASmallScreen) {
  SimPlatform small({400, 300, 96.0});
  runtime::Run narrow(project(), small, &small);
  narrow.start();
  small.tick(85);
  EXPECT_EQ(narrow.form()->geometry().width, 10200.0f);
  EXPECT_EQ(small.windowRect(), (platform::PixelRect{-140, -77, 680, 454}));
  EXPECT_EQ(narrow.state(), RunState::Idle);
}

// A failure at each member call of a tick: what was written before it stays, the
// rest does not happen, the error names the call, and the timer stays on.
struct TickFailure {
  Member member;
  int occurrence;  // within the tick
  float height, width, left, top;  // what the window holds afterwards
};

void PrintTo(const TickFailure& c, std::ostream* os) {
  *os << runtime::toUtf8(runtime::memberName(c.member)) << " #" << c.occurrence;
}

class TickFailureTest : public OpeningTest, public ::testing::WithParamInterface<TickFailure> {};

TEST_P(TickFailureTest, LeavesEarlierWritesInPlace) {
  const TickFailure& c = GetParam();
  start();
  sim.tick(2);  // 240 x 160 at (14280, 8020)
  // Counted over the whole run: the load handler made one call of each write.
  const bool isLoadWrite = c.member == Member::SetTop || c.member == Member::SetLeft || c.member == Member::SetWidth ||
                           c.member == Member::SetHeight;
  const int perTick = c.member == Member::GetWidth ? 2 : 1;
  sim.failCall(c.member, (isLoadWrite ? 1 : 0) + 2 * perTick + c.occurrence, Failure);
  sim.onBox([](const auto&) { return 1; });
  const auto refsBefore = run->formUseCount();
  sim.tick();

  EXPECT_EQ(geometry().height, c.height);
  EXPECT_EQ(geometry().width, c.width);
  EXPECT_EQ(geometry().left, c.left);
  EXPECT_EQ(geometry().top, c.top);
  EXPECT_TRUE(timerEnabled());
  EXPECT_EQ(run->formUseCount(), refsBefore);
  // Untrapped: the runtime shows it and ends the run.
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].flags, 16u);
  EXPECT_EQ(boxes[0].title, u"Quenlow");
  EXPECT_NE(boxes[0].text.find(runtime::memberName(c.member)), std::u16string::npos) << show(boxes[0].text);
  EXPECT_NE(boxes[0].text.find(u"Form1"), std::u16string::npos);
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
  EXPECT_FALSE(sim.windowExists());
}

INSTANTIATE_TEST_SUITE_P(EachCall, TickFailureTest,
                         ::testing::Values(TickFailure{Member::GetHeight, 1, 160, 240, 14280, 8020},
                                           TickFailure{Member::SetHeight, 1, 160, 240, 14280, 8020},
                                           TickFailure{Member::GetWidth, 1, 240, 240, 14280, 8020},
                                           TickFailure{Member::SetWidth, 1, 240, 240, 14280, 8020},
                                           TickFailure{Member::GetLeft, 1, 240, 360, 14280, 8020},
                                           TickFailure{Member::SetLeft, 1, 240, 360, 14280, 8020},
                                           TickFailure{Member::GetTop, 1, 240, 360, 14220, 8020},
                                           TickFailure{Member::SetTop, 1, 240, 360, 14220, 8020},
                                           TickFailure{Member::GetWidth, 2, 240, 360, 14220, 7980}));

TEST_F(OpeningTest, AFailedEnabledWriteNamesTheTimer) {
  start();
  sim.failCall(Member::SetEnabled, 1, Failure);
  sim.tick(85);
  EXPECT_EQ(geometry().width, 10200.0f);
  EXPECT_TRUE(timerEnabled());
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].text.find(u"Timer1"), std::u16string::npos) << show(boxes[0].text);
  EXPECT_NE(boxes[0].text.find(u"Enabled"), std::u16string::npos);
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
  // The run ended with the error: no tick comes after it.
  EXPECT_EQ(sim.ticksDelivered(), 85);
}

struct LoadFailure {
  Member member;
  int callsMade;
};

void PrintTo(const LoadFailure& c, std::ostream* os) { *os << runtime::toUtf8(runtime::memberName(c.member)); }

class LoadFailureTest : public ProgramTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, StopsTheLoadAtTheFailedWriteAndNeverShowsTheWindow) {
  sim.failCall(GetParam().member, 1, Failure);
  start();
  EXPECT_EQ(sim.calls().size(), static_cast<std::size_t>(GetParam().callsMade));
  EXPECT_EQ(sim.calls().back().member, GetParam().member);
  EXPECT_EQ(sim.calls().back().status, Failure);
  EXPECT_FALSE(sim.windowShown());
  EXPECT_FALSE(sim.timerRunning());
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
  ASSERT_EQ(sim.boxes().size(), 1u);
  EXPECT_NE(sim.boxes()[0].text.find(runtime::memberName(GetParam().member)), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachWrite, LoadFailureTest,
                         ::testing::Values(LoadFailure{Member::SetTop, 1}, LoadFailure{Member::SetLeft, 2},
                                           LoadFailure{Member::SetWidth, 3}, LoadFailure{Member::SetHeight, 4}));

TEST(RuntimeErrorTest, AFailedCallNamesItsObjectInterfaceAndMember) {
  SimPlatform sim;
  runtime::Run run(project(), sim, &sim);
  run.start();
  sim.failCall(Member::GetLeft, 1, Failure);
  float left = 0;
  const Status status = run.form()->getLeft(left);
  ASSERT_EQ(status, Failure);
  try {
    runtime::checkStatus(status, *run.form(), runtime::Interface::Form, Member::GetLeft);
    FAIL() << "no error raised";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(error.object(), u"Form1");
    EXPECT_EQ(error.interface(), runtime::Interface::Form);
    EXPECT_EQ(error.member(), Member::GetLeft);
    EXPECT_EQ(error.status(), Failure);
    EXPECT_EQ(error.number(), 1);  // the runtime's own facility: the low word
  }
  EXPECT_NO_THROW(runtime::checkStatus(0, *run.form(), runtime::Interface::Form, Member::GetLeft));
  EXPECT_NO_THROW(runtime::checkStatus(1, *run.form(), runtime::Interface::Form, Member::GetLeft));
}

TEST_F(OpeningTest, ASignallingNaNTripsTheFloatingPointTestAndIsNotWritten) {
  start();
  sim.tick(3);
  write(Member::SetLeft, std::numeric_limits<float>::signaling_NaN());
  sim.tick();
  // Height and width were written; the left failed the test, so neither it nor the
  // top changed.
  EXPECT_EQ(geometry().height, 320.0f);
  EXPECT_EQ(geometry().width, 480.0f);
  EXPECT_TRUE(std::isnan(geometry().left));
  EXPECT_EQ(geometry().top, 8100.0f - 120.0f);
  ASSERT_EQ(sim.boxes().size(), 1u);
  EXPECT_NE(sim.boxes()[0].text.find(u"Invalid floating-point operation"), std::u16string::npos)
      << show(sim.boxes()[0].text);
  EXPECT_EQ(sim.calls().back().member, Member::GetLeft);
}

TEST_F(OpeningTest, AQuietNaNPassesTheTest) {
  start();
  write(Member::SetHeight, std::numeric_limits<float>::quiet_NaN());
  sim.tick(2);
  EXPECT_TRUE(std::isnan(geometry().height));
  EXPECT_EQ(geometry().width, 240.0f);
  EXPECT_EQ(run->state(), RunState::Opening);
  EXPECT_TRUE(sim.boxes().empty());
}

}  // namespace
}  // namespace quenlow::testing
