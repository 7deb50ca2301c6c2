// The portable Linux backend: Qt 6 Widgets on the xcb platform (XWayland on a Wayland
// desktop, which lets no program place its own window), or on Qt's offscreen
// platform when a test asks for it through QT_QPA_PLATFORM.
//
// Implements: Qt's start (../xcommon/qt_session.hpp) and its loop; the timer on a
// timerfd; closing by SIGTERM, SIGINT, SIGHUP and a session manager's quit. The
// window (and its close by the window manager) is window.cpp's, its input (and
// Alt+F4) input.cpp's and the message boxes message_boxes.cpp's, on the state they
// share (state.hpp).
// Does not implement: drawing on the offscreen platform, where nothing is shown;
// more than the primary screen (the window opens there).
//
// The picture's bytes must outlive the window: they are read again only if Qt
// makes the native window anew on a screen of another depth.
#include <sys/timerfd.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QTimer>
#include <memory>
#include <vector>

#include "platform/platform.hpp"
#include "platform/qt/state.hpp"
#include "platform/xcommon/timer.hpp"

namespace quenlow::platform {
namespace qt {
namespace {

void timerReadable(State& state) {
  if (!xcommon::takeExpiries(state.timerFd)) return;
  if (EventSink* target = sinkOf(state)) target->timerDue();
}

void signalReadable(State& state) {
  if (xcommon::takeCloseSignals(state.closeSignals.fd)) closeRequested(state);
}

class QtPlatform final : public Platform {
 public:
  explicit QtPlatform(const ProgramInfo& program);
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void setEventSink(EventSink* sink) override { state_.sink = sink; }
  ScreenInfo screen() const override;
  void createWindow(const WindowSpec& spec) override { qt::createWindow(state_, spec); }
  void destroyWindow() override { qt::destroyWindow(state_); }
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override;
  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override {
    qt::setWindowGeometry(state_, rect);
    return std::nullopt;
  }
  void showWindow() override { qt::showWindow(state_); }
  void startTimer(std::chrono::milliseconds interval) override;
  void stopTimer() override;
  void prepareMessageBoxes(std::span<const std::uint32_t> styles) override;
  int showMessageBox(const MessageBoxRequest& request) override { return qt::showMessageBox(state_, request); }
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
  }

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

  // Wayland does not let a program place its window, so the window goes through
  // XWayland even where Qt would pick Wayland. Qt that cannot start here is a start
  // that cannot happen; it cannot be made to return, so it ends the process with the
  // status a PlatformError would have.
  state_.qt = std::make_unique<xcommon::QtSession>(
      xcommon::QtStart{.name = state_.programName,
                       .xcb = !offscreen,
                       .startStatus = StartFailedExit,
                       .displayDescriptor = state_.probe ? xcb_get_file_descriptor(state_.probe.get()) : -1});
  state_.probe.reset();
  state_.connection = state_.qt->connection();
  if (state_.connection != nullptr) {
    state_.nativeFilter = std::make_unique<NativeFilter>(state_);
    state_.qt->application().installNativeEventFilter(state_.nativeFilter.get());
  }

  State* state = &state_;
  state_.context = std::make_unique<QObject>();
  state_.signalNotifier = std::make_unique<QSocketNotifier>(state_.closeSignals.fd, QSocketNotifier::Read);
  QObject::connect(state_.signalNotifier.get(), &QSocketNotifier::activated, state_.context.get(),
                   [state] { signalReadable(*state); });
  state_.timerNotifier = std::make_unique<QSocketNotifier>(state_.timerFd, QSocketNotifier::Read);
  QObject::connect(state_.timerNotifier.get(), &QSocketNotifier::activated, state_.context.get(),
                   [state] { timerReadable(*state); });
}

QtPlatform::~QtPlatform() {
  state_.window.reset();
  for (const QPointer<FormWindow>& window : state_.doomed) delete window.data();
  state_.timerNotifier.reset();
  state_.signalNotifier.reset();
  state_.context.reset();
  if (state_.nativeFilter) state_.qt->application().removeNativeEventFilter(state_.nativeFilter.get());
  state_.qt.reset();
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

std::optional<PixelRect> QtPlatform::fitWindowRect(const PixelRect& rect) const { return xcommon::fitX11Rect(rect); }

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
  state_.openBoxes.closeAll();
  QCoreApplication::exit(0);
}

}  // namespace
}  // namespace qt

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<qt::QtPlatform>(program);
}

}  // namespace quenlow::platform
