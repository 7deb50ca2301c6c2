// The runtime's own rules: the run's states, dispatch, what runs inside a box, the
// end, untrapped errors, the floating-point test, the description.
#include <gtest/gtest-spi.h>

#include <cfenv>
#include <cfloat>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/form1.hpp"
#include "program_fixture.hpp"
#include "runtime/messagebox.hpp"

namespace quenlow::testing {
namespace {

using runtime::LeftButton;
using runtime::MiddleButton;
using runtime::Notification;
using runtime::RightButton;
using runtime::RuntimeError;
using runtime::Status;
namespace box = runtime::box;

// A form of the tests' own, to drive the runtime through paths the program's
// handlers do not take.
class Probe final : public runtime::Form {
 public:
  Probe(runtime::FormSite& site, const runtime::FormDescription& description) : Form(site, description) {
    // The runtime makes the form through the description's create function and keeps it in the
    // run, so this pointer is how a test reaches it. It holds the latest Probe made and owns
    // nothing.
    current = this;
  }

  // Runs inside Run::start(), so sim has to point to the test's platform before that call.
  Status OnLoad() {
    shownDuringLoad = sim->windowShown();
    return 0;
  }
  Status OnClick() {
    // Keeps one more reference to the form until the handler returns. The count below is read
    // while self is alive, so it includes this reference.
    const auto self = hold();
    ++clicks;
    order += 'C';
    refsInHandler = self.use_count();
    // The box blocks here until the test's box script answers it. If the run ends while it is
    // open, control does not come back to the next line and continuedAfterBox stays false, which
    // is how tests tell the two outcomes apart.
    if (boxOnClick) messageBox(u"probe", box::OkOnly, u"Probe");
    continuedAfterBox = true;
    return 0;
  }
  // Keeps the button and position as the runtime hands them over. The position is in twips, not
  // pixels: at 96 dpi a press at pixel (3, 4) arrives as 45 and 60, 15 twips to the pixel.
  Status OnMouseDown(std::int16_t& button, std::int16_t&, float& x, float& y) {
    downs.push_back(button);
    order += 'D';
    lastX = x;
    lastY = y;
    // Ends the run from within the press, after the press has been recorded, so that a test can
    // see whether the double click queued behind it is still delivered.
    if (endOnDown) endRun();
    // Zero is success. A test puts a failure status here to have the handler fail by its return
    // value instead of by an exception.
    return downStatus;
  }
  Status OnDoubleClick() {
    order += '2';
    return 0;
  }
  Status OnTick() {
    // Counted before the failure is raised, so a tick that throws still counts as one.
    ++ticks;
    if (tickFailure != nullptr) tickFailure();
    return 0;
  }

  // Both are static because the form is made by a function pointer that can capture nothing. They
  // carry the test's platform in and the new form out.
  static inline Probe* current = nullptr;
  static inline LoggedSim* sim = nullptr;
  // Starts as true so that the test, which wants false, also fails if Load did not run at all.
  bool shownDuringLoad = true;
  bool boxOnClick = true;
  bool continuedAfterBox = false;
  bool endOnDown = false;
  // What leaves the tick handler, if anything.
  void (*tickFailure)() = nullptr;
  Status downStatus = 0;
  int clicks = 0;
  int ticks = 0;
  long refsInHandler = 0;
  std::vector<std::int16_t> downs;
  // D a press, C a click, 2 a double click, in the order they ran.
  std::string order;
  float lastX = 0, lastY = 0;
};

// One tick per 10 ms of simulated time, running from the start: advance(30ms) brings three.
constexpr runtime::TimerDescription ProbeTimers[] = {{u"Ticker", 10, true}};
// Ties handlers to a component's name and a notification. The names here have to match those of
// the form and the timer, "Probe" and "Ticker".
constexpr runtime::Binding ProbeBindings[] = {
    runtime::bind<&Probe::OnLoad>(u"Probe", Notification::Load),
    runtime::bind<&Probe::OnClick>(u"Probe", Notification::Click),
    runtime::bind<&Probe::OnMouseDown>(u"Probe", Notification::MouseDown),
    runtime::bind<&Probe::OnDoubleClick>(u"Probe", Notification::DoubleClick),
    runtime::bind<&Probe::OnTick>(u"Ticker", Notification::Timer),
};
// Enough to count as a picture for the simulated platform; an empty one would be refused by the
// runtime before any window is asked for.
constexpr std::uint8_t TinyJpeg[] = {0xFF, 0xD8, 0xFF, 0xD9};

// A small frameless form that meets the runtime's demands: no frame, no task-bar entry, one timer
// and a picture. The refusal tests copy it and break one demand at a time. 1500 twips at 96 dpi
// are 1500 / 15 = 100 pixels each way, the size the pointer tests count on.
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
      // A shared pointer, since the handlers and the run both hold references to the form and the
      // tests compare their number.
      return std::make_shared<Probe>(site, d);
    },
};
// Refers to ProbeForm by address, so the form's description has to outlive each run made from this
// project.
const runtime::ProjectDescription ProbeProject{.name = u"Probe", .startupForm = &ProbeForm};

// Starts a run of the Probe form on a simulated platform for each test. Tests send input and time
// through sim, see what the handlers recorded through probe, and read the outcome from run.
class RuntimeTest : public ::testing::Test {
 protected:
  // The order matters: Load runs within start() and reads Probe::sim, and Probe::current is set
  // when the form is constructed, so it can be fetched once start() has returned.
  void SetUp() override {
    Probe::sim = &sim;
    run = std::make_unique<runtime::Run>(ProbeProject, sim, &sim);
    run->start();
    probe = Probe::current;
  }
  // Makes any misuse of the platform fail the test, whatever else it checked. The message is built
  // only when the expectation fails, so front() is not called on an empty list.
  void TearDown() override { EXPECT_TRUE(sim.misuse().empty()) << sim.misuse().front(); }

  // Declared before run so that it is destroyed after it: the run was given this object both as
  // its platform and as its call hook.
  LoggedSim sim;
  std::unique_ptr<runtime::Run> run;
  // Not owned: the form belongs to the run.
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
  // The script runs while the box is open, and what it returns is the button that closes the box.
  // 30 ms at a 10 ms interval give three ticks there and then, whereas the right press is put in
  // the queue.
  sim.onBox([&](const auto&) {
    sim.advance(30ms);
    sim.press(RightButton, platform::ShiftKey, 3, 4);
    // The one press seen so far is the left press of the click that opened the box.
    EXPECT_EQ(probe->downs, std::vector<std::int16_t>{LeftButton}) << "input ran inside the box";
    return box::Ok;
  });
  // By the time this returns, OnClick has finished and the queued right press has been handled
  // too.
  sim.click();
  EXPECT_EQ(probe->ticks, 3);
  ASSERT_EQ(probe->downs, (std::vector<std::int16_t>{LeftButton, RightButton}));
  // Pixel 3 is 3 x 15 = 45 twips and pixel 4 is 60, so the queued press kept its own position.
  EXPECT_EQ(probe->lastX, 45.0f);
  EXPECT_EQ(probe->lastY, 60.0f);
}

TEST_F(RuntimeTest, ClicksQueuedBehindABoxEachGetTheirTurn) {
  int opened = 0;
  sim.onBox([&](const auto&) {
    // Only the first box queues clicks. Were each box to do so, every click would bring five more
    // and the queue would not empty.
    if (++opened == 1) {
      for (int i = 0; i < 5; ++i) sim.click();
    }
    // Each later box opens only once the handler of the one before has returned, so one is open at
    // a time.
    EXPECT_EQ(sim.boxesOpen(), 1) << "boxes nested";
    return box::Ok;
  });
  sim.click();
  // The first click and the five queued behind its box, with one box for each.
  EXPECT_EQ(probe->clicks, 6);
  EXPECT_EQ(sim.boxes().size(), 6u);
}

TEST_F(RuntimeTest, AClickIsALeftPressAndReleaseOverTheWindow) {
  // Without a box the handler returns at once, so the counts depend on the pointer alone.
  probe->boxOnClick = false;
  sim.press(LeftButton, 0, 5, 5);
  sim.release(LeftButton, 0, 500, 5);  // released outside
  sim.press(RightButton, 0, 5, 5);
  sim.release(RightButton, 0, 5, 5);  // not the left button
  // The earlier left press was used up by its release outside the window, so this release has
  // nothing to pair with.
  sim.release(LeftButton, 0, 5, 5);  // no press before it
  EXPECT_EQ(probe->clicks, 0);
  // Pixel 99 is the last of the 100 each way and still belongs to the window.
  sim.click(99, 99);
  EXPECT_EQ(probe->clicks, 1);
}

// A release makes a click where it is over the window: from its first pixel to its
// last, each way, on the window's 100 x 100 pixels.
TEST_F(RuntimeTest, AReleaseOnTheWindowsEdgePixelsClicksAndOneBeyondThemDoesNot) {
  probe->boxOnClick = false;
  struct Edge {
    const char* name;
    int x, y;
    bool click;
  };
  // Columns and rows run from 0 to 99. Each edge is tried with the pixel just inside and the one
  // just outside it, the other coordinate held at the middle, and then the corner where both
  // change together.
  const Edge edges[] = {
      {"left of the first column", -1, 50, false},
      {"first column", 0, 50, true},
      {"last column", 99, 50, true},
      {"right of the last column", 100, 50, false},
      {"above the first row", 50, -1, false},
      {"first row", 50, 0, true},
      {"last row", 50, 99, true},
      {"below the last row", 50, 100, false},
      {"the last pixel", 99, 99, true},
      {"beyond the last pixel", 100, 100, false},
  };
  // The table's coordinates mean nothing for a window of another size, so the test stops here if
  // the size differs.
  ASSERT_EQ(sim.windowRect().width, 100);
  ASSERT_EQ(sim.windowRect().height, 100);
  for (const Edge& edge : edges) {
    // Counts the difference, so that one wrong row does not make the rows after it fail.
    const int before = probe->clicks;
    // The press is the same in every row, well inside the window, so the release alone decides.
    sim.press(LeftButton, 0, 50, 50);
    sim.release(LeftButton, 0, edge.x, edge.y);
    EXPECT_EQ(probe->clicks - before, edge.click ? 1 : 0) << edge.name << " (" << edge.x << ", " << edge.y << ")";
  }
}

TEST_F(RuntimeTest, EveryPressRunsOnMouseDownTheSecondOfADoubleClickToo) {
  probe->boxOnClick = false;
  // The second press makes no click of its own; its double click comes after it.
  sim.doubleClick(LeftButton);
  // Press, click, second press, double click. The second release adds no C.
  EXPECT_EQ(probe->order, "DCD2");
  sim.doubleClick(RightButton, 3, 4);
  // The right button adds D, D and 2 but no C, since only the left button clicks.
  EXPECT_EQ(probe->order, "DCD2DD2");
  EXPECT_EQ(probe->downs, (std::vector<std::int16_t>{LeftButton, LeftButton, RightButton, RightButton}));
  EXPECT_EQ(probe->lastX, 45.0f);
  EXPECT_EQ(probe->lastY, 60.0f);

  // One that comes while a box is open waits for the box's handler, like any press.
  probe->boxOnClick = true;
  probe->order.clear();
  sim.onBox([&](const auto&) {
    // Both the press and its double click are queued: the order stands at "DC" while the box is
    // open and becomes "DCD2" once the click's handler has returned.
    sim.secondPress(RightButton);
    EXPECT_EQ(probe->order, "DC") << "input ran inside the box";
    return box::Ok;
  });
  sim.click();
  EXPECT_EQ(probe->order, "DCD2");

  // A press that ends the run is the last thing handled: no double click after it.
  probe->order.clear();
  // The press handler records its D and then ends the run, so the 2 that would follow is dropped.
  probe->endOnDown = true;
  sim.secondPress(RightButton);
  EXPECT_EQ(probe->order, "D");
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::CleanExit);
}

TEST_F(RuntimeTest, TheHandlerHoldsTheWindowWhileItRunsAndGivesItBack) {
  // Taken while no handler runs, as the number to come back to afterwards.
  const long before = run->formUseCount();
  sim.click();
  EXPECT_GT(probe->refsInHandler, before);
  EXPECT_EQ(run->formUseCount(), before);
  // A handler left by an exception must give its references back just as one that returns. The
  // tick also ends the run, which still keeps its own reference to the form.
  probe->tickFailure = [] { throw RuntimeError(runtime::error::Overflow, u"Overflow"); };
  sim.tick();
  EXPECT_EQ(run->formUseCount(), before);
}

TEST_F(RuntimeTest, ThePlatformClosingTheWindowEndsTheRunCleanly) {
  // Closing from outside is an ordinary end: no box, no failure status, and the timer and the
  // window are gone by the time this returns.
  sim.close();
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::CleanExit);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_FALSE(sim.timerRunning());
  EXPECT_TRUE(sim.quitCalled());
  EXPECT_TRUE(sim.boxes().empty());
  // Nothing reaches a handler after it.
  sim.click();
  // Ten intervals pass, yet no tick arrives, as the timer stopped with the run.
  sim.advance(100ms);
  EXPECT_EQ(probe->clicks, 0);
  EXPECT_EQ(probe->ticks, 0);
}

TEST_F(RuntimeTest, ClosedWhileABoxIsOpenTheHandlerDoesNotGoOn) {
  // The script still returns an answer after closing the window, but that answer must not reach
  // the handler.
  sim.onBox([&](const auto&) {
    sim.close();
    return box::Ok;
  });
  sim.click();
  // The handler is abandoned at its messageBox call, so nothing after that call touches a window
  // that is gone.
  EXPECT_FALSE(probe->continuedAfterBox);
  EXPECT_EQ(run->exitCode(), platform::CleanExit);
  EXPECT_EQ(sim.boxes().size(), 1u);
}

TEST_F(RuntimeTest, AnErrorInATickWhileABoxIsOpenEndsTheRunWithItsOwnBox) {
  probe->tickFailure = [] { throw RuntimeError(runtime::error::Overflow, u"Overflow"); };
  sim.onBox([&](const platform::sim::BoxRecord& box) {
    // Both the handler's box and the error's box bear this title, so time passes inside each. The
    // final count of one tick shows that no tick is handled while the error is being told.
    if (box.title == u"Probe") sim.advance(10ms);
    return box::Ok;
  });
  ::testing::internal::CaptureStderr();
  sim.click();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  // The box spreads the error over three lines with the number in quotes; the line on stderr says
  // the same in one line after the project's name.
  EXPECT_EQ(boxes[1].text, u"Run-time error '6':\r\n\r\nOverflow");
  EXPECT_EQ(boxes[1].flags, box::Critical);
  EXPECT_EQ(boxes[1].title, u"Probe");
  EXPECT_EQ(err, "Probe: run-time error 6: Overflow\n");
  // The interrupted click does not resume, even though its box was answered.
  EXPECT_FALSE(probe->continuedAfterBox);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  sim.advance(100ms);
  EXPECT_EQ(probe->ticks, 1);
}

// A signal or the window manager's close while the error's box shows: the box closes
// (the platform's quit closes it) and the run ends with the failed run's status.
TEST_F(RuntimeTest, ACloseWhileTheErrorsBoxShowsClosesItAndEndsWithStatusOne) {
  probe->tickFailure = [] { throw RuntimeError(runtime::error::Overflow, u"Overflow"); };
  bool quitInBox = false;
  sim.onBox([&](const auto&) {
    sim.close();
    // Read while the box is still open. Afterwards it would prove nothing, since the ending run
    // calls quit in any case.
    quitInBox = sim.quitCalled();
    return box::Ok;
  });
  ::testing::internal::CaptureStderr();
  sim.tick();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Probe: run-time error 6: Overflow\n");
  EXPECT_TRUE(quitInBox) << "the close was dropped: the box stays until it is answered";
  EXPECT_EQ(sim.boxes().size(), 1u);
  EXPECT_EQ(run->state(), RunState::Ended);
  // The close does not turn a failed run into a clean one: the error came first and its status
  // stands.
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  EXPECT_FALSE(sim.windowExists());
}

TEST_F(RuntimeTest, AHandlerReturningAFailureIsAnUntrappedError) {
  // The low 16 bits carry the error number: 0x0035 is 53, which the box then shows.
  probe->downStatus = static_cast<Status>(0x800A0035);
  sim.press(LeftButton);
  ASSERT_EQ(sim.boxes().size(), 1u);
  // The first 21 characters reach just past the number, up to the carriage return. The description
  // after it is left open.
  EXPECT_EQ(sim.boxes()[0].text.substr(0, 21), u"Run-time error '53':\r");
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
}

// Whatever leaves a handler goes to the untrapped-error policy: out of memory with its
// own number, anything that is not a run-time error with a general one.
struct Escape {
  const char* name;
  // A plain function pointer, which a lambda without captures converts to, so the table can throw
  // objects of unrelated types.
  void (*raise)();
  const char* line;  // on stderr
  const char16_t* text;  // in the box
};

// GoogleTest finds this overload by argument lookup and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const Escape& c, std::ostream* os) { *os << c.name; }

// Takes the started run and the misuse check from RuntimeTest and adds the parameter.
class EscapeTest : public RuntimeTest, public ::testing::WithParamInterface<Escape> {};

TEST_P(EscapeTest, IsShownAndEndsTheRunWithStatusOne) {
  probe->tickFailure = GetParam().raise;
  // Compared again after the failure, to show that unwinding released what the dispatch held.
  const long refsBefore = run->formUseCount();
  ::testing::internal::CaptureStderr();
  sim.tick();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().line);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, GetParam().text) << show(boxes[0].text);
  EXPECT_EQ(boxes[0].flags, box::Critical);
  EXPECT_EQ(boxes[0].title, u"Probe");
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.quitCalled());
  EXPECT_EQ(run->formUseCount(), refsBefore);
  // Time and input after the end reach no handler: the one tick is the one that failed.
  sim.advance(100ms);
  sim.click();
  EXPECT_EQ(probe->ticks, 1);
  EXPECT_EQ(probe->clicks, 0);
}

// The first two cases keep their own number and text. The standard exception and the thrown int
// both become error 51, and the exception's own message is not shown to the user.
INSTANTIATE_TEST_SUITE_P(
    FromATick, EscapeTest,
    ::testing::Values(Escape{"RuntimeError", [] { throw RuntimeError(runtime::error::Overflow, u"Overflow"); },
                             "Probe: run-time error 6: Overflow\n", u"Run-time error '6':\r\n\r\nOverflow"},
                      Escape{"OutOfMemory", [] { throw std::bad_alloc(); }, "Probe: run-time error 7: Out of memory\n",
                             u"Run-time error '7':\r\n\r\nOut of memory"},
                      Escape{"StandardException", [] { throw std::length_error("basic_string::_M_create"); },
                             "Probe: run-time error 51: Internal error\n",
                             u"Run-time error '51':\r\n\r\nInternal error"},
                      Escape{"AnythingElse", [] { throw 42; }, "Probe: run-time error 51: Internal error\n",
                             u"Run-time error '51':\r\n\r\nInternal error"}),
    [](const auto& c) { return std::string(c.param.name); });

// What fails in the runtime's own work around a handler, in a call of the platform it
// makes for a tick, is untrapped like what leaves the handler: nothing leaves the sink.
struct SinkFailure {
  const char* name;
  // Named by a string because the simulated platform picks the call to fail by its name.
  const char* call;  // of the platform, made to throw
  // An exception_ptr holds an exception of any type, so one table can carry both bad_alloc and
  // length_error.
  std::exception_ptr error;
  // Throws nothing itself. It changes the form so that the runtime makes the named call once the
  // handler has returned.
  void (*inTick)();  // what the tick's handler does first
  const char* line;
  const char16_t* text;
};

void PrintTo(const SinkFailure& c, std::ostream* os) { *os << c.name; }

class SinkFailureTest : public RuntimeTest, public ::testing::WithParamInterface<SinkFailure> {};

TEST_P(SinkFailureTest, IsShownAndEndsTheRunWithStatusOne) {
  const SinkFailure& c = GetParam();
  probe->tickFailure = c.inTick;
  // Armed after SetUp has started the run, so calls made during the start do not use it up.
  sim.throwOnNext(c.call, c.error);
  ::testing::internal::CaptureStderr();
  // An exception that got through would land in the platform's event loop, so the tick has to deal
  // with it entirely inside the runtime.
  EXPECT_NO_THROW(sim.tick());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, c.text) << show(boxes[0].text);
  EXPECT_EQ(boxes[0].flags, box::Critical);
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.quitCalled());
}

// In the second case 3000 twips make the window 200 pixels wide instead of 100, so there is a new
// rectangle to show.
INSTANTIATE_TEST_SUITE_P(
    AroundATick, SinkFailureTest,
    ::testing::Values(
        // The handler ends the opening; the runtime then asks for the boxes to be made ready.
        SinkFailure{"PreparingTheBoxesRunsOutOfMemory", "prepareMessageBoxes",
                    std::make_exception_ptr(std::bad_alloc()),
                    [] { static_cast<void>(Probe::current->timers().front()->setEnabled(false)); },
                    "Probe: run-time error 7: Out of memory\n", u"Run-time error '7':\r\n\r\nOut of memory"},
        // The handler grows the window; the runtime then shows the new rectangle.
        SinkFailure{"ShowingTheGeometryFails", "setWindowGeometry",
                    std::make_exception_ptr(std::length_error("vector::_M_realloc_insert")),
                    [] { static_cast<void>(Probe::current->setWidth(3000.0f)); },
                    "Probe: run-time error 51: Internal error\n", u"Run-time error '51':\r\n\r\nInternal error"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST_F(RuntimeTest, NoTickIsHandledAfterTheTimerIsSwitchedOff) {
  sim.tick(2);
  ASSERT_EQ(probe->timers().front()->setEnabled(false), 0);
  // Switching the timer off leaves the run alive and waiting for input; it does not end it.
  EXPECT_EQ(run->state(), RunState::Idle);
  EXPECT_FALSE(sim.timerRunning());
  sim.advance(100ms);
  EXPECT_EQ(probe->ticks, 2);
}

// Sees, at each member call of the program's handlers, how many references the
// window has.
class UseCounter final : public runtime::CallHook {
 public:
  explicit UseCounter(LoggedSim& sim) : sim_(sim) {}
  Status before(const runtime::MemberCall& call) override {
    // The hook has to exist before the run it is passed to, so run is null until the test sets it.
    // Counting comes before forwarding, so a call that is made to fail is counted too.
    if (run != nullptr) seen.push_back(run->formUseCount());
    return sim_.before(call);
  }
  void after(const runtime::MemberCall& call) override { sim_.after(call); }

  const runtime::Run* run = nullptr;
  std::vector<long> seen;

 private:
  LoggedSim& sim_;
};

struct HoldCase {
  const char* handler;
  void (*drive)(LoggedSim& sim);  // null: the load, which start() runs
  std::size_t boxes;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.handler; }

class HoldTest : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldTest, EachHandlerOfForm1HoldsItsWindowWhileItRuns) {
  LoggedSim sim;
  UseCounter hook(sim);
  runtime::Run run(project(), sim, &hook);
  // Set before start(), or the member calls made by OnLoad would go uncounted.
  hook.run = &run;
  // Seen inside the boxes of the click and the press, and at the member calls.
  sim.onBox([&](const auto&) {
    hook.seen.push_back(run.formUseCount());
    return box::No;
  });
  run.start();
  if (GetParam().drive != nullptr) {
    // Drops the counts from the load, so that only the handlers driven next are judged.
    hook.seen.clear();
    GetParam().drive(sim);
  }
  // The number of references with no handler running, the base for the comparison below.
  const long idle = run.formUseCount();
  // The loop over the counts would pass on an empty list, so at least one has to be there.
  ASSERT_FALSE(hook.seen.empty());
  ASSERT_EQ(sim.boxes().size(), GetParam().boxes);
  // The run's own reference, the one it keeps while it dispatches, and the handler's.
  for (const long count : hook.seen) EXPECT_EQ(count, idle + 2);
}

// The click and the press are seen in their boxes, on a window grown large enough
// to be clicked (the ticks on the way are handlers too).
INSTANTIATE_TEST_SUITE_P(Handlers, HoldTest,
                         ::testing::Values(HoldCase{"OnLoad", nullptr, 0},
                                           HoldCase{"OnTimer1Tick", [](LoggedSim& sim) { sim.tick(); }, 0},
                                           HoldCase{"OnClick",
                                                    [](LoggedSim& sim) {
                                                      // After 85 ticks the window is 10200 twips wide, 680
                                                      // pixels at 96 dpi.
                                                      sim.tick(85);
                                                      sim.click();
                                                    },
                                                    1},
                                           HoldCase{"OnMouseDown", [](LoggedSim& sim) { sim.press(RightButton); }, 1}),
                         [](const auto& c) { return std::string(c.param.handler); });

TEST(RunTest, TheWholeProgramRunsToItsEndThroughTheEntry) {
  LoggedSim sim;
  // The script stands in for the event loop: run() starts the program, plays these steps and
  // returns the exit status.
  sim.onEventLoop([&] {
    sim.advance(2s);
    sim.click();
    // Answers are given before the event whose box they meet. The first right press gets No and
    // the run goes on; the second gets Yes, and Ok closes the last box. With the credits that
    // makes four boxes.
    sim.answer(box::No);
    sim.press(RightButton);
    sim.answer(box::Yes);
    sim.answer(box::Ok);
    sim.press(RightButton);
    sim.advance(1s);
  });
  sim.answer(box::Ok);  // the credits
  EXPECT_EQ(runtime::run(project(), sim, &sim), platform::CleanExit);
  // Two seconds would hold 200 intervals of 10 ms, but the program has no more ticks after the
  // 85th.
  EXPECT_EQ(sim.ticksDelivered(), 85);
  ASSERT_EQ(sim.boxes().size(), 4u);
  EXPECT_EQ(sim.boxes()[3].title, u"Thank You");
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.misuse().empty());
}

TEST(RunTest, UnboundNotificationsRunNothing) {
  LoggedSim sim;
  runtime::Run run(project(), sim, &sim);
  run.start();
  sim.tick(85);
  // Clears what the ticks logged, so that an empty log at the end means the input below made no
  // member call.
  sim.clearLog();
  // A copy, so it keeps the old width whatever happens to the form.
  const runtime::Geometry before = run.form()->geometry();
  sim.move(3, 3);
  sim.move(4, 4, LeftButton);
  sim.release(RightButton);
  sim.release(MiddleButton);
  for (const auto action : {platform::KeyAction::Down, platform::KeyAction::Press, platform::KeyAction::Up}) {
    sim.key(action, platform::vk::Return);
    sim.key(action, platform::vk::Escape);
  }
  // A left press reaches OnMouseDown, which does nothing for it; the double click
  // that comes with it has no handler.
  sim.secondPress(LeftButton);
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_TRUE(sim.boxes().empty());
  EXPECT_EQ(run.form()->geometry().width, before.width);
  EXPECT_EQ(run.state(), RunState::Idle);
}

TEST(RunTest, DensityScalesTheTwipsOfTheWindowAboutTheCentre) {
  for (const double dpi : {96.0, 144.0, 192.0}) {
    // The screen keeps its 1920 x 1080 pixels and only the density changes, so the centre stays at
    // (960, 540).
    LoggedSim sim({.width = 1920, .height = 1080, .dpi = dpi});
    runtime::Run run(project(), sim, &sim);
    run.start();
    sim.tick(85);
    // An inch is 1440 twips, so the three densities give 15, 10 and 7.5 twips per pixel.
    const double tpp = 1440.0 / dpi;
    EXPECT_EQ(run.twipsPerPixel(), tpp);
    const auto rect = sim.windowRect();
    // 680, 1020 and 1360 pixels for the three densities.
    EXPECT_EQ(rect.width, static_cast<int>(std::lround(10200 / tpp))) << dpi;
    // 6800 twips do not come to whole pixels at each density (453.3 at 96 dpi), so a pixel of
    // rounding is allowed here and in the centre.
    EXPECT_NEAR(rect.height, 6800 / tpp, 1.0) << dpi;
    EXPECT_NEAR(rect.left + rect.width / 2.0, 960.0, 1.0) << dpi;
    EXPECT_NEAR(rect.top + rect.height / 2.0, 540.0, 1.0) << dpi;
  }
}

// The accepted range is 48 to 480 with both ends included. The rows just outside, 47.9 and 480.1,
// fall back to 96, and so do zero, negative, infinite and NaN values.
TEST(RunTest, ADensityOutsideThePlausibleRangeIsTakenAs96) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    double reported;
    double taken;
  } cases[] = {{48.0, 48.0}, {47.9, 96.0},  {480.0, 480.0}, {480.1, 96.0}, {20000.0, 96.0}, {1e9, 96.0},
               {0.0, 96.0},  {-96.0, 96.0}, {inf, 96.0},    {-inf, 96.0},  {nan, 96.0},     {120.0, 120.0}};
  for (const auto& c : cases) {
    LoggedSim sim({.width = 1920, .height = 1080, .dpi = c.reported});
    runtime::Run run(project(), sim, &sim);
    run.start();
    sim.tick(85);
    // The exact comparison is sound because both sides divide 1440 by the same number: 48 gives 30
    // and 480 gives 3.
    EXPECT_EQ(run.twipsPerPixel(), 1440.0 / c.taken) << c.reported;
    const auto rect = sim.windowRect();
    EXPECT_EQ(rect.width, static_cast<int>(std::lround(10200 / (1440.0 / c.taken)))) << c.reported;
    // At 480 dpi the window is 10200 / 3 = 3400 pixels wide, more than the screen, and still has
    // to be shown.
    EXPECT_TRUE(sim.mapped()) << c.reported;
  }
}

TEST(RunTest, Form1IsDescribedAsStoredData) {
  const runtime::FormDescription& d = form1Description();
  EXPECT_EQ(d.name, u"Form1");
  EXPECT_EQ(d.borderStyle, runtime::BorderStyle::None);
  EXPECT_FALSE(d.showInTaskbar);
  EXPECT_EQ(d.startPosition, runtime::StartPosition::CenterScreen);
  // 10470 twips are 698 pixels at 96 dpi, the width of the embedded picture.
  EXPECT_EQ(d.designWidth, 10470.0f);
  EXPECT_EQ(d.designHeight, 7230.0f);
  EXPECT_EQ(d.caption, u"Form1");
  EXPECT_TRUE(d.visible);
  ASSERT_EQ(d.timers.size(), 1u);
  EXPECT_EQ(d.timers[0].name, u"Timer1");
  EXPECT_EQ(d.timers[0].intervalMilliseconds, 10u);
  EXPECT_TRUE(d.timers[0].enabled);
  std::vector<std::pair<std::u16string_view, Notification>> bound;
  // Compares component, notification and order. Which function a binding calls is left to the
  // tests that drive the handlers.
  for (const auto& binding : d.bindings) bound.emplace_back(binding.component, binding.notification);
  EXPECT_EQ(bound, (std::vector<std::pair<std::u16string_view, Notification>>{{u"Form1", Notification::Load},
                                                                              {u"Form1", Notification::Click},
                                                                              {u"Form1", Notification::MouseDown},
                                                                              {u"Timer1", Notification::Timer}}));
  const runtime::ProjectDescription& p = project();
  EXPECT_EQ(p.name, u"Quenlow");
  // Compared by address: the project has to point to the very object that form1Description()
  // returns.
  EXPECT_EQ(p.startupForm, &d);
  EXPECT_EQ(p.startProcedure, nullptr);
  EXPECT_EQ(p.locale, 0x0409);
  EXPECT_EQ(p.threads, 1);
}

// What the runtime refuses of a form's description, before it asks for any window.
constexpr runtime::TimerDescription TwoTimers[] = {{u"Ticker", 10, true}, {u"Another", 10, true}};

struct Refusal {
  const char* name;
  // Spoils one property of a copy, so each refusal has a single cause.
  void (*change)(runtime::FormDescription& form);
  const char* line;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class RefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(RefusalTest, IsToldInABoxThatNoWindowOwnsAndEndsWithStatusOne) {
  // A local copy, so ProbeForm stays intact for the other tests. The project below points to it,
  // and it outlives the run.
  runtime::FormDescription form = ProbeForm;
  GetParam().change(form);
  const runtime::ProjectDescription project{.name = u"Refused", .startupForm = &form};
  LoggedSim sim;
  // Should the form be made after all, its Load would read this pointer, which must not be left
  // over from an earlier test.
  Probe::sim = &sim;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(runtime::run(project, sim, &sim), platform::RunFailedExit);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), GetParam().line);
  // Told in a box that no window owns, since none was made; the backend was asked for none.
  ASSERT_EQ(sim.boxes().size(), 1u);
  EXPECT_EQ(sim.boxes()[0].title, u"Refused");
  EXPECT_EQ(sim.boxes()[0].flags, box::Critical);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.misuse().empty()) << sim.misuse().front();
}

INSTANTIATE_TEST_SUITE_P(
    Descriptions, RefusalTest,
    ::testing::Values(
        Refusal{"Framed", [](runtime::FormDescription& f) { f.borderStyle = runtime::BorderStyle::Sizable; },
                "Refused: run-time error 5: This runtime makes only windows without frame or task-bar entry\n"},
        Refusal{"TwoTimers", [](runtime::FormDescription& f) { f.timers = TwoTimers; },
                "Refused: run-time error 5: This runtime drives one timer per form\n"},
        // The contract's picture is never empty: no backend is left to decide what none is.
        Refusal{"NoPicture", [](runtime::FormDescription& f) { f.picture = {}; },
                "Refused: run-time error 5: This runtime makes only windows with a picture\n"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RunTest, ACloseWhileTheRefusalsBoxShowsEndsWithStatusOne) {
  runtime::FormDescription framed = ProbeForm;
  // The other half of the rule on frames and the task bar: a form without a frame is refused as
  // well if it asks for a task-bar entry.
  framed.showInTaskbar = true;
  const runtime::ProjectDescription project{.name = u"Framed", .startupForm = &framed};
  LoggedSim sim;
  bool quitInBox = false;
  sim.onBox([&](const auto&) {
    sim.close();
    // Sampled inside the box, because the run quits afterwards anyway.
    quitInBox = sim.quitCalled();
    return box::Ok;
  });
  ::testing::internal::CaptureStderr();
  // The status is that of the refusal, not of the close. What goes to stderr is captured only to
  // keep it out of the test's output.
  EXPECT_EQ(runtime::run(project, sim, &sim), platform::RunFailedExit);
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(quitInBox);
}

// Whatever fails while the run starts ends it by when it failed: before the window
// exists as a run that could not start, with one line and status 2 and no box; after,
// as an untrapped error. The event loop's failures are untrapped too.
struct StartFailure {
  const char* name;
  const char* call;  // of the platform, made to throw; null: the form's creation throws
  std::exception_ptr error;
  int status;
  const char* line;
  const char16_t* box;  // null: none
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class StartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// Copied from ProbeForm, which is defined earlier in the same source and is therefore initialised
// first. Only the creation differs: it throws before there is any form.
const runtime::FormDescription UnmadeForm = [] {
  runtime::FormDescription d = ProbeForm;
  d.create = [](runtime::FormSite&, const runtime::FormDescription&) -> std::shared_ptr<runtime::Form> {
    throw std::bad_alloc();
  };
  return d;
}();

TEST_P(StartFailureTest, EndsTheRunByWhetherTheWindowExists) {
  const StartFailure& c = GetParam();
  // Without a call to fail, the failure has to come from the form itself, so the other description
  // is used.
  const runtime::ProjectDescription project{.name = u"Probe",
                                            .startupForm = c.call != nullptr ? &ProbeForm : &UnmadeForm};
  LoggedSim sim;
  Probe::sim = &sim;
  // The event loop is a script in these tests, so its failure is thrown from the script. The null
  // check comes first because a string_view cannot be built from a null pointer; the view then
  // compares characters, not addresses.
  if (c.call != nullptr && std::string_view(c.call) == "runEventLoop") {
    sim.onEventLoop([&] { std::rethrow_exception(c.error); });
  } else if (c.call != nullptr) {
    sim.throwOnNext(c.call, c.error);
  }
  ::testing::internal::CaptureStderr();
  // No exit status the cases expect is -1, so an exception that escapes run() also shows as a
  // wrong status.
  int status = -1;
  EXPECT_NO_THROW(status = runtime::run(project, sim, &sim));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
  EXPECT_EQ(status, c.status);
  if (c.box == nullptr) {
    EXPECT_TRUE(sim.boxes().empty());
  } else {
    ASSERT_EQ(sim.boxes().size(), 1u);
    EXPECT_EQ(sim.boxes()[0].text, c.box) << show(sim.boxes()[0].text);
  }
  // Holds for both kinds of failure: either no window was made, or it was taken down again.
  EXPECT_FALSE(sim.windowExists());
}

// The boundary lies between createWindow and showWindow: running out of memory in the first gives
// a plain line and no box, in the second error 7 with a box. The text of a PlatformError is
// printed as it is, while other exceptions get a general text.
INSTANTIATE_TEST_SUITE_P(
    Starting, StartFailureTest,
    ::testing::Values(
        StartFailure{"TheFormCannotBeMade", nullptr, nullptr, platform::StartFailedExit, "Probe: out of memory\n",
                     nullptr},
        StartFailure{"TheScreenCannotBeRead", "screen", std::make_exception_ptr(std::runtime_error("no screen")),
                     platform::StartFailedExit, "Probe: internal error\n", nullptr},
        StartFailure{"TheWindowCannotBeMade", "createWindow",
                     std::make_exception_ptr(platform::PlatformError("the window's picture is not a JPEG image")),
                     platform::StartFailedExit, "Probe: the window's picture is not a JPEG image\n", nullptr},
        StartFailure{"MakingTheWindowRunsOutOfMemory", "createWindow", std::make_exception_ptr(std::bad_alloc()),
                     platform::StartFailedExit, "Probe: out of memory\n", nullptr},
        StartFailure{"ShowingTheWindowRunsOutOfMemory", "showWindow", std::make_exception_ptr(std::bad_alloc()),
                     platform::RunFailedExit, "Probe: run-time error 7: Out of memory\n",
                     u"Run-time error '7':\r\n\r\nOut of memory"},
        StartFailure{"TheEventLoopFails", "runEventLoop", std::make_exception_ptr(std::logic_error("loop")),
                     platform::RunFailedExit, "Probe: run-time error 51: Internal error\n",
                     u"Run-time error '51':\r\n\r\nInternal error"}),
    [](const auto& c) { return std::string(c.param.name); });

// The floating-point test: which flags raise, and which do not.
struct FloatCase {
  const char* name;
  float (*compute)();
  // The error checkFloat has to raise for the flags the computation leaves.
  int number;  // 0: passes
};

void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.name; }

// Reading through a volatile keeps the compiler from working out the result beforehand. The
// operation then happens at run time and sets the processor's flags.
float volatileValue(float value) {
  volatile float v = value;
  return v;
}

class FloatTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTest, RaisesOnlyForInvalidDivisionByZeroAndOverflow) {
  // The flags are sticky: one left by earlier arithmetic would be taken for this case's.
  runtime::clearFloatFlags();
  const FloatCase& c = GetParam();
  if (c.number == 0) {
    // The argument is computed before checkFloat runs, so the flags it tests are those of this
    // computation.
    EXPECT_NO_THROW(runtime::checkFloat(c.compute()));
  } else {
    try {
      runtime::checkFloat(c.compute());
      FAIL() << "no error raised";
    } catch (const RuntimeError& error) {
      EXPECT_EQ(error.number(), c.number);
      // The error comes from arithmetic, not from a call on an object, so it names no member.
      EXPECT_FALSE(error.hasMember());
    }
  }
}

// The test goes by flags and not by the value. A quiet NaN passes through an addition without a
// flag, while a signalling one raises the invalid flag, as does infinity minus infinity.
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

TEST(FloatTest, EveryGeometryReadAndWriteClearsWhatCameBefore) {
  LoggedSim sim;
  runtime::Run run(project(), sim, &sim);
  run.start();
  runtime::Form& form = *run.form();
  float value = 0;
  // Reads and writes share one signature so that a single loop can run them. Each write follows
  // the read of the same property and puts back the value just read.
  const std::pair<const char*, Status (*)(runtime::Form&, float&)> calls[] = {
      {"left read", [](runtime::Form& f, float& v) { return f.getLeft(v); }},
      {"left write", [](runtime::Form& f, float& v) { return f.setLeft(v); }},
      {"top read", [](runtime::Form& f, float& v) { return f.getTop(v); }},
      {"top write", [](runtime::Form& f, float& v) { return f.setTop(v); }},
      {"width read", [](runtime::Form& f, float& v) { return f.getWidth(v); }},
      {"width write", [](runtime::Form& f, float& v) { return f.setWidth(v); }},
      {"height read", [](runtime::Form& f, float& v) { return f.getHeight(v); }},
      {"height write", [](runtime::Form& f, float& v) { return f.setHeight(v); }},
  };
  for (const auto& [name, call] : calls) {
    // FLT_MAX doubled sets the overflow flag before each call. The volatile target keeps the
    // otherwise unused product from being dropped.
    volatile float overflowed = volatileValue(FLT_MAX) * 2.0f;
    static_cast<void>(overflowed);
    // Makes sure the flag really is set; otherwise the check below would pass without showing
    // anything.
    ASSERT_TRUE(std::fetestexcept(FE_OVERFLOW));
    ASSERT_EQ(call(form, value), 0) << name;
    // The small sum sets no error flag itself, so an exception here would mean the call left the
    // old overflow standing.
    EXPECT_NO_THROW(runtime::checkFloat(value + 120.0f)) << name;
  }
}

TEST(SimPlatformTest, ReportsTheRuntimesMisuse) {
  // The plain platform only records misuse. LoggedSim would fail the test for it.
  platform::sim::SimPlatform sim;
  sim.setWindowGeometry({0, 0, 1, 1});
  sim.startTimer(10ms);
  sim.startTimer(10ms);
  // No window for any of the three, and the second start finds the timer running.
  EXPECT_EQ(sim.misuse().size(), 4u);
  // A box may come before any window.
  sim.showMessageBox({u"Run-time error", box::Critical, u"Probe"});
  EXPECT_EQ(sim.misuse().size(), 4u);
  // A window never comes without its picture.
  sim.createWindow({u"Probe", {}, {}});
  ASSERT_EQ(sim.misuse().size(), 5u);
  EXPECT_EQ(sim.misuse().back(), "createWindow: no picture");
  sim.destroyWindow();
  // No box after the run has ended.
  sim.quit();
  sim.showMessageBox({u"Run-time error", box::Critical, u"Probe"});
  ASSERT_EQ(sim.misuse().size(), 6u);
  EXPECT_EQ(sim.misuse().back(), "showMessageBox: after quit()");
}

TEST(SimPlatformTest, AnyMisuseFailsTheTestThatMadeIt) {
  // Expects exactly one non-fatal failure with this text. The platform lives and dies inside the
  // block, so the failure is caught whether it is reported at the call or when the object is
  // destroyed.
  EXPECT_NONFATAL_FAILURE(
      {
        LoggedSim sim;
        sim.showWindow();
      },
      "showWindow: no window");
}

TEST(CallLogTest, FailsTheNthCallOfAll) {
  LoggedSim sim;
  runtime::Run run(project(), sim, &sim);
  // Set before start(), because the calls counted are those made during the load.
  sim.failNthCall(3, runtime::StatusFail);
  run.start();
  // The failing call is logged as well, and nothing is called after it, so the log stops at three.
  ASSERT_EQ(sim.calls().size(), 3u);
  EXPECT_EQ(sim.calls()[2].member, Member::SetWidth);
  // The handler passes the failure on, and the run treats it like any other untrapped error.
  EXPECT_EQ(run.exitCode(), platform::RunFailedExit);
}

}  // namespace
}  // namespace quenlow::testing
