// The credits box, the exit question and the farewell, on the simulated platform.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "failing_allocator.hpp"
#include "program/settings.hpp"
#include "program_fixture.hpp"
#include "runtime/messagebox.hpp"

namespace quenlow::testing {
namespace {

using runtime::LeftButton;
using runtime::MiddleButton;
using runtime::RightButton;
namespace box = runtime::box;

std::u16string lines(std::initializer_list<std::u16string> each, std::u16string_view breakWith) {
  std::u16string text;
  for (const std::u16string& line : each) {
    if (&line != each.begin()) text += breakWith;
    text += line;
  }
  return text;
}

// Whatever the settings hold, they go in unchanged: three lines broken by CR LF, and
// six broken by LF alone, the second and the fifth empty, no break at either end.
const std::u16string Credits = lines(
    {u"This Program is Created by,", std::u16string(AuthorName) + u". ", u"e-mail: " + std::u16string(AuthorEmail)},
    u"\r\n");
const std::u16string Farewell =
    lines({u"If any bug found please mail to me.", u"", u"email: " + std::u16string(AuthorEmail) + u" and",
           u"web address : " + std::u16string(AuthorWebAddress), u"", u"Thank You. Best of Luck"},
          u"\n");

class DialogTest : public ProgramTest {
 protected:
  void SetUp() override {
    start();
    sim.tick(85);
  }
};

TEST_F(DialogTest, AClickShowsTheCreditsEveryTime) {
  sim.clearLog();
  for (const int answer : {box::Ok, box::Cancel, 0x7FFF}) {  // and one no box gives
    sim.answer(answer);
    sim.click();
  }
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, Credits) << show(box.text);
    EXPECT_EQ(box.flags, box::Information);
    EXPECT_EQ(box.title, u"Quenlow");
  }
  // Nothing else happens: no member call, the window as it was, the run going on.
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_EQ(geometry().width, 10200.0f);
  EXPECT_EQ(run->state(), RunState::Idle);
}

struct ButtonCase {
  const char* name;
  std::int16_t button;
  bool asks;
};

void PrintTo(const ButtonCase& c, std::ostream* os) { *os << c.name; }

class ButtonTest : public DialogTest, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(ButtonTest, OnlyExactlyTheRightButtonAsks) {
  sim.clearLog();
  sim.answer(box::No);
  sim.press(GetParam().button, 0, 5, 5);
  const auto boxes = sim.boxes();
  if (GetParam().asks) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Do You want to Exit?");
    EXPECT_EQ(boxes[0].flags, box::YesNo | box::Question | box::DefaultButton1);
    EXPECT_EQ(boxes[0].title, u"Exit");
  } else {
    EXPECT_TRUE(boxes.empty());
  }
  EXPECT_EQ(run->state(), RunState::Idle);
}

INSTANTIATE_TEST_SUITE_P(Codes, ButtonTest,
                         ::testing::Values(ButtonCase{"Left", LeftButton, false},
                                           ButtonCase{"Right", RightButton, true},
                                           ButtonCase{"Middle", MiddleButton, false},
                                           ButtonCase{"LeftAndRight", LeftButton | RightButton, false},
                                           ButtonCase{"RightInHighByte", 0x0202, false},
                                           ButtonCase{"Negative", -2, false}, ButtonCase{"Zero", 0, false},
                                           ButtonCase{"Extra", 8, false}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(DialogTest, NoLeavesTheProgramRunningAndTheNextPressAsksAgain) {
  sim.clearLog();
  sim.answer(box::No);
  sim.press(RightButton);
  sim.release(RightButton);
  EXPECT_EQ(run->state(), RunState::Idle);
  EXPECT_TRUE(sim.windowExists());
  sim.answer(box::No);
  sim.press(RightButton);
  // At once again, within the double-click time: that press asks too.
  sim.answer(box::No);
  sim.secondPress(RightButton);
  EXPECT_EQ(sim.boxes().size(), 3u);
  for (const auto& box : sim.boxes()) EXPECT_EQ(box.title, u"Exit");
  EXPECT_EQ(run->state(), RunState::Idle);
}

TEST_F(DialogTest, YesShowsTheFarewellAndEndsOnlyWhenItIsClosed) {
  sim.clearLog();
  bool endedBeforeFarewellClosed = true;
  sim.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Exit") return box::Yes;
    // The farewell is open: the run is still going and the window still there.
    endedBeforeFarewellClosed = run->state() == RunState::Ended || !sim.windowExists();
    return box::Ok;
  });
  sim.press(RightButton);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, Farewell) << show(boxes[1].text);
  EXPECT_EQ(boxes[1].flags, box::Information);
  EXPECT_EQ(boxes[1].title, u"Thank You");
  EXPECT_FALSE(endedBeforeFarewellClosed);
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::CleanExit);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.quitCalled());
}

TEST_F(DialogTest, AnyAnswerButYesEndsNothing) {
  // 0x106 and 0x10006 are 6 in their low byte and low word: the whole answer is compared.
  const std::vector<int> answers{box::Ok, box::Cancel, box::Abort, box::Retry, box::Ignore,
                                 box::No, 0x106,       0x10006,    -1};
  for (const int answer : answers) {
    sim.answer(answer);
    sim.press(RightButton);
  }
  EXPECT_EQ(run->state(), RunState::Idle);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), answers.size());
  for (const auto& box : boxes) EXPECT_EQ(box.title, u"Exit");
}

TEST(ExitWhileOpeningTest, YesEndsTheRunWithNoTickAfter) {
  LoggedSim fresh;
  runtime::Run opening(project(), fresh, &fresh);
  opening.start();
  fresh.tick(20);
  // A tick comes due while the farewell is open and is handled; none after the end.
  fresh.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Thank You") fresh.advance(10ms);
    return box.title == u"Exit" ? box::Yes : box::Ok;
  });
  fresh.press(RightButton);
  EXPECT_EQ(opening.state(), RunState::Ended);
  EXPECT_EQ(fresh.ticksDelivered(), 21);
  EXPECT_FALSE(fresh.timerRunning());
  fresh.advance(500ms);
  fresh.queuedTick();  // one that was already due when the run ended
  EXPECT_EQ(fresh.ticksDelivered(), 22);
  EXPECT_EQ(opening.form()->geometry().width, 21 * 120.0f);
  EXPECT_TRUE(fresh.misuse().empty());
}

// A failure in a dialog handler, a box that cannot be shown or memory that runs out
// while a text is joined, is untrapped: the handler stops there, its error is shown
// and the run ends with it. After a failed farewell the program's own end never comes.
struct DialogFailure {
  const char* name;
  bool right;  // the right button's press, answered Yes; else a click
  bool inFarewell;  // else in the first box's handler step
  bool outOfMemory;  // else the box fails
  std::vector<std::u16string> titles;  // of the program's boxes, failed ones included
  const char16_t* error;
};

void PrintTo(const DialogFailure& c, std::ostream* os) { *os << c.name; }

class DialogFailureTest : public DialogTest, public ::testing::WithParamInterface<DialogFailure> {};

TEST_P(DialogFailureTest, IsUntrappedAndNothingAfterItRuns) {
  const DialogFailure& c = GetParam();
  sim.clearLog();
  const auto fail = [&] {
    if (c.outOfMemory) {
      failNextAllocation();
    } else {
      sim.failNextBox();
    }
  };
  sim.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Exit" && c.inFarewell) fail();
    return box.title == u"Exit" ? box::Yes : box::Ok;
  });
  const long refsBefore = run->formUseCount();
  ::testing::internal::CaptureStderr();
  if (c.right) {
    if (!c.inFarewell) fail();
    sim.press(RightButton);
  } else {
    // Armed after the press, whose handler does nothing for the left button.
    sim.press(LeftButton);
    fail();
    sim.release(LeftButton);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), c.titles.size() + 1);
  for (std::size_t i = 0; i < c.titles.size(); ++i) EXPECT_EQ(boxes[i].title, c.titles[i]);
  EXPECT_EQ(boxes.back().text, c.error) << show(boxes.back().text);
  EXPECT_EQ(boxes.back().flags, box::Critical);
  EXPECT_EQ(err.rfind("Quenlow: run-time error 7: ", 0), 0u) << err;
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), platform::RunFailedExit);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_EQ(run->formUseCount(), refsBefore);
}

const char16_t* const BoxFailed = u"Run-time error '7':\r\n\r\nThe message box could not be shown";
const char16_t* const NoMemory = u"Run-time error '7':\r\n\r\nOut of memory";

INSTANTIATE_TEST_SUITE_P(Each, DialogFailureTest,
                         ::testing::Values(DialogFailure{"CreditsBox", false, false, false, {u"Quenlow"}, BoxFailed},
                                           DialogFailure{"CreditsText", false, false, true, {}, NoMemory},
                                           DialogFailure{"QuestionBox", true, false, false, {u"Exit"}, BoxFailed},
                                           DialogFailure{"FarewellText", true, true, true, {u"Exit"}, NoMemory},
                                           DialogFailure{
                                               "FarewellBox", true, true, false, {u"Exit", u"Thank You"}, BoxFailed}),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace quenlow::testing
