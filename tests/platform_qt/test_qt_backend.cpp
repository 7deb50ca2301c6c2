// The Qt backend in process, on Qt's offscreen platform: what is its own beyond the contract,
// read through Qt itself (how its boxes render Windows' flags, what it makes ready, its X11
// limits, its start). The contract's cases are tests/conformance's, which this backend runs
// offscreen and on Xvfb; the pixels are the end-to-end tests' (tests/e2e/linux).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "qt_pump.hpp"

namespace quenlow::platform {
namespace {

using namespace std::chrono_literals;

// Keeps what the backend reports, in order of arrival within each kind, so that a test can act
// first and inspect afterwards. It decides nothing itself, and lists of different kinds can't be
// ordered against one another.
class RecordingSink final : public EventSink {
 public:
  struct Mouse {
    char kind;  // p(ress), r(elease), d(ouble click), m(ove)
    MouseEvent event;
  };

  void timerDue() noexcept override {
    ++ticks;
    // An empty function is skipped. The override is noexcept, so an exception thrown by the
    // callback would end the process instead of failing one test.
    if (onTick) onTick();
  }
  void mousePressed(const MouseEvent& e) noexcept override { mouse.push_back({'p', e}); }
  void mouseReleased(const MouseEvent& e) noexcept override { mouse.push_back({'r', e}); }
  void mouseDoubleClicked(const MouseEvent& e) noexcept override { mouse.push_back({'d', e}); }
  void mouseMoved(const MouseEvent& e) noexcept override { mouse.push_back({'m', e}); }
  void keyEvent(const KeyEvent& e) noexcept override { keys.push_back(e); }
  void geometryChanged(const PixelRect& rect) noexcept override { geometry.push_back(rect); }
  void closeRequested() noexcept override { ++closes; }

  int ticks = 0;
  std::function<void()> onTick;
  std::vector<Mouse> mouse;
  std::vector<KeyEvent> keys;
  std::vector<PixelRect> geometry;
  int closes = 0;
};

using quenlow::testing::pumpUntil;

// The name passed to each createPlatform call in these tests. The check of Qt's application name
// expects this same text.
const ProgramInfo Program{u"Quenlow"};

// Spins without running Qt's event loop, so a timer can fall due while nothing is delivered. What
// arrives later comes from the caller's own processEvents.
void busyWait(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Gives each test a fresh backend with a recording sink attached. Only one backend may exist in
// the process at a time, so each test has to give its own up before the next begins.
class QtBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The environment has to be set before createPlatform, because Qt picks its platform plugin
    // when the application object is made.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The boxes' buttons are read by their English words, whatever the developer's desktop speaks.
    setenv("LC_ALL", "C", 1);
    // Qt expects a runtime directory, which a bare build machine may lack. mkdtemp writes the
    // final name into the array, so it must be writable and not a string literal. The variable
    // stays set, so later tests in the process reuse the directory.
    if (getenv("XDG_RUNTIME_DIR") == nullptr) {
      char pattern[] = "/tmp/quenlow-runtime-XXXXXX";
      if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    platform = createPlatform(Program);
    platform->setEventSink(&sink);
  }
  // The backend holds a pointer to the sink, and members are destroyed in reverse order, the sink
  // first. Resetting here ends the backend while the sink still exists.
  void TearDown() override { platform.reset(); }

  // Creates the window and shows it at `rect`, and waits until Qt shows it there.
  QWindow* openWindow(const PixelRect& rect = {100, 50, 680, 453}) {
    // An empty picture is enough here, as nothing in these tests looks at pixels. The title must
    // stay the one formWindow searches for.
    platform->createWindow(WindowSpec{u"Form1", {}, Rgb{0xF0, 0xF0, 0xF0}});
    platform->setWindowGeometry(rect);
    platform->showWindow();
    QWindow* window = formWindow();
    EXPECT_NE(window, nullptr);
    if (window == nullptr) return nullptr;
    // Showing and moving take effect through Qt's events, so the state is pumped for and not read
    // at once. A timeout is recorded as a failure, yet the window is still returned.
    EXPECT_TRUE(pumpUntil([&] { return window->isVisible() && window->geometry() == toQRect(rect); }));
    return window;
  }

  static QRect toQRect(const PixelRect& r) { return QRect(r.left, r.top, r.width, r.height); }

  // Searches by title because message boxes are top-level windows too. Returns null when the form
  // has not been created.
  static QWindow* formWindow() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->title() == QStringLiteral("Form1")) return window;
    }
    return nullptr;
  }

  // Shows a box; `inside` runs once it is up, with the box, and closes it somehow.
  int withBox(const MessageBoxRequest& request, const std::function<void(QMessageBox&)>& inside) {
    bool ran = false;
    // Queued before the call that blocks, so it fires inside the box's own event loop, the only
    // time the test can reach the box. With no modal box up it leaves `ran` false, which is
    // reported below.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr) return;
      ran = true;
      // A box the test fails to close must not hang the suite.
      QTimer::singleShot(20000, box, [box] {
        // The box is the timer's context object, so a box destroyed in time takes this timer with
        // it. Otherwise the failure is recorded and done(0) lets showMessageBox return.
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
  // Windows' packed flags: the lowest hex digit picks the button set, the next the icon, the third
  // the default button. So 0x124 is Yes/No (4) with the question icon (0x20) and the second button
  // as default (0x100).
  std::uint32_t flags;
  QMessageBox::Icon icon;
  std::vector<QString> buttons;  // in Windows' order
  QString defaultButton;
  // The code of the default button: 6 for Yes in question_yes_no, but 7 for No once the flags move
  // the default to the second button.
  int onReturn;
  // A set without Cancel still gives an answer: No (7) for Yes/No, Abort (3) for
  // Abort/Retry/Ignore and OK (1) for a lone OK.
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

// Sorted, as the expected list is, so the comparison covers which buttons exist and not the order
// they stand in.
QStringList buttonTexts(const QMessageBox& box) {
  QStringList texts;
  for (QAbstractButton* button : box.buttons()) texts.push_back(plain(button->text()));
  texts.sort();
  return texts;
}

TEST_F(QtBackend, BoxesShowTheirTextIconButtonsAndDefaultAsWindowsDoes) {
  QWindow* window = openWindow();
  ASSERT_NE(window, nullptr);
  for (const BoxCase& c : BoxCases) {
    SCOPED_TRACE(c.name);
    const MessageBoxRequest request{u"First line,\r\nsecond. \r\nthird\nfourth", c.flags, u"Exit"};
    const int answer = withBox(request, [&](QMessageBox& box) {
      // Each CR LF pair becomes one line feed, a lone line feed stays, and the space before the
      // second break is kept.
      EXPECT_EQ(box.text(), QStringLiteral("First line,\nsecond. \nthird\nfourth"));
      // With Qt's automatic format, text that looks like markup would be rendered as rich text
      // instead of shown as written.
      EXPECT_EQ(box.textFormat(), Qt::PlainText);
      EXPECT_EQ(box.icon(), c.icon);
      QStringList expected(c.buttons.begin(), c.buttons.end());
      expected.sort();
      EXPECT_EQ(buttonTexts(box), expected);
      // A failed ASSERT leaves only this lambda, before done(0) is reached. The box is then closed
      // by withBox's 20-second guard.
      ASSERT_NE(box.defaultButton(), nullptr);
      EXPECT_EQ(plain(box.defaultButton()->text()), c.defaultButton);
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
    // Each way of closing needs a box of its own, since the first one ends it. The key presses go
    // to the box itself, not to a particular button.
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }), c.onReturn);
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }), c.onEscape);
    EXPECT_EQ(withBox(request, [](QMessageBox& box) { box.close(); }), c.onEscape);
    // Every button, by the mouse, answers with its own Windows code.
    std::vector<int> answers;
    for (const auto& label : c.buttons) {
      answers.push_back(withBox(request, [&](QMessageBox& box) {
        for (QAbstractButton* button : box.buttons()) {
          // Labels within a set differ, so one button is clicked per box. The loop runs over the
          // list that buttons() returned, which the click doesn't change.
          if (plain(button->text()) == label) QTest::mouseClick(button, Qt::LeftButton);
        }
      }));
    }
    // Windows' answer codes by label. A label missing here makes at() throw, so a new button set
    // needs its codes added.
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
  // The low digit names the button set, and the sets end at 6: 7 and 15 name none. 0x47 shows that
  // a valid icon (0x40) doesn't rescue a bad set.
  for (const std::uint32_t flags : {0x7u, 0xFu, 0x47u}) {
    bool shown = false;
    // A box would run an event loop, in which this probe would fire and see it.
    QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
    EXPECT_EQ(platform->showMessageBox(MessageBoxRequest{u"Text", flags, u"Title"}), 0) << flags;
    // When no box came up the probe is still queued. It must run now, while the variable it writes
    // to is in scope.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown) << flags;
  }
}

TEST_F(QtBackend, BoxesAskedForAfterQuitAreNotShown) {
  openWindow();
  // Comes before the request, so what is tested is a box asked for too late, not one that quit()
  // closes.
  platform->quit();
  bool shown = false;
  QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
  EXPECT_EQ(platform->showMessageBox(MessageBoxRequest{u"Text", 0x40, u"Title"}), 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
  platform->runEventLoop();  // returns at once: quit() came first
}

// Sees which message boxes are polished (made ready to draw) and which are shown.
class BoxEvents final : public QObject {
 public:
  int polished = 0;
  int shown = 0;

 protected:
  // Installed on the application object, the filter sees the events of every object in the main
  // thread, so it needs no pointer to boxes the backend makes internally. Returning false lets
  // each event go on to its receiver.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (qobject_cast<QMessageBox*>(object) != nullptr) {
      if (event->type() == QEvent::Polish) ++polished;
      if (event->type() == QEvent::Show) ++shown;
    }
    return false;
  }
};

TEST_F(QtBackend, BoxesAreMadeReadyOnlyWhenAskedAndUnseen) {
  openWindow();
  EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Quenlow"));
  BoxEvents events;
  qApp->installEventFilter(&events);
  platform->stopTimer();
  // Two passes, so that work queued during the first is run as well. The same is done after the
  // request, which makes the two counts comparable.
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
  // The form is a plain QWindow and not a widget, so no top-level widget may remain, and the one
  // window counted next is the form.
  EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty()) << "a box made ready was left behind";
  EXPECT_EQ(QGuiApplication::topLevelWindows().size(), 1);
}

TEST_F(QtBackend, TheWindowHasNoFrameNorTitleBar) {
  // The window is never shown: the flags must already be right when createWindow returns.
  platform->createWindow(WindowSpec{u"Form1", {}, Rgb{}});
  QWindow* window = formWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(window->flags() & Qt::WindowTitleHint);
  EXPECT_TRUE(window->flags() & Qt::FramelessWindowHint);
}

TEST_F(QtBackend, SizesBeyondWhatX11HoldsAreCutDown) {
  openWindow();
  // Each value is limited by itself: left -40000 becomes -32767, width 40000 and height 70000
  // become 32767, and top 20 is within range and stays.
  const auto held = platform->fitWindowRect({-40000, 20, 40000, 70000});
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(*held, (PixelRect{-32767, 20, 32767, 32767}));
}

// sendEvent delivers before it returns, so the sink can be read straight away. `buttons` is what
// is held after the event, so a release of the only button passes none.
void sendMouse(QWindow* window, QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers, QPointF at, quint64 timestamp) {
  QMouseEvent event(type, at, window->mapToGlobal(at), button, buttons, modifiers);
  event.setTimestamp(timestamp);
  QCoreApplication::sendEvent(window, &event);
}

// Qt gives positions in fractions of a pixel; the contract's are whole ones.
TEST_F(QtBackend, MousePositionsAreCutToWholePixels) {
  QWindow* window = openWindow();
  // Fractions above one half tell cutting from rounding: 5.7 must give 5 where rounding gives 6,
  // and in the release 7.9 must give 7, not 8.
  sendMouse(window, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, QPointF(5.7, 6.2), 1000);
  sendMouse(window, QEvent::MouseButtonRelease, Qt::LeftButton, Qt::NoButton, Qt::NoModifier, QPointF(7.9, 8.5), 1050);
  ASSERT_EQ(sink.mouse.size(), 2u);
  EXPECT_EQ(sink.mouse[0].event.x, 5);
  EXPECT_EQ(sink.mouse[0].event.y, 6);
  EXPECT_EQ(sink.mouse[1].event.x, 7);
  EXPECT_EQ(sink.mouse[1].event.y, 8);
}

TEST_F(QtBackend, NothingIsReportedOnceQuitHasBeenCalled) {
  QWindow* window = openWindow();
  platform->startTimer(10ms);
  platform->quit();
  sendMouse(window, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Qt::NoModifier, QPointF(1, 1), 5);
  window->close();
  // Twice the timer's interval, so a tick is due by the time events are processed. Without the
  // wait, zero ticks would prove nothing.
  busyWait(20ms);
  QCoreApplication::processEvents();
  EXPECT_EQ(sink.ticks, 0);
  EXPECT_TRUE(sink.mouse.empty());
  EXPECT_EQ(sink.closes, 0);
  platform->runEventLoop();  // returns at once: quit() came first
}

// The locale's variables as a desktop sets them, for one scope.
class DesktopLanguage {
 public:
  // Order matters only in that saved_ is filled in it and read back by the same index.
  static constexpr std::array<const char*, 4> Names{"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

  explicit DesktopLanguage(const std::map<std::string, std::string>& values) {
    for (const char* name : Names) {
      const char* old = getenv(name);
      // Copied, because a later setenv may invalidate the pointer from getenv. An empty optional
      // records that the variable was unset, which differs from being set to an empty string.
      saved_.emplace_back(old != nullptr ? std::optional<std::string>(old) : std::nullopt);
      const auto value = values.find(name);
      if (value != values.end()) {
        setenv(name, value->second.c_str(), 1);
      } else {
        // Variables the case doesn't name are removed, so the developer's own language settings,
        // or the LC_ALL set by the fixture, can't decide the outcome.
        unsetenv(name);
      }
    }
  }
  ~DesktopLanguage() {
    for (std::size_t i = 0; i < Names.size(); ++i) {
      if (saved_[i]) {
        setenv(Names[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(Names[i]);
      }
    }
  }
  DesktopLanguage(const DesktopLanguage&) = delete;
  DesktopLanguage& operator=(const DesktopLanguage&) = delete;

 private:
  std::vector<std::optional<std::string>> saved_;
};

bool qtCatalogueInstalled(const char* language) {
  return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_") +
                           QLatin1String(language) + QStringLiteral(".qm"));
}

TEST_F(QtBackend, StandardButtonsSpeakTheDesktopsLanguageAndNothingElseChanges) {
  if (!qtCatalogueInstalled("de") || !qtCatalogueInstalled("fr") || !qtCatalogueInstalled("he")) {
    GTEST_SKIP() << "Qt's German, French and Hebrew catalogues (qt6-translations-l10n) are not installed";
  }
  struct Case {
    const char* name;
    std::map<std::string, std::string> variables;
    QStringList question;  // Yes and No, as the buttons read with their shortcut marks
    QStringList abortRetryIgnore;
  };
  const Case cases[] = {
      {"english", {{"LANG", "C.UTF-8"}}, {"&Yes", "&No"}, {"Abort", "Retry", "Ignore"}},
      {"german", {{"LANG", "de_DE.UTF-8"}}, {"&Ja", "&Nein"}, {"Abbrechen", "Wiederholen", "Ignorieren"}},
      {"french",
       {{"LANG", "fr_FR.UTF-8"}},
       {"&Oui", "&Non"},
       {"Abandonner", QString::fromUtf8("Réessayer"), "Ignorer"}},
      {"language_list_first",
       {{"LANG", "fr_FR.UTF-8"}, {"LANGUAGE", "xx:de"}},
       {"&Ja", "&Nein"},
       {"Abbrechen", "Wiederholen", "Ignorieren"}},
      {"c_locale_ignores_the_list",
       {{"LC_ALL", "C"}, {"LANGUAGE", "de"}},
       {"&Yes", "&No"},
       {"Abort", "Retry", "Ignore"}},
      {"no_catalogue", {{"LANG", "xx_YY.UTF-8"}}, {"&Yes", "&No"}, {"Abort", "Retry", "Ignore"}},
      // A right-to-left language's words, in a box laid out as every other.
      {"hebrew",
       {{"LANG", "he_IL.UTF-8"}},
       {QString::fromUtf8("&כן"), QString::fromUtf8("&לא")},
       {QString::fromUtf8("בטל"), QString::fromUtf8("נסה שוב"), QString::fromUtf8("התעלם")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old backend must go first, as a second one is refused, and the variables must be in
    // place before the new one starts. They are restored at the end of each round, while that
    // round's backend still exists.
    platform.reset();
    const DesktopLanguage desktop(c.variables);
    platform = createPlatform(Program);
    platform->setEventSink(&sink);
    // Collects the button labels of one box, shortcut marks included, and closes it without an
    // answer. No form window is opened in this test, so these boxes also show that none is needed.
    const auto read = [&](std::uint32_t flags, QStringList& buttons) {
      withBox(MessageBoxRequest{u"Do You want to Exit?", flags, u"Exit"}, [&](QMessageBox& box) {
        EXPECT_EQ(box.windowTitle(), QStringLiteral("Exit"));
        EXPECT_EQ(box.text(), QStringLiteral("Do You want to Exit?"));
        EXPECT_EQ(box.layoutDirection(), Qt::LeftToRight);
        // In Windows' order, which is the order they were made in.
        for (QAbstractButton* button : box.buttons()) buttons.push_back(button->text());
        box.done(0);
      });
    };
    QStringList question;
    QStringList abortRetryIgnore;
    read(0x24, question);
    read(0x2, abortRetryIgnore);
    // Both sides are sorted, so the check is on the words alone. The case is const, hence the
    // copies of its lists.
    question.sort();
    abortRetryIgnore.sort();
    QStringList expectedQuestion = c.question;
    QStringList expectedAbortRetryIgnore = c.abortRetryIgnore;
    expectedQuestion.sort();
    expectedAbortRetryIgnore.sort();
    EXPECT_EQ(question, expectedQuestion);
    EXPECT_EQ(abortRetryIgnore, expectedAbortRetryIgnore);
  }
}

// The fixture's SetUp has already made the first backend, so this call is the second.
TEST_F(QtBackend, ASecondBackendInOneProcessIsRefused) { EXPECT_THROW(createPlatform(Program), PlatformError); }

// A plain TEST without the fixture, so no backend exists and each attempt is a first start.
TEST(QtBackendStart, WithoutADisplayItSaysSoInOneLineNamingDisplay) {
  // Two ways to have no display: the variable missing, and a display number on which no server is
  // expected to listen.
  for (const char* display : {static_cast<const char*>(nullptr), ":65000"}) {
    SCOPED_TRACE(display ? display : "unset");
    // The fixture's setting outlives its tests within the process, and offscreen would start
    // without any display.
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
      // The message is checked only for naming the variable and for holding no line break, so its
      // wording can change freely.
      const std::string message = error.what();
      EXPECT_NE(message.find("DISPLAY"), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace quenlow::platform
