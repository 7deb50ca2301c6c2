// The Qt backend in process, on Qt's offscreen platform: what it reports and what its boxes,
// window and timer are, read through Qt itself. The pixels and the real X server are the
// end-to-end tests' (tests/e2e/linux).
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::platform {
namespace {

using namespace std::chrono_literals;

class RecordingSink final : public EventSink {
 public:
  struct Mouse {
    char kind;  // p(ress), r(elease), d(ouble click), m(ove)
    MouseEvent event;
  };

  void timerDue() override {
    ++ticks;
    if (onTick) onTick();
  }
  void mousePressed(const MouseEvent& e) override { mouse.push_back({'p', e}); }
  void mouseReleased(const MouseEvent& e) override { mouse.push_back({'r', e}); }
  void mouseDoubleClicked(const MouseEvent& e) override { mouse.push_back({'d', e}); }
  void mouseMoved(const MouseEvent& e) override { mouse.push_back({'m', e}); }
  void keyEvent(const KeyEvent& e) override { keys.push_back(e); }
  void geometryChanged(const PixelRect& rect) override { geometry.push_back(rect); }
  void closeRequested() override { ++closes; }

  int ticks = 0;
  std::function<void()> onTick;
  std::vector<Mouse> mouse;
  std::vector<KeyEvent> keys;
  std::vector<PixelRect> geometry;
  int closes = 0;
};

// Polls the event loop until the condition holds; generous, since CI machines are slow.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

const ProgramInfo Program{u"Quenlow"};

void busyWait(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
  }
}

class QtBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("XDG_RUNTIME_DIR") == nullptr) {
      char pattern[] = "/tmp/quenlow-runtime-XXXXXX";
      if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    platform = createPlatform(Program);
    platform->setEventSink(&sink);
  }
  void TearDown() override { platform.reset(); }

  // Creates the window and shows it at `rect`, and waits until Qt shows it there.
  QWindow* openWindow(const PixelRect& rect = {100, 50, 680, 453}) {
    platform->createWindow(WindowSpec{u"Form1", {}, Rgb{0xF0, 0xF0, 0xF0}});
    platform->setWindowGeometry(rect);
    platform->showWindow();
    QWindow* window = formWindow();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && window->geometry() == toQRect(rect); }));
    return window;
  }

  static QRect toQRect(const PixelRect& r) { return QRect(r.left, r.top, r.width, r.height); }

  static QWindow* formWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->title() == QStringLiteral("Form1")) return window;
    }
    return nullptr;
  }

  // Shows a box; `inside` runs once it is up, with the box, and closes it somehow.
  int withBox(const MessageBoxRequest& request, const std::function<void(QMessageBox&)>& inside) {
    bool ran = false;
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ran = true;
      // A box the test fails to close must not hang the suite.
      QTimer::singleShot(20000, box, [box] {
        ADD_FAILURE() << "the box stayed open";
        box->done(0);
      });
      inside(*box);
    });
    const int answer = platform->showMessageBox(request);
    EXPECT_TRUE(ran) << "no modal box came up";
    return answer;
  }

  std::unique_ptr<Platform> platform;
  RecordingSink sink;
};

struct BoxCase {
  const char* name;
  std::uint32_t flags;
  QMessageBox::Icon icon;
  std::vector<QString> buttons;  // in Windows' order
  QString defaultButton;
  int onReturn;
  int onEscape;  // also what the window manager's close gives
};

// The program's three boxes and the critical error box first, then the rest of Windows' sets.
const BoxCase BoxCases[] = {
    {"information", 0x40, QMessageBox::Information, {"OK"}, "OK", 1, 1},
    {"question_yes_no", 0x24, QMessageBox::Question, {"Yes", "No"}, "Yes", 6, 7},
    {"critical", 0x10, QMessageBox::Critical, {"OK"}, "OK", 1, 1},
    {"yes_no_default_second", 0x124, QMessageBox::Question, {"Yes", "No"}, "No", 7, 7},
    {"ok_cancel_warning", 0x31, QMessageBox::Warning, {"OK", "Cancel"}, "OK", 1, 2},
    {"abort_retry_ignore_third", 0x202, QMessageBox::NoIcon, {"Abort", "Retry", "Ignore"}, "Ignore", 5, 3},
    {"yes_no_cancel", 0x23, QMessageBox::Question, {"Yes", "No", "Cancel"}, "Yes", 6, 2},
    {"retry_cancel", 0x5, QMessageBox::NoIcon, {"Retry", "Cancel"}, "Retry", 4, 2},
    {"cancel_try_continue", 0x6, QMessageBox::NoIcon, {"Cancel", "Try Again", "Continue"}, "Cancel", 2, 2},
    // A default-button index past the last button falls back to the first, as on Windows.
    {"ok_default_fourth", 0x340, QMessageBox::Information, {"OK"}, "OK", 1, 1},
};

// A button's text without its mnemonic marker, which the platform theme may or may not add.
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

QStringList buttonTexts(const QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) texts.push_back(plain(button->text()));
  texts.sort();
  return texts;
}

TEST_F(QtBackend, BoxesShowTheirTitleTextIconButtonsAndDefaultCentredOnTheWindow) {
  QWindow* window = openWindow();
  ASSERT_NE(window, nullptr);
  for (const BoxCase& c : BoxCases) {
    SCOPED_TRACE(c.name);
    const MessageBoxRequest request{u"First line,\r\nsecond. \r\nthird\nfourth", c.flags, u"Exit"};
    const int answer = withBox(request, [&](QMessageBox& box) {
      EXPECT_EQ(box.windowTitle(), QStringLiteral("Exit"));
      EXPECT_EQ(box.text(), QStringLiteral("First line,\nsecond. \nthird\nfourth"));
      EXPECT_EQ(box.textFormat(), Qt::PlainText);
      EXPECT_EQ(box.icon(), c.icon);
      QStringList expected(c.buttons.begin(), c.buttons.end());
      expected.sort();
      EXPECT_EQ(buttonTexts(box), expected);
      ASSERT_NE(box.defaultButton(), nullptr);
      EXPECT_EQ(plain(box.defaultButton()->text()), c.defaultButton);
      EXPECT_EQ(box.windowModality(), Qt::ApplicationModal);
      ASSERT_NE(box.windowHandle(), nullptr);
      EXPECT_EQ(box.windowHandle()->transientParent(), window);
      const QRect b = box.frameGeometry();
      const QRect w = window->geometry();
      EXPECT_LE(std::abs((b.x() + b.width() / 2.0) - (w.x() + w.width() / 2.0)), 1.0) << b.x() << "," << b.width();
      EXPECT_LE(std::abs((b.y() + b.height() / 2.0) - (w.y() + w.height() / 2.0)), 1.0) << b.y() << "," << b.height();
      box.done(0);
    });
    EXPECT_EQ(answer, 0) << "closed by the program, not by a button";
  }
}

TEST_F(QtBackend, BoxesAnswerReturnEscapeTheWindowManagerAndEveryButton) {
  openWindow();
  for (const BoxCase& c : BoxCases) {
    SCOPED_TRACE(c.name);
    const MessageBoxRequest request{u"Text", c.flags, u"Title"};
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }), c.onReturn);
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }), c.onEscape);
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { box.close(); }), c.onEscape);
    // Every button, by the mouse, answers with its own Windows code.
    std::vector<int> answers;
    for (const auto& label : c.buttons) {
      answers.push_back(withBox(request, [&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
          if (plain(button->text()) == label) QTest::mouseClick(button, Qt::LeftButton);
        }
      }));
    }
    static const std::map<QString, int> codes{{"OK", 1},    {"Cancel", 2},     {"Abort", 3},
                                              {"Retry", 4}, {"Ignore", 5},     {"Yes", 6},
                                              {"No", 7},    {"Try Again", 10}, {"Continue", 11}};
    std::vector<int> expected;
    for (const QString& text : c.buttons) expected.push_back(codes.at(text));
    EXPECT_EQ(answers, expected);
  }
}

TEST_F(QtBackend, FlagsWithoutAButtonSetShowNothingAndAnswerZero) {
  openWindow();
  for (const std::uint32_t flags : {0x7u, 0xFu, 0x47u}) {
    bool shown = false;
    QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
    EXPECT_EQ(platform->showMessageBox(MessageBoxRequest{u"Text", flags, u"Title"}), 0) << flags;
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown) << flags;
  }
}

TEST_F(QtBackend, QuitClosesAnOpenBoxAndTheLoopThenReturnsAtOnce) {
  openWindow();
  QMessageBox* seen = nullptr;
  const int answer = withBox(MessageBoxRequest{u"Do You want to Exit?", 0x24, u"Exit"}, [&](QMessageBox& box) {
    seen = &box;
    platform->quit();
  });
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Asked after quit(), a box is not shown, and the loop does not wait.
  EXPECT_EQ(platform->showMessageBox(MessageBoxRequest{u"Text", 0x40, u"Title"}), 0);
  platform->runEventLoop();
  EXPECT_NE(seen, nullptr);
}

TEST_F(QtBackend, TheTimerTicksAlsoWhileABoxIsOpen) {
  openWindow();
  platform->startTimer(10ms);
  ASSERT_TRUE(pumpUntil([&] { return sink.ticks >= 3; }));
  int ticksInBox = 0;
  const int answer = withBox(MessageBoxRequest{u"Text", 0x40, u"Title"}, [&](QMessageBox& box) {
    const int before = sink.ticks;
    // The box's own loop keeps delivering ticks; the box closes after a few.
    sink.onTick = [&, before] {
      ticksInBox = sink.ticks - before;
      if (ticksInBox == 3) QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Return); });
    };
  });
  sink.onTick = nullptr;
  EXPECT_EQ(answer, 1);
  EXPECT_GE(ticksInBox, 3);
  platform->stopTimer();
}

TEST_F(QtBackend, LateTicksCoalesceAndStoppingCancelsADueOne) {
  platform->startTimer(10ms);
  // Six periods pass without the loop running: one tick for all of them, not six.
  busyWait(60ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.ticks, 1);

  // A tick that came due before stopTimer() is not delivered after it.
  busyWait(30ms);
  platform->stopTimer();
  const int before = sink.ticks;
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.ticks, before);

  // Started again, it ticks again.
  platform->startTimer(10ms);
  EXPECT_TRUE(pumpUntil([&] { return sink.ticks > before; }));
}

// Sees which message boxes are polished (made ready to draw) and which are shown.
class BoxEvents final : public QObject {
 public:
  int polished = 0;
  int shown = 0;

 protected:
  bool eventFilter(QObject* object, QEvent* event) override {
    if (qobject_cast<QMessageBox*>(object) != nullptr) {
      if (event->type() == QEvent::Polish) ++polished;
      if (event->type() == QEvent::Show) ++shown;
    }
    return false;
  }
};

TEST_F(QtBackend, BoxesAskedToBeReadyAreMadeReadyUnseenAndTheNextOneIsAsBefore) {
  openWindow();
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quenlow"));
  BoxEvents events;
  qApp->installEventFilter(&events);
  platform->stopTimer();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(events.polished, 0) << "made ready before the runtime asked";
  const std::uint32_t styles[] = {box::Information, box::YesNo | box::Question};
  platform->prepareMessageBoxes(styles);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  qApp->removeEventFilter(&events);
  EXPECT_GE(events.polished, 1) << "no box was made ready";
  EXPECT_EQ(events.shown, 0);
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a box made ready was left behind";
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), 1);

  const int answer = withBox(MessageBoxRequest{u"Do You want to Exit?", 0x24, u"Exit"}, [](QMessageBox& box) {
    EXPECT_EQ(box.icon(), QMessageBox::Question);
    EXPECT_EQ(box.text(), QStringLiteral("Do You want to Exit?"));
    QTest::keyClick(&box, Qt::Key_Return);
  });
  EXPECT_EQ(answer, 6);
}

// Counts the native window's moves and resizes.
class GeometryEvents final : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) ++count;
    return false;
  }
};

TEST_F(QtBackend, TheWindowStaysUnmappedWithoutAreaAndMovesOncePerRequest) {
  platform->createWindow(WindowSpec{u"Form1", {}, Rgb{}});
  QWindow* window = formWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->flags() & Qt::WindowTitleHint);
  EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);

  // Shown at zero size (what the load handler leaves): logically shown, never mapped.
  platform->setWindowGeometry({960, 540, 0, 0});
  platform->showWindow();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window->isVisible());

  // A tick's rectangle: the window moves and grows to it in one step, and is mapped.
  GeometryEvents events;
  window->installEventFilter(&events);
  platform->setWindowGeometry({956, 537, 8, 5});
  EXPECT_EQ(window->geometry(), QRect(956, 537, 8, 5)) << "not applied at once";
  ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->geometry() == QRect(956, 537, 8, 5); }));
  QCoreApplication::processEvents();
  EXPECT_LE(events.count, 2) << "one move and one resize at most";
  window->removeEventFilter(&events);

  // Without area again: unmapped again.
  platform->setWindowGeometry({956, 537, 0, 5});
  EXPECT_TRUE(pumpUntil([&] { return !window->isVisible(); }));
  // None of that was a change from outside.
  EXPECT_TRUE(sink.geometry.empty());
}

TEST_F(QtBackend, SizesBeyondWhatX11HoldsAreCutDownAndSaidSo) {
  QWindow* window = openWindow();
  ASSERT_NE(window, nullptr);
  const QRect before = window->geometry();
  EXPECT_EQ(platform->fitWindowRect({10, 20, 300, 200}), std::nullopt);
  const auto held = platform->fitWindowRect({-40000, 20, 40000, 70000});
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, (PixelRect{-32767, 20, 32767, 32767}));
  QCoreApplication::processEvents();
  EXPECT_EQ(window->geometry(), before) << "asking moved the window";
}

TEST_F(QtBackend, MovesAndResizesFromOutsideAreReportedAndEchoesAreNot) {
  QWindow* window = openWindow({100, 50, 300, 200});
  ASSERT_NE(window, nullptr);
  for (int step = 1; step <= 5; ++step) platform->setWindowGeometry({100 - step, 50 - step, 300 + 2 * step, 200});
  ASSERT_TRUE(pumpUntil([&] { return window->geometry() == QRect(95, 45, 310, 200); }));
  EXPECT_TRUE(sink.geometry.empty());

  // As a window manager would.
  window->setGeometry(QRect(10, 20, 400, 250));
  ASSERT_TRUE(pumpUntil([&] { return !sink.geometry.empty(); }));
  EXPECT_EQ(sink.geometry.back(), (PixelRect{10, 20, 400, 250}));

  // The next request is ours again and is not reported.
  platform->setWindowGeometry({11, 20, 400, 250});
  ASSERT_TRUE(pumpUntil([&] { return window->geometry() == QRect(11, 20, 400, 250); }));
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.geometry.size(), 1u);
}

struct MouseCase {
  Qt::MouseButton button;
  Qt::KeyboardModifiers modifiers;
  std::int16_t code;
  std::int16_t shift;
};

void sendMouse(QWindow* window, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers, QPointF at, quint64 timestamp) {
  QMouseEvent event(type, at, window->mapToGlobal(at), button, buttons, modifiers);
  event.setTimestamp(timestamp);
  QCoreApplication::sendEvent(window, &event);
}

TEST_F(QtBackend, MouseButtonsAndShiftKeysCarryTheProgramsCodes) {
  QWindow* window = openWindow();
  const MouseCase cases[] = {
      {Qt::LeftButton, Qt::NoModifier, 1, 0},
      {Qt::RightButton, Qt::ShiftModifier, 2, 1},
      {Qt::MiddleButton, Qt::ControlModifier, 4, 2},
      {Qt::BackButton, Qt::AltModifier, 8, 4},
      {Qt::ForwardButton, Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier, 16, 7},
  };
  quint64 time = 1000;
  for (const MouseCase& c : cases) {
    SCOPED_TRACE(c.code);
    sink.mouse.clear();
    // Far apart in time, so that none is a double click.
    time += 10000;
    sendMouse(window, QEvent::MouseButtonPress, c.button, c.button, c.modifiers, QPointF(5.7, 6.2), time);
    sendMouse(window, QEvent::MouseButtonRelease, c.button, Qt::NoButton, c.modifiers, QPointF(7, 8), time + 50);
    ASSERT_EQ(sink.mouse.size(), 2u);
    EXPECT_EQ(sink.mouse[0].kind, 'p');
    EXPECT_EQ(sink.mouse[0].event.button, c.code);
    EXPECT_EQ(sink.mouse[0].event.shift, c.shift);
    EXPECT_EQ(sink.mouse[0].event.x, 5);
    EXPECT_EQ(sink.mouse[0].event.y, 6);
    EXPECT_EQ(sink.mouse[1].kind, 'r');
    EXPECT_EQ(sink.mouse[1].event.button, c.code);
    EXPECT_EQ(sink.mouse[1].event.x, 7);
  }
  sink.mouse.clear();
  sendMouse(window, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton | Qt::RightButton, Qt::NoModifier, QPointF(3, 4),
            time + 100000);
  ASSERT_EQ(sink.mouse.size(), 1u);
  EXPECT_EQ(sink.mouse[0].kind, 'm');
  EXPECT_EQ(sink.mouse[0].event.button, 3);
}

TEST_F(QtBackend, TheSecondPressOfADoubleClickIsReportedInsteadOfAPress) {
  QWindow* window = openWindow();
  const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
  const int distance = QGuiApplication::styleHints()->mouseDoubleClickDistance();
  struct Press {
    Qt::MouseButton button;
    QPointF at;
    quint64 after;  // milliseconds after the press before it
    char expected;
  };
  const Press sequence[] = {
      {Qt::LeftButton, {10, 10}, 100000, 'p'},
      {Qt::LeftButton, {11, 10}, 50, 'd'},  // soon and near: double click
      {Qt::LeftButton, {11, 10}, 50, 'p'},  // the third starts over
      {Qt::LeftButton, {11, 10}, static_cast<quint64>(interval) + 1, 'p'},  // too late
      {Qt::RightButton, {11, 10}, 50, 'p'},  // another button
      {Qt::RightButton, {11.0 + distance + 2, 10}, 50, 'p'},  // too far
      {Qt::RightButton, {11.0 + distance + 2, 10}, 50, 'd'},
  };
  quint64 time = 0;
  for (const Press& press : sequence) {
    time += press.after;
    sink.mouse.clear();
    sendMouse(window, QEvent::MouseButtonPress, press.button, press.button, Qt::NoModifier, press.at, time);
    sendMouse(window, QEvent::MouseButtonRelease, press.button, Qt::NoButton, Qt::NoModifier, press.at, time + 1);
    time += 1;
    ASSERT_EQ(sink.mouse.size(), 2u);
    EXPECT_EQ(sink.mouse[0].kind, press.expected) << "press at " << time;
    EXPECT_EQ(sink.mouse[1].kind, 'r');
  }
}

TEST_F(QtBackend, KeysCarryWindowsCodesAndCharacters) {
  QWindow* window = openWindow();
  struct KeyCase {
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    std::int32_t code;
    std::int16_t shift;
  };
  const KeyCase cases[] = {
      {Qt::Key_A, Qt::NoModifier, "a", 0x41, 0},
      {Qt::Key_A, Qt::ShiftModifier, "A", 0x41, 1},
      {Qt::Key_5, Qt::NoModifier, "5", 0x35, 0},
      {Qt::Key_5, Qt::KeypadModifier, "5", 0x65, 0},
      {Qt::Key_F5, Qt::AltModifier, "", 0x74, 4},
      {Qt::Key_Return, Qt::NoModifier, "\r", 0x0D, 0},
      {Qt::Key_Escape, Qt::NoModifier, "\x1b", 0x1B, 0},
      {Qt::Key_Left, Qt::ControlModifier, "", 0x25, 2},
      {Qt::Key_Comma, Qt::NoModifier, ",", 0xBC, 0},
      // X reports the state before the press; the Ctrl key's own press counts it as held, as
      // Windows does.
      {Qt::Key_Control, Qt::NoModifier, "", 0x11, 2},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.code);
    sink.keys.clear();
    QKeyEvent down(QEvent::KeyPress, c.key, c.modifiers, c.text);
    QCoreApplication::sendEvent(window, &down);
    QKeyEvent repeatedUp(QEvent::KeyRelease, c.key, c.modifiers, c.text, true);
    QCoreApplication::sendEvent(window, &repeatedUp);
    QKeyEvent up(QEvent::KeyRelease, c.key, c.modifiers, c.text);
    QCoreApplication::sendEvent(window, &up);
    std::vector<std::pair<KeyAction, std::int32_t>> expected{{KeyAction::Down, c.code}};
    for (const QChar ch : c.text) expected.emplace_back(KeyAction::Press, ch.unicode());
    expected.emplace_back(KeyAction::Up, c.code);  // the auto-repeated release is not one
    std::vector<std::pair<KeyAction, std::int32_t>> got;
    for (const KeyEvent& e : sink.keys) got.emplace_back(e.action, e.key);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(sink.keys.front().shift, c.shift);
  }
  EXPECT_EQ(sink.closes, 0);
}

TEST_F(QtBackend, TheWindowManagersCloseAltF4AndSignalsAskToClose) {
  QWindow* window = openWindow();
  window->close();
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.closes, 1);
  EXPECT_TRUE(window->isVisible()) << "the run decides what ends, not the backend";

  QKeyEvent altF4(QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
  QCoreApplication::sendEvent(window, &altF4);
  EXPECT_EQ(sink.closes, 2);

  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    const int before = sink.closes;
    ASSERT_EQ(raise(number), 0);
    EXPECT_TRUE(pumpUntil([&] { return sink.closes == before + 1; })) << "signal " << number;
  }
}

TEST_F(QtBackend, NothingIsReportedOnceQuitHasBeenCalled) {
  QWindow* window = openWindow();
  platform->startTimer(10ms);
  platform->quit();
  sendMouse(window, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Qt::NoModifier, QPointF(1, 1), 5);
  window->close();
  busyWait(20ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.ticks, 0);
  EXPECT_TRUE(sink.mouse.empty());
  EXPECT_EQ(sink.closes, 0);
  platform->runEventLoop();  // returns at once: quit() came first
}

TEST_F(QtBackend, ASecondBackendInOneProcessIsRefused) { EXPECT_THROW(createPlatform(Program), PlatformError); }

TEST(QtBackendStart, WithoutADisplayItSaysSoInOneLineNamingDisplay) {
  for (const char* display : {static_cast<const char*>(nullptr), ":65000"}) {
    SCOPED_TRACE(display ? display : "unset");
    unsetenv("QT_QPA_PLATFORM");
    if (display != nullptr) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    try {
      createPlatform(Program);
      ADD_FAILURE() << "started without a display";
    } catch (const PlatformError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("DISPLAY"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quenlow::platform
