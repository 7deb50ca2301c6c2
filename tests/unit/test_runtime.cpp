// The runtime's own rules: the run's states, dispatch, what runs inside a box, the
// end, untrapped errors, the floating-point test, the description.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "program_fixture.hpp"
#include "runtime/messagebox.hpp"
#include "window/form1.hpp"

namespace quenlow::testing {
namespace {

using runtime::Notification;
using runtime::RuntimeError;
using runtime::Status;

// A form of the tests' own, to drive the runtime through paths the program's
// handlers do not take.
class Probe final : public runtime::Form {
 public:
  Probe(runtime::FormSite& site, const runtime::FormDescription& description) : Form(site, description) {
    current = this;
  }

  Status OnLoad() {
    shownDuringLoad = sim->windowShown();
    return 0;
  }
  Status OnClick() {
    const auto self = hold();
    ++clicks;
    refsInHandler = self.use_count();
    if (boxOnClick) messageBox(u"probe", runtime::box::OkOnly, u"Probe");
    continuedAfterBox = true;
    return 0;
  }
  Status OnMouseDown(std::int16_t& button, std::int16_t&, float& x, float& y) {
    downs.push_back(button);
    lastX = x;
    lastY = y;
    return downStatus;
  }
  Status OnTick() {
    ++ticks;
    if (failTick) throw RuntimeError(runtime::error::Overflow, u"Overflow");
    return 0;
  }

  static inline Probe* current = nullptr;
  static inline SimPlatform* sim = nullptr;
  bool shownDuringLoad = true;
  bool boxOnClick = true;
  bool continuedAfterBox = false;
  bool failTick = false;
  Status downStatus = 0;
  int clicks = 0;
  int ticks = 0;
  long refsInHandler = 0;
  std::vector<std::int16_t> downs;
  float lastX = 0, lastY = 0;
};

constexpr runtime::TimerDescription ProbeTimers[] = {{u"Ticker", 10, true}};
constexpr runtime::Binding ProbeBindings[] = {
    runtime::bind<&Probe::OnLoad>(u"Probe", Notification::Load),
    runtime::bind<&Probe::OnClick>(u"Probe", Notification::Click),
    runtime::bind<&Probe::OnMouseDown>(u"Probe", Notification::MouseDown),
    runtime::bind<&Probe::OnTick>(u"Ticker", Notification::Timer),
};
constexpr std::uint8_t TinyJpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};

const runtime::FormDescription ProbeForm{
    .name = u"Probe",
    .borderStyle = runtime::BorderStyle::None,
    .showInTaskbar = false,
    .startPosition = runtime::StartPosition::CenterScreen,
    .designWidth = 1500.0f,
    .designHeight = 1500.0f,
    .caption = u"Probe",
    .picture = TinyJpeg,
    .backColour = {},
    .visible = true,
    .timers = ProbeTimers,
    .bindings = ProbeBindings,
    .create = [](runtime::FormSite& site, const runtime::FormDescription& d) -> std::shared_ptr<runtime::Form> {
      return std::make_shared<Probe>(site, d);
    },
};
const runtime::ProjectDescription ProbeProject{.name = u"Probe", .startupForm = &ProbeForm};

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Probe::sim = &sim;
    run = std::make_unique<runtime::Run>(ProbeProject, sim, &sim);
    run->start();
    probe = Probe::current;
  }
  void TearDown() override { EXPECT_TRUE(sim.misuse().empty()) << sim.misuse().front(); }

  SimPlatform sim;
  std::unique_ptr<runtime::Run> run;
  Probe* probe = nullptr;
};

TEST_F(RuntimeTest, LoadRunsBeforeTheWindowIsShownAndPlacedForItsSize) {
  EXPECT_FALSE(probe->shownDuringLoad);
  EXPECT_TRUE(sim.windowShown());
  // 100 x 100 px kept from the design size, centred on 1920 x 1080.
  EXPECT_EQ(sim.windowRect(), (platform::PixelRect{910, 490, 100, 100}));
  EXPECT_EQ(sim.windowTitle(), u"Probe");
}

TEST_F(RuntimeTest, TicksRunInsideABoxWhileInputWaitsForTheHandlerToReturn) {
  sim.onBox([&](const auto&) {
    sim.advance(30ms);
    sim.press(2, 1, 3, 4);
    EXPECT_EQ(probe->downs, std::vector<std::int16_t>{1}) << "input ran inside the box";
    return 1;
  });
  sim.click();
  EXPECT_EQ(probe->ticks, 3);
  ASSERT_EQ(probe->downs, (std::vector<std::int16_t>{1, 2}));
  EXPECT_EQ(probe->lastX, 45.0f);
  EXPECT_EQ(probe->lastY, 60.0f);
}

TEST_F(RuntimeTest, ClicksQueuedBehindABoxEachGetTheirTurn) {
  int opened = 0;
  sim.onBox([&](const auto&) {
    if (++opened == 1) {
      for (int i = 0; i < 5; ++i) sim.click();
    }
    EXPECT_EQ(sim.boxesOpen(), 1) << "boxes nested";
    return 1;
  });
  sim.click();
  EXPECT_EQ(probe->clicks, 6);
  EXPECT_EQ(sim.boxes().size(), 6u);
}

TEST_F(RuntimeTest, AClickIsALeftPressAndReleaseOverTheWindow) {
  probe->boxOnClick = false;
  sim.press(1, 0, 5, 5);
  sim.release(1, 0, 500, 5);  // released outside
  sim.press(2, 0, 5, 5);
  sim.release(2, 0, 5, 5);  // not the left button
  sim.release(1, 0, 5, 5);  // no press before it
  EXPECT_EQ(probe->clicks, 0);
  sim.click(99, 99);
  EXPECT_EQ(probe->clicks, 1);
  sim.doubleClick(1);  // the second press of a double click makes no click
  EXPECT_EQ(probe->clicks, 2);
}

TEST_F(RuntimeTest, TheHandlerHoldsTheWindowWhileItRunsAndGivesItBack) {
  const long before = run->formUseCount();
  sim.click();
  EXPECT_GT(probe->refsInHandler, before);
  EXPECT_EQ(run->formUseCount(), before);
  probe->failTick = true;
  sim.tick();
  EXPECT_EQ(run->formUseCount(), before);
}

TEST_F(RuntimeTest, ThePlatformClosingTheWindowEndsTheRunCleanly) {
  sim.close();
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), 0);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_FALSE(sim.timerRunning());
  EXPECT_TRUE(sim.quitCalled());
  EXPECT_TRUE(sim.boxes().empty());
  // Nothing reaches a handler after it.
  sim.click();
  sim.advance(100ms);
  EXPECT_EQ(probe->clicks, 0);
  EXPECT_EQ(probe->ticks, 0);
}

TEST_F(RuntimeTest, ClosedWhileABoxIsOpenTheHandlerDoesNotGoOn) {
  sim.onBox([&](const auto&) {
    sim.close();
    return 1;
  });
  sim.click();
  EXPECT_FALSE(probe->continuedAfterBox);
  EXPECT_EQ(run->exitCode(), 0);
  EXPECT_EQ(sim.boxes().size(), 1u);
}

TEST_F(RuntimeTest, AnErrorInATickWhileABoxIsOpenEndsTheRunWithItsOwnBox) {
  probe->failTick = true;
  sim.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Probe") sim.advance(10ms);
    return 1;
  });
  ::testing::internal::CaptureStderr();
  sim.click();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, u"Run-time error '6':\r\n\r\nOverflow");
  EXPECT_EQ(boxes[1].flags, runtime::box::Critical);
  EXPECT_EQ(boxes[1].title, u"Probe");
  EXPECT_EQ(err, "Probe: run-time error 6: Overflow\n");
  EXPECT_FALSE(probe->continuedAfterBox);
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
  sim.advance(100ms);
  EXPECT_EQ(probe->ticks, 1);
}

TEST_F(RuntimeTest, AHandlerReturningAFailureIsAnUntrappedError) {
  probe->downStatus = static_cast<Status>(0x800A0035);
  sim.press(1);
  ASSERT_EQ(sim.boxes().size(), 1u);
  EXPECT_EQ(sim.boxes()[0].text.substr(0, 21), u"Run-time error '53':\r");
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
}

TEST_F(RuntimeTest, NoTickIsHandledAfterTheTimerIsSwitchedOff) {
  sim.tick(2);
  ASSERT_EQ(probe->timers().front()->setEnabled(false), 0);
  EXPECT_EQ(run->state(), RunState::Idle);
  EXPECT_FALSE(sim.timerRunning());
  sim.advance(100ms);
  EXPECT_EQ(probe->ticks, 2);
}

TEST(RunTest, TheWholeProgramRunsToItsEndThroughTheEntry) {
  SimPlatform sim;
  sim.onEventLoop([&] {
    sim.advance(2s);
    sim.click();
    sim.answer(7);
    sim.press(2);
    sim.answer(6);
    sim.answer(1);
    sim.press(2);
    sim.advance(1s);
  });
  sim.answer(1);  // the credits
  EXPECT_EQ(runtime::run(project(), sim, &sim), 0);
  EXPECT_EQ(sim.ticksDelivered(), 85);
  ASSERT_EQ(sim.boxes().size(), 4u);
  EXPECT_EQ(sim.boxes()[3].title, u"Thank You");
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.misuse().empty());
}

TEST(RunTest, UnboundNotificationsRunNothing) {
  SimPlatform sim;
  runtime::Run run(project(), sim, &sim);
  run.start();
  sim.tick(85);
  sim.clearLog();
  const runtime::Geometry before = run.form()->geometry();
  sim.move(3, 3);
  sim.move(4, 4, 1);
  sim.release(2);
  sim.release(4);
  for (const auto action : {platform::KeyAction::Down, platform::KeyAction::Press, platform::KeyAction::Up}) {
    sim.key(action, 13);
    sim.key(action, 27);
  }
  sim.secondPress(1);
  sim.secondPress(2);
  EXPECT_TRUE(sim.log().empty());
  EXPECT_EQ(run.form()->geometry().width, before.width);
  EXPECT_EQ(run.state(), RunState::Idle);
}

TEST(RunTest, DensityScalesTwipsButNotThePicture) {
  for (const double dpi : {96.0, 144.0, 192.0}) {
    SimPlatform sim({1920, 1080, dpi});
    runtime::Run run(project(), sim, &sim);
    run.start();
    sim.tick(85);
    const double tpp = 1440.0 / dpi;
    EXPECT_EQ(run.twipsPerPixel(), tpp);
    const auto rect = sim.windowRect();
    EXPECT_EQ(rect.width, static_cast<int>(std::lround(10200 / tpp))) << dpi;
    EXPECT_NEAR(rect.left + rect.width / 2.0, 960.0, 1.0) << dpi;
    EXPECT_NEAR(rect.top + rect.height / 2.0, 540.0, 1.0) << dpi;
  }
}

TEST(RunTest, Form1IsDescribedAsStoredData) {
  const runtime::FormDescription& d = form1Description();
  EXPECT_EQ(d.name, u"Form1");
  EXPECT_EQ(d.borderStyle, runtime::BorderStyle::None);
  EXPECT_FALSE(d.showInTaskbar);
  EXPECT_EQ(d.startPosition, runtime::StartPosition::CenterScreen);
  EXPECT_EQ(d.designWidth, 10470.0f);
  EXPECT_EQ(d.designHeight, 7230.0f);
  EXPECT_EQ(d.caption, u"Form1");
  EXPECT_TRUE(d.visible);
  ASSERT_EQ(d.timers.size(), 1u);
  EXPECT_EQ(d.timers[0].name, u"Timer1");
  EXPECT_EQ(d.timers[0].intervalMilliseconds, 10u);
  EXPECT_TRUE(d.timers[0].enabled);
  std::vector<std::pair<std::u16string_view, Notification>> bound;
  for (const auto& binding : d.bindings) bound.emplace_back(binding.component, binding.notification);
  EXPECT_EQ(bound, (std::vector<std::pair<std::u16string_view, Notification>>{{u"Form1", Notification::Load},
                                                                              {u"Form1", Notification::Click},
                                                                              {u"Form1", Notification::MouseDown},
                                                                              {u"Timer1", Notification::Timer}}));
  const runtime::ProjectDescription& p = project();
  EXPECT_EQ(p.name, u"Quenlow");
  EXPECT_EQ(p.startupForm, &d);
  EXPECT_EQ(p.startProcedure, nullptr);
  EXPECT_EQ(p.locale, 0x0409);
  EXPECT_EQ(p.threads, 1);
}

TEST(RunTest, ADescriptionThisRuntimeCannotHonourIsRefused) {
  runtime::FormDescription framed = ProbeForm;
  framed.borderStyle = runtime::BorderStyle::Sizable;
  const runtime::ProjectDescription project{.name = u"Framed", .startupForm = &framed};
  SimPlatform sim;
  EXPECT_EQ(runtime::run(project, sim, &sim), runtime::UntrappedErrorExit);
  EXPECT_FALSE(sim.windowShown());
}

// The floating-point test: which flags raise, and which do not.
struct FloatCase {
  const char* name;
  float (*compute)();
  int number;  // 0: passes
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

float volatileValue(float value) {
  volatile float v = value;
  return v;
}

class FloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTest, RaisesOnlyForInvalidDivisionByZeroAndOverflow) {
  runtime::clearFloatFlags();
  const FloatCase& c = GetParam();
  if (c.number == 0) {
    EXPECT_NO_THROW(runtime::checkFloat(c.compute()));
  } else {
    try {
      runtime::checkFloat(c.compute());
      FAIL() << "no error raised";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), c.number);
      EXPECT_FALSE(error.hasMember());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flags, FloatTest,
    ::testing::Values(
        FloatCase{"WholeNumbers", [] { return volatileValue(10080.0f) + 120.0f; }, 0},
        FloatCase{"Inexact", [] { return volatileValue(0.1f) + 0.2f; }, 0},
        FloatCase{"Underflow", [] { return volatileValue(FLT_MIN) * 0.5f; }, 0},
        FloatCase{"QuietNaN", [] { return volatileValue(std::numeric_limits<float>::quiet_NaN()) + 1.0f; }, 0},
        FloatCase{"SignallingNaN", [] { return volatileValue(std::numeric_limits<float>::signaling_NaN()) + 1.0f; },
                  runtime::error::InvalidOperation},
        FloatCase{"InfinityMinusInfinity",
                  [] {
                    const float inf = volatileValue(std::numeric_limits<float>::infinity());
                    return inf - inf;
                  },
                  runtime::error::InvalidOperation},
        FloatCase{"Overflow", [] { return volatileValue(FLT_MAX) * 2.0f; }, runtime::error::Overflow},
        FloatCase{"DivisionByZero", [] { return 1.0f / volatileValue(0.0f); }, runtime::error::DivisionByZero}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(FloatTest, AGeometryReadClearsWhatCameBefore) {
  SimPlatform sim;
  runtime::Run run(project(), sim, &sim);
  run.start();
  volatile float overflowed = volatileValue(FLT_MAX) * 2.0f;
  static_cast<void>(overflowed);
  ASSERT_TRUE(std::fetestexcept(FE_OVERFLOW));
  float width = 0;
  ASSERT_EQ(run.form()->getWidth(width), 0);
  EXPECT_NO_THROW(runtime::checkFloat(width + 120.0f));
}

TEST(SimPlatformTest, ReportsTheRuntimesMisuse) {
  SimPlatform sim;
  sim.setWindowGeometry({0, 0, 1, 1});
  sim.startTimer(10ms);
  sim.startTimer(10ms);
  // No window for any of the three, and the second start finds the timer running.
  EXPECT_EQ(sim.misuse().size(), 4u);
}

TEST(SimPlatformTest, FailsTheNthCallOfAll) {
  SimPlatform sim;
  runtime::Run run(project(), sim, &sim);
  sim.failNthCall(3, runtime::StatusFail);
  run.start();
  ASSERT_EQ(sim.calls().size(), 3u);
  EXPECT_EQ(sim.calls()[2].member, Member::SetWidth);
  EXPECT_EQ(run.exitCode(), runtime::UntrappedErrorExit);
}

}  // namespace
}  // namespace quenlow::testing
