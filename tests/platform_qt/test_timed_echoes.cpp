// Telling our own geometry requests coming back from changes made from outside, on short
// settle timeouts. What the backend does with a change from outside is test_qt_backend.cpp's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <memory>

#include "platform/platform.hpp"
#include "platform/qt/timed_echoes.hpp"

namespace quenlow::platform::qt {
namespace {

using namespace std::chrono_literals;

constexpr PixelRect A{100, 50, 300, 200};
constexpr PixelRect B{99, 49, 302, 202};
constexpr PixelRect C{98, 48, 304, 204};
constexpr PixelRect Foreign{10, 20, 400, 250};

class TimedEchoesTest : public ::testing::Test {
 protected:
  // Runs the event loop until a timer started now, longer than the settle timeout, has
  // fired: a settle timeout started before it has fired by then if it was going to.
  void letTimersRun() {
    bool fired = false;
    QTimer::singleShot(20ms, [&] { fired = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
  }
  bool waitForSettled(int count) const {
    return QTest::qWaitFor([&] { return settled == count; }, 10000);
  }

  int argc = 1;
  char name[8] = "echoes";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  int settled = 0;
  TimedEchoes echoes{[this] { ++settled; }, 1ms};
};

TEST_F(TimedEchoesTest, OwnRequestsComeBackUnreportedAndOvertakeOlderOnes) {
  echoes.expect(A);
  echoes.expect(B);
  echoes.expect(C);
  EXPECT_FALSE(echoes.seen(A, true));
  // B was skipped: the window went straight to the newest request.
  EXPECT_FALSE(echoes.seen(C, true));
  // Nothing is pending any more, so B now is someone else's.
  EXPECT_TRUE(echoes.seen(B, true));
  letTimersRun();
  EXPECT_EQ(settled, 0);
}

TEST_F(TimedEchoesTest, AChangeIsReportedOnceHoweverOftenItIsSeen) {
  EXPECT_TRUE(echoes.seen(Foreign, true));
  EXPECT_FALSE(echoes.seen(Foreign, true));
  EXPECT_TRUE(echoes.seen(A, true));
  EXPECT_TRUE(echoes.seen(Foreign, true));
}

TEST_F(TimedEchoesTest, NothingIsReportedOrAwaitedForAWithdrawnWindow) {
  EXPECT_FALSE(echoes.seen(Foreign, false));
  echoes.expect(A);
  EXPECT_FALSE(echoes.seen(B, false));
  letTimersRun();
  EXPECT_EQ(settled, 0);
  // The request still counts as pending: its echo is not reported once mapped.
  EXPECT_FALSE(echoes.seen(A, true));
}

TEST_F(TimedEchoesTest, AStepWhileRequestsArePendingIsJudgedOnceTheyAreGivenUp) {
  echoes.expect(A);
  EXPECT_FALSE(echoes.seen(Foreign, true));
  ASSERT_TRUE(waitForSettled(1));
  // Given up: A coming back late is no echo any more.
  EXPECT_TRUE(echoes.seen(A, true));
  letTimersRun();
  EXPECT_EQ(settled, 1);
}

TEST_F(TimedEchoesTest, AnEchoBeforeTheTimeoutCancelsIt) {
  echoes.expect(A);
  echoes.expect(B);
  EXPECT_FALSE(echoes.seen(Foreign, true));
  EXPECT_FALSE(echoes.seen(B, true));
  letTimersRun();
  EXPECT_EQ(settled, 0);
}

TEST_F(TimedEchoesTest, OnlyTheNewestRequestsAreKept) {
  // One more than is kept: the first is forgotten, and the window showing it is a step
  // towards the others.
  for (int n = 0; n <= 64; ++n) echoes.expect(PixelRect{n, 0, 10, 10});
  EXPECT_FALSE(echoes.seen(PixelRect{0, 0, 10, 10}, true));
  ASSERT_TRUE(waitForSettled(1));

  // As many as are kept: the first still comes back as an echo.
  echoes.reset();
  for (int n = 0; n < 64; ++n) echoes.expect(PixelRect{n, 0, 10, 10});
  EXPECT_FALSE(echoes.seen(PixelRect{0, 0, 10, 10}, true));
  letTimersRun();
  EXPECT_EQ(settled, 1);
}

TEST_F(TimedEchoesTest, ResetForgetsRequestsTheLastGeometryAndTheTimeout) {
  echoes.expect(A);
  EXPECT_FALSE(echoes.seen(Foreign, true));
  echoes.reset();
  letTimersRun();
  EXPECT_EQ(settled, 0);
  EXPECT_TRUE(echoes.seen(A, true));
  echoes.reset();
  EXPECT_TRUE(echoes.seen(A, true));
}

}  // namespace
}  // namespace quenlow::platform::qt
