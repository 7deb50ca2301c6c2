// The opening: the load handler and the tick handler on the simulated platform.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "program_fixture.hpp"

namespace quenlow::testing {
namespace {

using runtime::RuntimeError;
using runtime::Status;

constexpr Status Failure = static_cast<Status>(0x800A0001);

// The box of an untrapped failed call: the member, the object and the interface.
std::u16string failedCallText(Member member, std::u16string_view object, std::u16string_view interface) {
  return u"Run-time error '1':\r\n\r\nMethod '" + std::u16string(runtime::memberName(member)) + u"' of object '" +
         std::u16string(object) + u"' (interface " + std::u16string(interface) + u") failed: 0x800A0001";
}

std::vector<Member> members(const std::vector<CallRecord>& calls) {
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

// The stop test is "at least": what decides it is the width read back at the end of
// the tick, one step more than the width before it.
struct StopCase {
  const char* name;
  float widthReadBack;
  bool stops;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public OpeningTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, TheWidthReadBackDecides) {
  start();
  write(Member::SetWidth, GetParam().widthReadBack - 120.0f);
  sim.clearLog();
  sim.tick();
  const auto calls = sim.calls();
  ASSERT_GE(calls.size(), 9u);
  const CallRecord& readBack = calls[8];
  ASSERT_EQ(readBack.member, Member::GetWidth);
  if (std::isnan(GetParam().widthReadBack)) {
    ASSERT_TRUE(std::isnan(readBack.value));
  } else {
    ASSERT_EQ(readBack.value, GetParam().widthReadBack);
  }
  EXPECT_EQ(timerEnabled(), !GetParam().stops);
  EXPECT_EQ(sim.timerRunning(), !GetParam().stops);
}

INSTANTIATE_TEST_SUITE_P(Widths, StopTest,
                         ::testing::Values(StopCase{"OneStepShort", 10080.0f, false},
                                           StopCase{"HalfATwipShort", 10199.5f, false},
                                           StopCase{"Exactly", 10200.0f, true},
                                           StopCase{"HalfATwipOver", 10200.5f, true},
                                           StopCase{"FarBeyond", 30000.0f, true},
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
  LoggedSim small({.width = 400, .height = 300});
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
  sim.onBox([](const auto&) { return platform::box::Ok; });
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
  EXPECT_EQ(boxes[0].flags, platform::box::Critical);
  EXPECT_EQ(boxes[0].title, u"Quenlow");
  EXPECT_EQ(boxes[0].text, failedCallText(c.member, u"Form1", u"Form")) << show(boxes[0].text);
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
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
  EXPECT_EQ(boxes[0].text, failedCallText(Member::SetEnabled, u"Timer1", u"Timer")) << show(boxes[0].text);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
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
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  ASSERT_EQ(sim.boxes().size(), 1u);
  EXPECT_EQ(sim.boxes()[0].text, failedCallText(GetParam().member, u"Form1", u"Form")) << show(sim.boxes()[0].text);
}

INSTANTIATE_TEST_SUITE_P(EachWrite, LoadFailureTest,
                         ::testing::Values(LoadFailure{Member::SetTop, 1}, LoadFailure{Member::SetLeft, 2},
                                           LoadFailure{Member::SetWidth, 3}, LoadFailure{Member::SetHeight, 4}));

TEST(RuntimeErrorTest, AFailedCallNamesItsObjectInterfaceAndMember) {
  LoggedSim sim;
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

// The floating-point test before each of the four writes of a tick: a value read
// back that makes its sum an invalid operation (a signalling NaN) is not written, and
// nothing after it in that tick happens; a quiet NaN passes.
struct SumCase {
  Member write;
  bool signalling;
};

void PrintTo(const SumCase& c, std::ostream* os) {
  *os << runtime::toUtf8(runtime::memberName(c.write)) << (c.signalling ? " signalling" : " quiet");
}

class SumTest : public OpeningTest, public ::testing::WithParamInterface<SumCase> {};

TEST_P(SumTest, TheFloatingPointTestComesBeforeEachWrite) {
  const SumCase& c = GetParam();
  start();
  sim.tick(3);  // 360 x 240 at (14220, 7980)
  const float nan =
      c.signalling ? std::numeric_limits<float>::signaling_NaN() : std::numeric_limits<float>::quiet_NaN();
  write(c.write, nan);
  // In the tick's order: the value before the tick and its step.
  struct Sum {
    Member write, read;
    float before, step;
    float runtime::Geometry::*held;
  };
  const Sum sums[] = {{Member::SetHeight, Member::GetHeight, 240, 80, &runtime::Geometry::height},
                      {Member::SetWidth, Member::GetWidth, 360, 120, &runtime::Geometry::width},
                      {Member::SetLeft, Member::GetLeft, 14220, -60, &runtime::Geometry::left},
                      {Member::SetTop, Member::GetTop, 7980, -40, &runtime::Geometry::top}};
  sim.clearLog();
  sim.tick();
  bool reached = false;
  for (const Sum& sum : sums) {
    const float held = geometry().*(sum.held);
    if (sum.write == c.write) {
      reached = true;
      EXPECT_TRUE(std::isnan(held)) << runtime::toUtf8(runtime::memberName(sum.write));
    } else if (reached && c.signalling) {
      EXPECT_EQ(held, sum.before) << runtime::toUtf8(runtime::memberName(sum.write)) << " written after the fault";
    } else {
      EXPECT_EQ(held, sum.before + sum.step) << runtime::toUtf8(runtime::memberName(sum.write));
    }
  }
  if (c.signalling) {
    // The read of the faulty value is the tick's last call: its write never came.
    const Member read =
        std::find_if(std::begin(sums), std::end(sums), [&](const Sum& sum) { return sum.write == c.write; })->read;
    EXPECT_EQ(sim.calls().back().member, read);
    ASSERT_EQ(sim.boxes().size(), 1u);
    EXPECT_EQ(sim.boxes()[0].text, u"Run-time error '5':\r\n\r\nInvalid floating-point operation")
        << show(sim.boxes()[0].text);
    EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  } else {
    EXPECT_EQ(sim.calls().size(), 9u);
    EXPECT_TRUE(sim.boxes().empty());
    EXPECT_EQ(run->state(), RunState::Opening);
  }
}

INSTANTIATE_TEST_SUITE_P(FourSums, SumTest,
                         ::testing::Values(SumCase{Member::SetHeight, true}, SumCase{Member::SetWidth, true},
                                           SumCase{Member::SetLeft, true}, SumCase{Member::SetTop, true},
                                           SumCase{Member::SetHeight, false}, SumCase{Member::SetWidth, false},
                                           SumCase{Member::SetLeft, false}, SumCase{Member::SetTop, false}));

}  // namespace
}  // namespace quenlow::testing
