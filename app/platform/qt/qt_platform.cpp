// The portable Linux backend: Qt 6 Widgets on the xcb platform (XWayland on a Wayland
// desktop, which lets no program place its own window), or on Qt's offscreen
// platform when a test asks for it through QT_QPA_PLATFORM.
//
// Implements: the window as a frameless QWindow that Qt never paints (the X server
// paints it from the picture, see ../xcommon/xcb.hpp), kept unmapped while it has no area;
// geometry in device pixels (Qt's own scaling is switched off), applied as the
// runtime hands it over, with the echoes of our own requests told apart from moves
// and resizes from outside (echoes.hpp); the timer on a timerfd; message boxes
// (../xcommon/message_box.hpp), made ready offscreen when the runtime says the opening is
// over; mouse and key input with Windows' codes (input_codes.hpp), including the
// presses and releases that reached the window before a box of ours was mapped,
// which Qt drops once the box blocks the window (held_input.hpp); closing by the
// window manager, Alt+F4, SIGTERM, SIGINT, SIGHUP and a session manager's quit.
// Does not implement: drawing on the offscreen platform, where nothing is shown;
// more than the primary screen (the window opens there).
//
// The picture's bytes must outlive the window: they are read again only if Qt
// makes the native window anew on a screen of another depth.
#include <QtGui/qguiapplication_platform.h>
#include <errno.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPlatformSurfaceEvent>
#include <QPointer>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "display_loss.hpp"
#include "double_click.hpp"
#include "echoes.hpp"
#include "held_input.hpp"
#include "input_codes.hpp"
#include "message_box.hpp"
#include "platform/platform.hpp"
#include "signals.hpp"
#include "timer.hpp"
#include "xcb.hpp"

namespace quenlow::platform {
namespace qt {
namespace {

using xcommon::MessageBox;
using xcommon::NativePicture;
using xcommon::setSkipTaskbar;

// The exit status a PlatformError ends the run with: Qt that cannot start in the
// constructor cannot be made to return, so it ends the process with it itself.
constexpr int StartFailureStatus = 2;

struct State;

// Form1's native window. It forwards what happens to the backend and paints
// nothing: the X server draws it from its background pixmap.
class FormWindow final : public QWindow {
 public:
  explicit FormWindow(State& state) : state_(state) { setFlags(Qt::Window | Qt::FramelessWindowHint); }

 protected:
  bool event(QEvent* event) override;
  void exposeEvent(QExposeEvent*) override {}
  void moveEvent(QMoveEvent*) override;
  void resizeEvent(QResizeEvent*) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // Qt's double-click events come after a press it has already delivered; the
  // backend tells the second press apart itself, as Windows does.
  void mouseDoubleClickEvent(QMouseEvent*) override {}
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  State& state_;
};

// Sees each X event before Qt does.
class NativeFilter final : public QAbstractNativeEventFilter {
 public:
  explicit NativeFilter(State& state) : state_(state) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  State& state_;
};

struct State {
  // Qt keeps references to argc and argv for the application's whole life.
  int argc = 1;
  char argv0[8] = "quenlow";
  char* argv[2] = {argv0, nullptr};
  QtMessageHandler previousHandler = nullptr;
  xcommon::CloseSignals closeSignals;
  int timerFd = -1;
  std::unique_ptr<QApplication> app;
  xcb_connection_t* connection = nullptr;  // null on the offscreen platform
  // Ours, until Qt has its own.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> probe{nullptr, &xcb_disconnect};
  // Owns the queued calls and the notifiers, so that none outlives the backend.
  std::unique_ptr<QObject> context;
  std::unique_ptr<QSocketNotifier> signalNotifier;
  std::unique_ptr<QSocketNotifier> timerNotifier;
  std::unique_ptr<NativeFilter> nativeFilter;

  EventSink* sink = nullptr;
  bool quitting = false;
  std::vector<MessageBox*> openBoxes;
  HeldInput heldInput;
  bool boxesWarm = false;
  std::u16string programName;

  // The window. `doomed` are windows destroyed while one of their own events may
  // still be on the stack; they are deleted later.
  FormWindow* window = nullptr;
  std::vector<QPointer<FormWindow>> doomed;
  std::span<const std::uint8_t> picture;
  Rgb background{};
  NativePicture nativePicture;
  bool shown = false;
  PixelRect requested{};
  std::optional<PixelRect> applied;
  // Made once the application is, for its timer.
  std::unique_ptr<Echoes> echoes;
  xcommon::DoubleClickJudge doubleClick;
};

// Reports go nowhere once quit() has been called: the loop is ending.
EventSink* sinkOf(const State& state) { return state.quitting ? nullptr : state.sink; }

void closeRequested(State& state) {
  if (EventSink* target = sinkOf(state)) target->closeRequested();
}

void installNative(State& state) {
  if (state.connection == nullptr || state.window == nullptr || state.window->handle() == nullptr) return;
  state.nativePicture.install(state.connection, static_cast<xcb_window_t>(state.window->winId()), state.picture,
                              state.background, std::max(state.requested.width, 0),
                              std::max(state.requested.height, 0));
}

void surfaceCreated(State& state) {
  // The first native window is set up by createWindow(); this is for one that Qt
  // makes anew later (it does so on a move to a screen of another depth).
  if (!state.nativePicture.installed()) return;
  try {
    installNative(state);
  } catch (const PlatformError& error) {
    std::cerr << program_invocation_short_name << ": " << error.what() << std::endl;
  }
}

void applyGeometry(State& state) {
  if (state.window == nullptr) return;
  const PixelRect& requested = state.requested;
  const bool hasArea = requested.width > 0 && requested.height > 0;
  if (hasArea && state.applied != requested) {
    // The background must cover the new size before the X server exposes it.
    state.nativePicture.cover(requested.width, requested.height);
    state.echoes->expect(requested);
    state.window->setGeometry(QRect(requested.left, requested.top, requested.width, requested.height));
    state.applied = requested;
  }
  // X11 cannot show a window without area: it stays unmapped until it has one.
  const bool mapped = state.shown && hasArea;
  if (mapped && !state.window->isVisible()) {
    if (state.connection != nullptr) setSkipTaskbar(state.connection, static_cast<xcb_window_t>(state.window->winId()));
    state.window->setVisible(true);
    // Shown, the window is the active one, as a program's first window is on
    // Windows: window-manager keys such as Alt+F4 act on it.
    state.window->requestActivate();
  } else if (!mapped && state.window->isVisible()) {
    state.window->setVisible(false);
  }
}

void reportOutside(State& state, const PixelRect& rect) {
  // What the window now holds is what the next request starts from.
  state.requested = rect;
  state.applied = rect;
  if (EventSink* target = sinkOf(state)) target->geometryChanged(rect);
}

PixelRect nativeGeometry(const QWindow& window) {
  const QRect geometry = window.geometry();
  return PixelRect{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
}

void nativeGeometryChanged(State& state) {
  if (state.window == nullptr) return;
  const PixelRect native = nativeGeometry(*state.window);
  if (state.echoes->seen(native, state.window->isVisible())) reportOutside(state, native);
}

// The echoes were given up on: whatever the window holds now, if not what was
// asked for last, came from outside.
void settle(State& state) {
  if (state.window == nullptr || !state.window->isVisible()) return;
  const PixelRect native = nativeGeometry(*state.window);
  if (native != state.requested) reportOutside(state, native);
}

MouseEvent mouseEvent(const QMouseEvent& event, std::int16_t button) {
  const QPointF at = event.position();
  return MouseEvent{button, shiftCode(event.modifiers()), static_cast<int>(std::floor(at.x())),
                    static_cast<int>(std::floor(at.y()))};
}

void mousePressed(State& state, const QMouseEvent& event) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPointF at = event.globalPosition();
  const bool second =
      state.doubleClick.press(event.button(), static_cast<std::uint32_t>(event.timestamp()), at.x(), at.y(),
                              {static_cast<std::uint32_t>(hints->mouseDoubleClickInterval()),
                               static_cast<double>(hints->mouseDoubleClickDistance())});
  EventSink* target = sinkOf(state);
  if (target == nullptr) return;
  const MouseEvent reported = mouseEvent(event, buttonCode(event.button()));
  if (second) {
    target->mouseDoubleClicked(reported);
  } else {
    target->mousePressed(reported);
  }
}

void mouseReleased(State& state, const QMouseEvent& event) {
  if (EventSink* target = sinkOf(state)) target->mouseReleased(mouseEvent(event, buttonCode(event.button())));
}

void mouseMoved(State& state, const QMouseEvent& event) {
  if (EventSink* target = sinkOf(state)) target->mouseMoved(mouseEvent(event, buttonsCode(event.buttons())));
}

void keyPressed(State& state, const QKeyEvent& event) {
  EventSink* target = sinkOf(state);
  if (target == nullptr) return;
  const std::int16_t shift = shiftCode(event.modifiers());
  target->keyEvent(KeyEvent{KeyAction::Down, virtualKey(event.key(), event.modifiers()), shift});
  for (const QChar character : event.text()) {
    if (sinkOf(state) == nullptr) return;
    target->keyEvent(KeyEvent{KeyAction::Press, character.unicode(), shift});
  }
  // Without a window manager nobody else turns Alt+F4 into a close.
  if (event.key() == Qt::Key_F4 && (event.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) {
    closeRequested(state);
  }
}

void keyReleased(State& state, const QKeyEvent& event) {
  // Windows repeats only the key-down of a held key.
  if (event.isAutoRepeat()) return;
  if (EventSink* target = sinkOf(state)) {
    target->keyEvent(KeyEvent{KeyAction::Up, virtualKey(event.key(), event.modifiers()), shiftCode(event.modifiers())});
  }
}

bool isOpenBox(const State& state, xcb_window_t window) {
  return std::any_of(state.openBoxes.begin(), state.openBoxes.end(),
                     [window](const MessageBox* box) { return static_cast<xcb_window_t>(box->winId()) == window; });
}

void timerReadable(State& state) {
  if (!xcommon::takeExpiries(state.timerFd)) return;
  if (EventSink* target = sinkOf(state)) target->timerDue();
}

void signalReadable(State& state) {
  if (xcommon::takeCloseSignals(state.closeSignals.fd)) closeRequested(state);
}

void warmBoxes(State& state, const std::vector<std::uint32_t>& styles) {
  if (state.boxesWarm || state.quitting || state.heldInput.boxUnderWay()) return;
  state.boxesWarm = true;
  state.heldInput.prepare(state.connection);
  // The first box would load the style, the font database and the icons, and
  // shape and draw its text, while the user waits for it. A box drawn offscreen
  // now, once for each icon the program asks with, leaves all of that in Qt's
  // caches. Nothing is shown.
  for (const std::uint32_t flags : styles) {
    const std::unique_ptr<MessageBox> box =
        MessageBox::make(MessageBoxRequest{state.programName, flags, state.programName}, nullptr, std::nullopt);
    if (!box) continue;
    box->adjustSize();
    static_cast<void>(box->grab());
  }
}

// Hands back one press or release the window had while a box was asked for.
bool deliverHeld(State& state, const QMouseEvent& event) {
  if (state.window == nullptr || sinkOf(state) == nullptr) return false;
  if (event.type() == QEvent::MouseButtonPress) {
    mousePressed(state, event);
  } else {
    mouseReleased(state, event);
  }
  return true;
}

int runMessageBox(State& state, const MessageBoxRequest& request) {
  if (state.connection != nullptr) {
    // Input that Qt has taken in but not yet delivered would be dropped once the box
    // blocks the window: delivered now, in one turn of the event loop.
    QCoreApplication::processEvents();
    if (state.quitting) return 0;
  }
  std::optional<QPoint> centre;
  if (state.window != nullptr) {
    const PixelRect& requested = state.requested;
    centre = QPoint(requested.left + requested.width / 2, requested.top + requested.height / 2);
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Before any window, on the screen's centre: Qt's own placement allows for a frame it guesses.
    centre = screen->geometry().topLeft() + QPoint(screen->geometry().width() / 2, screen->geometry().height() / 2);
  }
  const std::unique_ptr<MessageBox> box = MessageBox::make(request, state.window, centre);
  if (!box) return 0;
  HeldInput& held = state.heldInput;
  box->onShowAndHide(
      [&held](WId window) { held.boxShowing(static_cast<xcb_window_t>(window)); },
      [&held, &state] { held.boxHidden([&state](const QMouseEvent& e) { return deliverHeld(state, e); }); });
  state.openBoxes.push_back(box.get());
  box->exec();
  state.openBoxes.erase(std::find(state.openBoxes.begin(), state.openBoxes.end(), box.get()));
  return box->answer();
}

bool FormWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      // The window stays; the run decides what ends.
      event->ignore();
      closeRequested(state_);
      return true;
    case QEvent::PlatformSurface:
      if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        surfaceCreated(state_);
      }
      break;
    default: break;
  }
  return QWindow::event(event);
}

void FormWindow::moveEvent(QMoveEvent*) { nativeGeometryChanged(state_); }
void FormWindow::resizeEvent(QResizeEvent*) { nativeGeometryChanged(state_); }
void FormWindow::mousePressEvent(QMouseEvent* event) { mousePressed(state_, *event); }
void FormWindow::mouseReleaseEvent(QMouseEvent* event) { mouseReleased(state_, *event); }
void FormWindow::mouseMoveEvent(QMouseEvent* event) { mouseMoved(state_, *event); }
void FormWindow::keyPressEvent(QKeyEvent* event) { keyPressed(state_, *event); }
void FormWindow::keyReleaseEvent(QKeyEvent* event) { keyReleased(state_, *event); }

bool NativeFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  return state_.heldInput.take(*static_cast<const xcb_generic_event_t*>(message), state_.window,
                               [this](xcb_window_t window) { return isOpenBox(state_, window); });
}

class QtPlatform final : public Platform {
 public:
  explicit QtPlatform(const ProgramInfo& program);
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void setEventSink(EventSink* sink) override { state_.sink = sink; }
  ScreenInfo screen() const override;
  void createWindow(const WindowSpec& spec) override;
  void destroyWindow() override;
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override;
  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override;
  void showWindow() override;
  void startTimer(std::chrono::milliseconds interval) override;
  void stopTimer() override;
  void prepareMessageBoxes(std::span<const std::uint32_t> styles) override;
  int showMessageBox(const MessageBoxRequest& request) override;
  void runEventLoop() override;
  void quit() override;

 private:
  State state_;
};

QtPlatform::QtPlatform(const ProgramInfo& program) {
  state_.programName = program.name;
  if (QCoreApplication::instance() != nullptr) {
    throw PlatformError("a Qt application is already running in this process");
  }
  const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
  if (!offscreen) {
    // Qt aborts the process when it cannot connect; a connection of our own asks
    // first, so that the user gets one line and an exit status instead. It stays
    // open until Qt has connected: a server left without clients resets, and
    // refuses connections while it does.
    state_.probe.reset(xcommon::connectDisplay());
    // Wayland does not let a program place its window, so the window goes
    // through XWayland even where Qt would pick Wayland.
    qputenv("QT_QPA_PLATFORM", "xcb");
  }
  // Geometry crosses to the runtime in device pixels and the picture is drawn one
  // image pixel to one device pixel, so Qt must not scale.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");

  // The signals that end the run arrive through a descriptor the event loop
  // watches. They are blocked before Qt starts any thread, so every thread
  // inherits the mask and none of them takes the signal's default action.
  state_.closeSignals = xcommon::blockCloseSignals();
  state_.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (state_.closeSignals.fd < 0 || state_.timerFd < 0) {
    if (state_.timerFd >= 0) close(state_.timerFd);
    xcommon::restoreCloseSignals(state_.closeSignals);
    throw PlatformError("cannot create the timer and signal descriptors");
  }

  // Qt's own messages (its lost-connection notice among them) are one line each,
  // named after the program like every other line it writes.
  // Qt that cannot start here is a start that cannot happen.
  state_.previousHandler = xcommon::installQtMessageHandler(
      StartFailureStatus, state_.probe ? xcb_get_file_descriptor(state_.probe.get()) : -1);
  QCoreApplication::setApplicationName(
      QString::fromUtf16(state_.programName.data(), static_cast<qsizetype>(state_.programName.size())));
  state_.app = std::make_unique<QApplication>(state_.argc, state_.argv);
  xcommon::qtStarted();
  state_.probe.reset();
  xcommon::installButtonTranslations();
  // The window is unmapped while it has no area and boxes come and go; neither
  // ends the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (auto* x11 = state_.app->nativeInterface<QNativeInterface::QX11Application>()) {
    state_.connection = x11->connection();
    xcommon::handleDisplayLoss(x11->display());
    state_.nativeFilter = std::make_unique<NativeFilter>(state_);
    state_.app->installNativeEventFilter(state_.nativeFilter.get());
  }

  State* state = &state_;
  state_.context = std::make_unique<QObject>();
  state_.signalNotifier = std::make_unique<QSocketNotifier>(state_.closeSignals.fd, QSocketNotifier::Read);
  QObject::connect(state_.signalNotifier.get(), &QSocketNotifier::activated, state_.context.get(),
                   [state] { signalReadable(*state); });
  state_.timerNotifier = std::make_unique<QSocketNotifier>(state_.timerFd, QSocketNotifier::Read);
  QObject::connect(state_.timerNotifier.get(), &QSocketNotifier::activated, state_.context.get(),
                   [state] { timerReadable(*state); });
  state_.echoes = std::make_unique<Echoes>([state] { settle(*state); });
}

QtPlatform::~QtPlatform() {
  state_.nativePicture.release();
  delete state_.window;
  for (const QPointer<FormWindow>& window : state_.doomed) delete window.data();
  state_.echoes.reset();
  state_.timerNotifier.reset();
  state_.signalNotifier.reset();
  state_.context.reset();
  if (state_.nativeFilter) state_.app->removeNativeEventFilter(state_.nativeFilter.get());
  state_.app.reset();
  qInstallMessageHandler(state_.previousHandler);
  close(state_.timerFd);
  xcommon::restoreCloseSignals(state_.closeSignals);
}

ScreenInfo QtPlatform::screen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return ScreenInfo{};
  // Qt's primary screen is the primary monitor of the X screen that DISPLAY names.
  const QRect geometry = screen->geometry();
  return ScreenInfo{geometry.x(), geometry.y(), geometry.width(), geometry.height(), screen->logicalDotsPerInch()};
}

void QtPlatform::createWindow(const WindowSpec& spec) {
  if (state_.window != nullptr) destroyWindow();
  state_.picture = spec.picture;
  state_.background = spec.background;
  state_.shown = false;
  state_.requested = {};
  state_.applied.reset();
  state_.echoes->reset();
  state_.doubleClick.forget();

  auto window = std::make_unique<FormWindow>(state_);
  window->setTitle(QString::fromUtf16(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
  state_.window = window.get();
  try {
    // Makes the native window now, which runs surfaceCreated().
    window->create();
    installNative(state_);
  } catch (...) {
    state_.window = nullptr;
    throw;
  }
  // state_.window owns it from here on; destroyWindow() deletes it.
  static_cast<void>(window.release());
}

void QtPlatform::destroyWindow() {
  if (state_.window == nullptr) return;
  state_.echoes->reset();
  state_.window->setVisible(false);
  state_.nativePicture.release();
  // This may run inside one of the window's own events (a close from the window
  // manager): it is deleted once that event is over.
  state_.doomed.emplace_back(state_.window);
  state_.window->deleteLater();
  state_.window = nullptr;
  state_.shown = false;
}

std::optional<PixelRect> QtPlatform::fitWindowRect(const PixelRect& rect) const { return xcommon::fitX11Rect(rect); }

std::optional<PixelRect> QtPlatform::setWindowGeometry(const PixelRect& rect) {
  state_.requested = rect;
  applyGeometry(state_);
  return std::nullopt;
}

void QtPlatform::showWindow() {
  state_.shown = true;
  applyGeometry(state_);
}

void QtPlatform::startTimer(std::chrono::milliseconds interval) { xcommon::startPeriodic(state_.timerFd, interval); }

void QtPlatform::stopTimer() { xcommon::stopPeriodic(state_.timerFd); }

void QtPlatform::prepareMessageBoxes(std::span<const std::uint32_t> styles) {
  // After the turn of the loop under way, so that the tick that ended the opening
  // reaches the screen first.
  QTimer::singleShot(0, state_.context.get(),
                     [state = &state_, wanted = std::vector<std::uint32_t>(styles.begin(), styles.end())] {
                       warmBoxes(*state, wanted);
                     });
}

int QtPlatform::showMessageBox(const MessageBoxRequest& request) {
  if (state_.quitting) return 0;
  state_.heldInput.prepare(state_.connection);
  // From here on the native filter takes the window's presses and releases from
  // Qt. They come after whatever Qt had already taken in, and those made before the
  // box was mapped go to the runtime once it is gone from the screen, while the handler that
  // asked for it is still on the stack: the runtime keeps them until it has
  // returned.
  state_.heldInput.boxAsked();
  const int answer = runMessageBox(state_, request);
  state_.heldInput.boxClosed([this](const QMouseEvent& event) { return deliverHeld(state_, event); });
  return answer;
}

void QtPlatform::runEventLoop() {
  while (!state_.quitting) {
    QApplication::exec();
    // Ended by someone else (a session manager's quit at logout): that is a close.
    if (!state_.quitting) closeRequested(state_);
  }
  state_.quitting = false;
}

void QtPlatform::quit() {
  state_.quitting = true;
  for (MessageBox* box : state_.openBoxes) box->done(0);
  QCoreApplication::exit(0);
}

}  // namespace
}  // namespace qt

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<qt::QtPlatform>(program);
}

}  // namespace quenlow::platform
