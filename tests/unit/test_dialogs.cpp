// The credits box, the exit question and the farewell, on the simulated platform.
#include <cstdint>

#include "dialogs/settings.hpp"
#include "program_fixture.hpp"

namespace quenlow::testing {
namespace {

const std::u16string Credits = u"This Program is Created by,\r\nRobin Example. \r\ne-mail: robin@example.org";
const std::u16string Farewell =
    u"If any bug found please mail to me.\n\nemail: robin@example.org and\n"
    u"web address : https://www.example.org/quenlow\n\nThank You. Best of Luck";

class DialogTest : public ProgramTest {
 protected:
  void SetUp() override {
    start();
    sim.tick(85);
  }
};

TEST_F(DialogTest, TheSettingsAreTheOnesTheTextsAreCheckedAgainst) {
  // The expected texts above spell the settings out; this ties them together.
  EXPECT_EQ(std::u16string(AuthorName), u"Robin Example");
  EXPECT_EQ(std::u16string(AuthorEmail), u"robin@example.org");
  EXPECT_EQ(std::u16string(AuthorWebAddress), u"https://www.example.org/quenlow");
}

TEST_F(DialogTest, AClickShowsTheCreditsEveryTime) {
  sim.clearLog();
  for (const int answer : {1, 2, 0x7FFF}) {  // OK, closed otherwise, anything
    sim.answer(answer);
    sim.click();
  }
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 3u);
  for (const auto& box : boxes) {
    EXPECT_EQ(box.text, Credits) << show(box.text);
    EXPECT_EQ(box.flags, 64u);
    EXPECT_EQ(box.title, u"Quenlow");
  }
  // Nothing else happens: no member call, the window as it was, the run going on.
  EXPECT_TRUE(sim.calls().empty());
  EXPECT_EQ(geometry().width, 10200.0f);
  EXPECT_EQ(run->state(), RunState::Idle);
}

TEST_F(DialogTest, TheCreditsHaveThreeLinesBrokenByCrLf) {
  sim.click();
  const std::u16string text = sim.boxes().at(0).text;
  std::size_t lines = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\n') {
      ++lines;
      EXPECT_TRUE(i > 0 && text[i - 1] == u'\r') << "bare LF at " << i;
    }
    if (text[i] == u'\r') {
      EXPECT_TRUE(i + 1 < text.size() && text[i + 1] == u'\n');
    }
  }
  EXPECT_EQ(lines, 3u);
  EXPECT_NE(text.find(u". \r\n"), std::u16string::npos);
  EXPECT_NE(text.back(), u'\n');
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
  sim.answer(7);
  sim.press(GetParam().button, 0, 5, 5);
  const auto boxes = sim.boxes();
  if (GetParam().asks) {
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, u"Do You want to Exit?");
    EXPECT_EQ(boxes[0].flags, 36u);  // Yes and No, question icon, Yes the default
    EXPECT_EQ(boxes[0].title, u"Exit");
  } else {
    EXPECT_TRUE(boxes.empty());
  }
  EXPECT_EQ(run->state(), RunState::Idle);
}

INSTANTIATE_TEST_SUITE_P(Codes, ButtonTest,
                         ::testing::Values(ButtonCase{"Left", 1, false}, ButtonCase{"Right", 2, true},
                                           ButtonCase{"Middle", 4, false}, ButtonCase{"LeftAndRight", 3, false},
                                           ButtonCase{"RightInHighByte", 0x0202, false},
                                           ButtonCase{"Negative", -2, false}, ButtonCase{"Zero", 0, false},
                                           ButtonCase{"Extra", 8, false}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST_F(DialogTest, NoLeavesTheProgramRunningAndTheNextPressAsksAgain) {
  sim.clearLog();
  sim.answer(7);
  sim.press(2);
  sim.release(2);
  EXPECT_EQ(run->state(), RunState::Idle);
  EXPECT_TRUE(sim.windowExists());
  sim.answer(7);
  sim.press(2);
  EXPECT_EQ(sim.boxes().size(), 2u);
  EXPECT_EQ(run->state(), RunState::Idle);
}

TEST_F(DialogTest, YesShowsTheFarewellAndEndsOnlyWhenItIsClosed) {
  sim.clearLog();
  bool endedBeforeFarewellClosed = true;
  sim.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Exit") return 6;
    // The farewell is open: the run is still going and the window still there.
    endedBeforeFarewellClosed = run->state() == RunState::Ended || !sim.windowExists();
    return 1;
  });
  sim.press(2);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].text, Farewell) << show(boxes[1].text);
  EXPECT_EQ(boxes[1].flags, 64u);
  EXPECT_EQ(boxes[1].title, u"Thank You");
  EXPECT_FALSE(endedBeforeFarewellClosed);
  EXPECT_EQ(run->state(), RunState::Ended);
  EXPECT_EQ(run->exitCode(), 0);
  EXPECT_FALSE(sim.windowExists());
  EXPECT_TRUE(sim.quitCalled());
}

TEST_F(DialogTest, TheFarewellHasSixLinesBrokenByLfAlone) {
  sim.answer(6);
  sim.answer(1);
  sim.press(2);
  const std::u16string text = sim.boxes().at(1).text;
  EXPECT_EQ(text.find(u'\r'), std::u16string::npos);
  std::vector<std::u16string> lines{u""};
  for (const char16_t c : text) {
    if (c == u'\n') lines.emplace_back();
    else lines.back() += c;
  }
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[1].empty());
  EXPECT_TRUE(lines[4].empty());
  EXPECT_EQ(lines[5], u"Thank You. Best of Luck");
}

TEST_F(DialogTest, AnyAnswerButYesEndsNothing) {
  for (const int answer : {1, 2, 3, 4, 5, 7, 0x106}) {
    sim.answer(answer);
    sim.press(2);
  }
  EXPECT_EQ(run->state(), RunState::Idle);
  EXPECT_EQ(sim.boxes().size(), 7u);
}

TEST(ExitWhileOpeningTest, YesEndsTheRunWithNoTickAfter) {
  SimPlatform fresh;
  runtime::Run opening(project(), fresh, &fresh);
  opening.start();
  fresh.tick(20);
  fresh.answer(6);
  // A tick comes due while the farewell is open and is handled; none after the end.
  fresh.onBox([&](const platform::sim::BoxRecord& box) {
    if (box.title == u"Thank You") fresh.advance(10ms);
    return box.title == u"Exit" ? 6 : 1;
  });
  fresh.press(2);
  EXPECT_EQ(opening.state(), RunState::Ended);
  EXPECT_EQ(fresh.ticksDelivered(), 21);
  EXPECT_FALSE(fresh.timerRunning());
  fresh.advance(500ms);
  fresh.queuedTick();  // one that was already due when the run ended
  EXPECT_EQ(fresh.ticksDelivered(), 22);
  EXPECT_EQ(opening.form()->geometry().width, 21 * 120.0f);
  EXPECT_TRUE(fresh.misuse().empty());
}

TEST_F(DialogTest, AFailedBoxIsAnUntrappedErrorAndTheFarewellIsNotReached) {
  sim.failNextBox();
  sim.press(2);
  const auto boxes = sim.boxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].title, u"Exit");
  EXPECT_EQ(boxes[1].flags, 16u);
  EXPECT_EQ(run->exitCode(), runtime::UntrappedErrorExit);
}

}  // namespace
}  // namespace quenlow::testing
