// Which of the window's input a box lets through, judged by the X server's times alone. What
// each backend does with the verdicts is the end-to-end tests' (tests/e2e/linux/test_robustness.py).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/xcommon/input_gate.hpp"

namespace quenlow::platform::xcommon {
namespace {

using Verdict = InputGate::Verdict;

// Drives a gate through one box and checks the verdict for input before, during and after it.
// Between a show or hide and the arrival of its server time, the verdict is Hold; afterwards input
// is dropped from the map's time up to, but not including, the unmap's, here 200 to 299.
TEST(InputGate, InputIsJudgedByTheServersTimesOfTheBoxsMapAndUnmap) {
  InputGate gate;
  EXPECT_EQ(gate.judge(100, false), Verdict::Pass) << "no box yet";
  gate.boxShowing();
  EXPECT_EQ(gate.judge(100, false), Verdict::Hold) << "the map's time is on its way";
  gate.timeArrived(200);
  EXPECT_FALSE(gate.waiting());
  EXPECT_EQ(gate.judge(199, false), Verdict::Pass) << "made before the box showed";
  EXPECT_EQ(gate.judge(200, false), Verdict::Drop) << "made as it showed";
  EXPECT_EQ(gate.judge(250, false), Verdict::Drop);
  // The same time passed above when nothing was held; holding it now keeps it from overtaking
  // earlier input.
  EXPECT_EQ(gate.judge(199, true), Verdict::Hold) << "behind input already held";
  gate.boxHidden();
  EXPECT_EQ(gate.judge(260, false), Verdict::Hold) << "the unmap's time is on its way";
  gate.timeArrived(300);
  EXPECT_EQ(gate.judge(150, false), Verdict::Pass) << "made before the box, arriving late";
  EXPECT_EQ(gate.judge(299, false), Verdict::Drop) << "made while it showed, arriving late";
  EXPECT_EQ(gate.judge(300, false), Verdict::Pass) << "made once it was gone";
}

// The return values say whether a server time must be requested, so only the outermost show and
// hide are followed by timeArrived.
TEST(InputGate, NestedBoxesShowFromTheFirstMapToTheLastUnmap) {
  InputGate gate;
  EXPECT_TRUE(gate.boxShowing()) << "the first box's map is the time to ask for";
  gate.timeArrived(100);
  EXPECT_FALSE(gate.boxShowing());
  EXPECT_FALSE(gate.boxHidden());
  EXPECT_FALSE(gate.waiting()) << "the inner box changes nothing";
  EXPECT_EQ(gate.judge(150, false), Verdict::Drop);
  EXPECT_TRUE(gate.boxHidden()) << "the last box's unmap is the time to ask for";
  EXPECT_FALSE(gate.boxHidden()) << "no box is left to hide";
  gate.timeArrived(400);
  EXPECT_EQ(gate.judge(399, false), Verdict::Drop);
  EXPECT_EQ(gate.judge(401, false), Verdict::Pass);
  // A box shown again: the new interval counts beside the old.
  gate.boxShowing();
  gate.timeArrived(500);
  // 450 falls between the old unmap at 400 and the new map at 500.
  EXPECT_EQ(gate.judge(450, false), Verdict::Pass);
  EXPECT_EQ(gate.judge(600, false), Verdict::Drop);
}

TEST(InputGate, InputMadeInABoxLongGoneIsStillDropped) {
  // A press made while the first box showed may reach the window only once the second
  // has shown (a manager's grab held it back): it is the first box's all the same.
  InputGate gate;
  gate.boxShowing();
  gate.timeArrived(100);
  gate.boxHidden();
  gate.timeArrived(200);
  gate.boxShowing();
  gate.timeArrived(300);
  gate.boxHidden();
  gate.timeArrived(400);
  struct Case {
    std::uint32_t time;
    Verdict verdict;
  };
  for (const Case& c : {Case{99, Verdict::Pass}, Case{150, Verdict::Drop}, Case{250, Verdict::Pass},
                        Case{350, Verdict::Drop}, Case{400, Verdict::Pass}}) {
    EXPECT_EQ(gate.judge(c.time, false), c.verdict) << "made at " << c.time;
  }
}

TEST(InputGate, TheWindowMayHaveTheKeyboardBackOnlyOnceTheLastBoxIsGone) {
  InputGate gate;
  EXPECT_FALSE(gate.timeArrived(50)) << "nothing was asked";
  gate.boxShowing();
  EXPECT_FALSE(gate.timeArrived(100)) << "a map";
  gate.boxHidden();
  EXPECT_TRUE(gate.timeArrived(200)) << "the last unmap, no box since";
  // The next box already shows when the first's unmap comes back: it has the keyboard.
  gate.boxShowing();
  gate.timeArrived(300);
  gate.boxHidden();
  gate.boxShowing();
  EXPECT_FALSE(gate.timeArrived(400));
  EXPECT_FALSE(gate.timeArrived(500));
  gate.boxHidden();
  EXPECT_TRUE(gate.timeArrived(600));
}

TEST(InputGate, TheServersClockWrapsAround) {
  InputGate gate;
  gate.boxShowing();
  gate.timeArrived(0xfffffff0u);
  EXPECT_EQ(gate.judge(0xffffffe0u, false), Verdict::Pass);
  // 5 comes 21 ticks after 0xfffffff0, though a plain unsigned comparison would put it before the
  // map and let it pass.
  EXPECT_EQ(gate.judge(5, false), Verdict::Drop) << "after the wrap, still while the box shows";
  gate.boxHidden();
  gate.timeArrived(10);
  EXPECT_EQ(gate.judge(5, false), Verdict::Drop);
  EXPECT_EQ(gate.judge(20, false), Verdict::Pass);
}

}  // namespace
}  // namespace quenlow::platform::xcommon
