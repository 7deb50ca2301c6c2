// The contract's cases against the Qt backend, in one of two places:
//   --offscreen  Qt's offscreen platform: input goes in where the platform's own would
//                (QWindowSystemInterface, through QtTest), so that Qt's modality rules
//                apply; the window is read through Qt, as there is nothing under it.
//   --xvfb       an X server (DISPLAY, started by run_on_xvfb.py) without a window
//                manager: input made by XTest, the window read from the server on a
//                connection of the driver's own, moves made and counted there.
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>

#include "driver.hpp"
#include "qt_boxes.hpp"
#include "qt_pump.hpp"
#include "suite.hpp"
#include "xtest_input.hpp"

// Xlib after Qt: its macros would rename Qt's own names.
// clang-format off
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on
#include <signal.h>
#include <stdlib.h>

namespace quenlow::conformance {
extern const std::uint8_t Picture[];
extern const std::size_t PictureSize;

namespace {

using platform::PixelRect;

QString toQString(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

// Counts a window's moves and resizes as Qt sees them: one request is one move and
// one resize.
class MoveCounter final : public QObject {
 public:
  int moves = 0;
  int resizes = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Move) ++moves;
    if (event->type() == QEvent::Resize) ++resizes;
    return false;
  }
};

struct KeyStroke {
  int qtKey;
  Qt::KeyboardModifiers extra;
  QString text;
  KeySym sym;
};

KeyStroke strokeOf(Key key, bool shifted) {
  switch (key) {
    case Key::A: return {Qt::Key_A, {}, shifted ? "A" : "a", XK_a};
    case Key::Digit5: return {Qt::Key_5, {}, "5", XK_5};
    case Key::Keypad5: return {Qt::Key_5, Qt::KeypadModifier, "5", XK_KP_5};
    case Key::F4: return {Qt::Key_F4, {}, "", XK_F4};
    case Key::F5: return {Qt::Key_F5, {}, "", XK_F5};
    case Key::Return: return {Qt::Key_Return, {}, "\r", XK_Return};
    case Key::Escape: return {Qt::Key_Escape, {}, "\x1b", XK_Escape};
    case Key::Left: return {Qt::Key_Left, {}, "", XK_Left};
    case Key::Comma: return {Qt::Key_Comma, {}, ",", XK_comma};
    case Key::Control: return {Qt::Key_Control, {}, "", XK_Control_L};
  }
  return {};
}

Qt::KeyboardModifiers modifiersOf(std::int16_t shift) {
  Qt::KeyboardModifiers modifiers;
  if (shift & platform::ShiftKey) modifiers |= Qt::ShiftModifier;
  if (shift & platform::ControlKey) modifiers |= Qt::ControlModifier;
  if (shift & platform::AltKey) modifiers |= Qt::AltModifier;
  return modifiers;
}

// A mark through Qt's own connection: a property changed on a window of ours comes
// back as an event after every event the server made before it, and the native filter
// sees it only once Qt's loop has dispatched all of those. Waiting for it is waiting
// for the backend to have had everything the driver did so far, however slow the
// machine.
class Barrier final : public QAbstractNativeEventFilter {
 public:
  explicit Barrier(xcb_connection_t* connection) : connection_(connection) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_ = xcb_generate_id(connection);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    static constexpr char Name[] = "_QUENLOW_CONFORMANCE_MARK";
    xcb_intern_atom_reply_t* reply =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, sizeof Name - 1, Name), nullptr);
    if (reply != nullptr) atom_ = reply->atom;
    free(reply);
    qApp->installNativeEventFilter(this);
  }
  ~Barrier() override { qApp->removeNativeEventFilter(this); }
  Barrier(const Barrier&) = delete;
  Barrier& operator=(const Barrier&) = delete;

  // Places a mark; passed() is true once it has come through.
  void place() {
    ++sent_;
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window_, atom_, XCB_ATOM_INTEGER, 32, 1, &sent_);
    xcb_flush(connection_);
  }
  bool passed() const { return seen_ >= sent_; }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (property->window != window_ || property->atom != atom_) return false;
    ++seen_;
    return true;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t window_ = 0;
  xcb_atom_t atom_ = XCB_ATOM_NONE;
  std::uint32_t sent_ = 0;
  std::uint32_t seen_ = 0;
};

class QtDriver final : public Driver {
 public:
  explicit QtDriver(bool offscreen) : offscreen_(offscreen) {
    if (offscreen_) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (getenv("XDG_RUNTIME_DIR") == nullptr) {
      char pattern[] = "/tmp/quenlow-runtime-XXXXXX";
      if (mkdtemp(pattern) != nullptr) setenv("XDG_RUNTIME_DIR", pattern, 1);
    }
    platform_ = platform::createPlatform(platform::ProgramInfo{u"Quenlow"});
    if (!offscreen_) x_ = std::make_unique<XTestInput>();
  }
  ~QtDriver() override {
    barrier_.reset();
    platform_.reset();
  }
  QtDriver(const QtDriver&) = delete;
  QtDriver& operator=(const QtDriver&) = delete;

  std::string name() const override { return offscreen_ ? "qt offscreen" : "qt xvfb"; }
  platform::Platform& platform() override { return *platform_; }
  std::span<const std::uint8_t> picture() const override { return {Picture, PictureSize}; }

  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    return testing::pumpUntil(done, bound);
  }
  void pumpPending() override { QCoreApplication::processEvents(); }
  void settle() override {
    if (!offscreen_) {
      // The driver's own requests first, then a mark behind them on Qt's connection.
      x_->sync();
      if (!barrier_) {
        if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
          barrier_ = std::make_unique<Barrier>(x11->connection());
        }
      }
      if (barrier_) {
        barrier_->place();
        pumpUntil([this] { return barrier_->passed(); }, Patience);
      }
    }
    // Qt hands what it took from X to its windows in the turn after.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
  }
  void stall(std::chrono::milliseconds duration) override {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
    }
  }

  bool windowExists(std::u16string_view title) override { return formWindow(title) != nullptr; }
  std::optional<PixelRect> nativeRect(std::u16string_view title) override {
    QWindow* window = formWindow(title);
    if (window == nullptr) return std::nullopt;
    if (offscreen_ || window->handle() == nullptr) {
      const QRect r = window->geometry();
      return PixelRect{r.x(), r.y(), r.width(), r.height()};
    }
    const auto attributes = serverAttributes(*x_, window->winId());
    if (!attributes || !x_->onScreen(*attributes)) return std::nullopt;
    // Without a window manager the window is a child of the root: its place is the screen's.
    return PixelRect{attributes->x, attributes->y, attributes->width, attributes->height};
  }
  bool mapped(std::u16string_view title) override {
    QWindow* window = formWindow(title);
    if (window == nullptr) return false;
    if (offscreen_) return window->isVisible();
    const auto attributes = window->handle() != nullptr ? serverAttributes(*x_, window->winId()) : std::nullopt;
    return attributes && attributes->map_state == IsViewable;
  }
  bool countMoves(std::u16string_view title) override {
    QWindow* window = formWindow(title);
    if (window == nullptr) return false;
    if (offscreen_) {
      counter_ = std::make_unique<MoveCounter>();
      window->installEventFilter(counter_.get());
      return true;
    }
    x_->countMoves(static_cast<Window>(window->winId()));
    return true;
  }
  int movesCounted() override {
    if (offscreen_) return counter_ ? std::max(counter_->moves, counter_->resizes) : 0;
    return x_->movesCounted();
  }
  bool zeroSizeIsUnmapped() const override { return true; }
  // The offscreen platform draws nothing, so the backend decodes only on X.
  bool decodesPicture() const override { return !offscreen_; }
  std::optional<PixelRect> primaryMonitor() const override {
    return offscreen_ ? std::nullopt : primaryMonitorOfTheRun();
  }

  bool press(Button button, std::int16_t shift, int x, int y) override {
    return mouse(button, shift, x, y, true, Gap::Fresh);
  }
  bool release(Button button, std::int16_t shift, int x, int y) override {
    return mouse(button, shift, x, y, false, Gap::Fresh);
  }
  bool move(int x, int y) override {
    QWindow* window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    if (offscreen_) {
      time_ += 5;
      ::qt_handleMouseEvent(window, QPointF(x, y), window->mapToGlobal(QPointF(x, y)), held_, Qt::NoButton,
                            QEvent::MouseMove, Qt::NoModifier, static_cast<int>(time_));
      return true;
    }
    const PixelRect at = nativeRect(WindowTitle).value_or(PixelRect{});
    x_->motion(at.left + x, at.top + y);
    return true;
  }
  bool click(Button button, int x, int y, bool late) override {
    const Gap gap = late ? Gap::Late : Gap::Soon;
    return mouse(button, 0, x, y, true, gap) && mouse(button, 0, x, y, false, Gap::Soon);
  }
  bool doubleClick(Button button, int x, int y) override {
    return mouse(button, 0, x, y, true, Gap::Fresh) && mouse(button, 0, x, y, false, Gap::Soon) &&
           mouse(button, 0, x, y, true, Gap::Soon) && mouse(button, 0, x, y, false, Gap::Soon);
  }
  int doubleClickDistance() const override { return QGuiApplication::styleHints()->mouseDoubleClickDistance(); }

  bool key(Key key, std::int16_t shift, int repeats) override {
    QWindow* window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    const KeyStroke stroke = strokeOf(key, (shift & platform::ShiftKey) != 0);
    if (offscreen_) {
      // X reports the state before the key, so a modifier's own press is without it.
      const Qt::KeyboardModifiers modifiers = modifiersOf(shift) | stroke.extra;
      using ::qt_handleKeyEvent;
      qt_handleKeyEvent(window, QEvent::KeyPress, stroke.qtKey, modifiers, stroke.text);
      // Held, X repeats the key as releases and presses marked as repeats.
      for (int i = 0; i < repeats; ++i) {
        qt_handleKeyEvent(window, QEvent::KeyRelease, stroke.qtKey, modifiers, stroke.text, true);
        qt_handleKeyEvent(window, QEvent::KeyPress, stroke.qtKey, modifiers, stroke.text, true);
      }
      qt_handleKeyEvent(window, QEvent::KeyRelease, stroke.qtKey, modifiers, stroke.text);
      return true;
    }
    // A held key is the offscreen run's case here (the x11 driver holds one for the
    // server's own repeats), and the keypad's digits need Num Lock, which would stay on
    // for every later case.
    if (repeats > 0 || key == Key::Keypad5) return false;
    const PixelRect at = nativeRect(toU16(window->title())).value_or(PixelRect{});
    x_->motion(at.left + at.width / 2, at.top + at.height / 2);
    return x_->key(stroke.sym, shift);
  }
  bool altF4() override {
    QWindow* window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    if (offscreen_) {
      ::qt_handleKeyEvent(window, QEvent::KeyPress, Qt::Key_F4, Qt::AltModifier);
      ::qt_handleKeyEvent(window, QEvent::KeyRelease, Qt::Key_F4, Qt::AltModifier);
      return true;
    }
    return key(Key::F4, platform::AltKey, 0);
  }
  bool closeFromSystem() override {
    QWindow* window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    if (offscreen_) {
      window->close();
      return true;
    }
    x_->closeWindow(static_cast<Window>(window->winId()));
    return true;
  }
  bool moveFromOutside(std::u16string_view title, const PixelRect& rect) override {
    QWindow* window = formWindow(title);
    if (window == nullptr) return false;
    if (offscreen_) {
      window->setGeometry(QRect(rect.left, rect.top, rect.width, rect.height));
      return true;
    }
    x_->moveResize(static_cast<Window>(window->winId()), rect);
    return true;
  }
  std::vector<std::pair<int, std::string>> closingSignals() const override {
    return {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  }

  bool inputFollowsModality() const override { return true; }
  // QtTest hands the offscreen platform's input over at once.
  bool clickQueued(Button button, int x, int y) override {
    if (offscreen_) return false;
    return mouse(button, 0, x, y, true, Gap::Fresh) && mouse(button, 0, x, y, false, Gap::Soon);
  }

  void whenBoxOpens(std::function<void()> inside) override { whenQtBoxOpens(x_.get(), std::move(inside)); }
  std::optional<BoxView> openBox() override {
    QWindow* form = formWindow(WindowTitle);
    return viewOfQtBox(x_.get(), form != nullptr ? form->winId() : 0, form);
  }
  bool answer(int code) override { return answerQtBox(x_.get(), code); }
  bool boxLoopIsBackends() const override { return true; }

 private:
  using Gap = XTestInput::Gap;

  static QWindow* formWindow(std::u16string_view title) {
    const QString wanted = toQString(title);
    QWindow* found = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      if (window->title() == wanted && !window->inherits("QWidgetWindow")) found = window;
    }
    return found;
  }

  static Qt::MouseButton qtButton(Button button) {
    switch (button) {
      case Button::Left: return Qt::LeftButton;
      case Button::Right: return Qt::RightButton;
      case Button::Middle: return Qt::MiddleButton;
      case Button::Extra1: return Qt::BackButton;
      case Button::Extra2: return Qt::ForwardButton;
    }
    return Qt::NoButton;
  }

  bool mouse(Button button, std::int16_t shift, int x, int y, bool down, Gap gap) {
    QWindow* window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    const Qt::MouseButton qt = qtButton(button);
    if (offscreen_) {
      time_ += gap == Gap::Fresh ? static_cast<quint64>(interval) * 10 : gap == Gap::Late ? interval + 1 : 20;
      held_.setFlag(qt, down);
      ::qt_handleMouseEvent(window, QPointF(x, y), window->mapToGlobal(QPointF(x, y)), held_, qt,
                            down ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, modifiersOf(shift),
                            static_cast<int>(time_));
      return true;
    }
    const PixelRect at = nativeRect(WindowTitle).value_or(PixelRect{});
    x_->mouse(button, shift, at.left + x, at.top + y, down, gap, std::chrono::milliseconds(interval));
    held_.setFlag(qt, down);
    return true;
  }

  bool offscreen_;
  std::unique_ptr<platform::Platform> platform_;
  std::unique_ptr<XTestInput> x_;
  std::unique_ptr<MoveCounter> counter_;
  std::unique_ptr<Barrier> barrier_;
  quint64 time_ = 1000;
  Qt::MouseButtons held_;
};

}  // namespace
}  // namespace quenlow::conformance

int main(int argc, char** argv) {
  if (argc < 2 || (std::strcmp(argv[1], "--offscreen") != 0 && std::strcmp(argv[1], "--xvfb") != 0)) {
    std::fprintf(stderr, "usage: %s --offscreen|--xvfb [case...]\n", argv[0]);
    return 2;
  }
  try {
    quenlow::conformance::QtDriver driver(std::strcmp(argv[1], "--offscreen") == 0);
    return quenlow::conformance::runContract(driver, argc - 1, argv + 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "the runner could not start: %s\n", error.what());
    return 1;
  }
}
