// Qt's side of the boxes as both X11 backends share it, in process on Qt's offscreen
// platform: the warm-up, a box run until it answers and the closing of every open one when
// the run ends. The boxes' looks and answers are test_qt_backend.cpp's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "platform/xcommon/open_boxes.hpp"
#include "platform/xcommon/qt_session.hpp"

namespace quenlow::platform::xcommon {
namespace {

class OpenBoxesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    session = std::make_unique<QtSession>(QtStart{.name = u"Quenlow", .xcb = false});
  }
  void TearDown() override { session.reset(); }

  std::unique_ptr<QtSession> session;
};

// Tells `seen` of every event a message box gets anywhere in the application, while it lives.
class BoxEventTap final : public QObject {
 public:
  explicit BoxEventTap(std::function<void(QEvent::Type)> seen) : seen_(std::move(seen)) {
    qApp->installEventFilter(this);
  }
  ~BoxEventTap() override { qApp->removeEventFilter(this); }
  BoxEventTap(const BoxEventTap&) = delete;
  BoxEventTap& operator=(const BoxEventTap&) = delete;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (qobject_cast<QMessageBox*>(object) != nullptr) seen_(event->type());
    return false;
  }

 private:
  std::function<void(QEvent::Type)> seen_;
};

TEST_F(OpenBoxesTest, QtStartsOnThePlatformAskedForUnderTheProgramsName) {
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quenlow"));
  EXPECT_EQ(session->connection(), nullptr) << "the offscreen platform has no X connection";
  EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
}

TEST_F(OpenBoxesTest, TheWarmUpDrawsEveryStyleUnseenAndPassesOverOneWithoutButtons) {
  std::map<QEvent::Type, int> events;
  {
    const BoxEventTap tap([&](QEvent::Type type) { ++events[type]; });
    // A style whose low bits name no button set makes no box: it is passed over, and
    // those after it are still made ready.
    const std::uint32_t styles[] = {box::ButtonsMask, box::Information, box::YesNo | box::Question};
    warmUpBoxes(u"Quenlow", styles);
  }
  EXPECT_GE(events[QEvent::Polish], 2) << "the styles after the buttonless one were not made ready";
  EXPECT_EQ(events[QEvent::Show], 0);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a box made ready was left behind";
}

TEST_F(OpenBoxesTest, FlagsWithoutAButtonSetRunNoBox) {
  OpenBoxes boxes;
  int showings = 0;
  EXPECT_EQ(boxes.run(
                MessageBoxRequest{u"text", box::ButtonsMask, u"title"}, nullptr, std::nullopt, [&](WId) { ++showings; },
                [] {}),
            0);
  EXPECT_EQ(showings, 0);
}

TEST_F(OpenBoxesTest, ClosingAllEndsEveryOpenBoxInsideOutEachAnsweringZero) {
  OpenBoxes boxes;
  std::vector<WId> shown;
  int hidden = 0;
  std::vector<bool> openWhileShown;
  int innerAnswer = -1;
  std::function<void(WId)> showing;
  showing = [&](WId window) {
    shown.push_back(window);
    // Once the box is up: the outer one opens the inner one, the inner one ends both.
    QTimer::singleShot(0, [&, window, depth = shown.size()] {
      openWhileShown.push_back(boxes.contains(window));
      if (depth == 1) {
        innerAnswer = boxes.run(MessageBoxRequest{u"inner", box::YesNo, u"title"}, nullptr, std::nullopt, showing,
                                [&] { ++hidden; });
      } else {
        boxes.closeAll();
      }
    });
  };
  const int outerAnswer =
      boxes.run(MessageBoxRequest{u"outer", box::OkOnly, u"title"}, nullptr, std::nullopt, showing, [&] { ++hidden; });
  EXPECT_EQ(outerAnswer, 0);
  EXPECT_EQ(innerAnswer, 0);
  ASSERT_EQ(shown.size(), 2U);
  EXPECT_NE(shown[0], shown[1]);
  EXPECT_EQ(openWhileShown, (std::vector<bool>{true, true}));
  EXPECT_EQ(hidden, 2) << "each box reports its hiding once";
  EXPECT_FALSE(boxes.contains(shown[0]));
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty());
}

}  // namespace
}  // namespace quenlow::platform::xcommon
