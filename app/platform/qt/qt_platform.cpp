// The Linux backend: Qt 6 Widgets on the xcb platform (XWayland on a Wayland
// desktop, which lets no program place its own window), or on Qt's offscreen
// platform when a test asks for it through QT_QPA_PLATFORM.
//
// Implements: the window as a frameless QWindow that Qt never paints (the X server
// paints it from the picture, see x11.hpp), kept unmapped while it has no area;
// geometry in device pixels (Qt's own scaling is switched off), applied as the
// runtime hands it over, with the echoes of our own requests told apart from moves
// and resizes from outside; the timer on a timerfd; message boxes (message_box.hpp),
// made ready offscreen when the runtime says the opening is over; mouse and key
// input with Windows'
// codes, including the presses and releases that reached the window before a box
// of ours was mapped, which Qt drops once the box blocks the window (see
// nativeEvent); closing by the window manager, Alt+F4, SIGTERM, SIGINT, SIGHUP and a
// session manager's quit. Does not implement: drawing on the offscreen platform,
// where nothing is shown; more than the primary screen (the window opens there).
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
#include <deque>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "message_box.hpp"
#include "platform/platform.hpp"
#include "x11.hpp"

namespace quenlow::platform {
namespace qt {
namespace {

// What X11 can hold: coordinates and sizes are 16-bit (Qt keeps one short of the
// signed limit for positions).
constexpr int CoordinateLimit = 32767;
// Echoes still unanswered after this long are taken as lost, and the window's
// real geometry as a change from outside. Generous: a window manager under load
// answers late, and a wrong guess would move the window under the program.
constexpr int SettleMilliseconds = 250;
constexpr std::size_t MaxPendingEchoes = 64;

std::int16_t buttonCode(Qt::MouseButton button) {
  switch (button) {
    case Qt::LeftButton: return LeftButton;
    case Qt::RightButton: return RightButton;
    case Qt::MiddleButton: return MiddleButton;
    default: break;
  }
  // The others (back, forward, extra buttons) keep Qt's order above 4; the few
  // past the fifteenth share the top code.
  const auto bit = static_cast<unsigned>(button);
  if (bit == 0) return 0;
  const int index = std::countr_zero(bit);
  return static_cast<std::int16_t>(1 << std::min(index, 14));
}

// Qt's button for X's button number, as Qt's xcb side maps it.
Qt::MouseButton qtButton(std::uint32_t button) {
  switch (button) {
    case 1: return Qt::LeftButton;
    case 2: return Qt::MiddleButton;
    case 3: return Qt::RightButton;
    case 8: return Qt::BackButton;
    case 9: return Qt::ForwardButton;
    default: break;
  }
  if (button < 10 || button > 31) return Qt::NoButton;
  return static_cast<Qt::MouseButton>(static_cast<unsigned>(Qt::ExtraButton3) << (button - 10));
}

Qt::KeyboardModifiers qtModifiers(std::uint16_t state) {
  Qt::KeyboardModifiers modifiers;
  if (state & XCB_MOD_MASK_SHIFT) modifiers |= Qt::ShiftModifier;
  if (state & XCB_MOD_MASK_CONTROL) modifiers |= Qt::ControlModifier;
  if (state & XCB_MOD_MASK_1) modifiers |= Qt::AltModifier;
  return modifiers;
}

std::int16_t buttonsCode(Qt::MouseButtons buttons) {
  std::int16_t code = 0;
  for (unsigned bit = 1; bit != 0 && bit <= static_cast<unsigned>(Qt::MaxMouseButton); bit <<= 1) {
    if (buttons.testFlag(static_cast<Qt::MouseButton>(bit))) {
      code = static_cast<std::int16_t>(code | buttonCode(static_cast<Qt::MouseButton>(bit)));
    }
  }
  return code;
}

std::int16_t shiftCode(Qt::KeyboardModifiers modifiers) {
  std::int16_t code = 0;
  if (modifiers & Qt::ShiftModifier) code |= ShiftKey;
  if (modifiers & Qt::ControlModifier) code |= ControlKey;
  if (modifiers & Qt::AltModifier) code |= AltKey;
  return code;
}

// Windows' virtual-key code for a Qt key; for a key Windows has no code for, Qt's
// own above UnmappedKeyBase, so that no key goes unreported or passes for another.
std::int32_t virtualKey(int key, Qt::KeyboardModifiers modifiers) {
  if ((modifiers & Qt::KeypadModifier) && key >= Qt::Key_0 && key <= Qt::Key_9) return 0x60 + (key - Qt::Key_0);
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9)) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  struct Pair {
    int qt;
    std::int32_t vk;
  };
  static constexpr Pair keypad[] = {{Qt::Key_Asterisk, 0x6A},
                                    {Qt::Key_Plus, 0x6B},
                                    {Qt::Key_Minus, 0x6D},
                                    {Qt::Key_Period, 0x6E},
                                    {Qt::Key_Slash, 0x6F}};
  static constexpr Pair keys[] = {
      {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09},          {Qt::Key_Backtab, 0x09},   {Qt::Key_Clear, 0x0C},
      {Qt::Key_Return, 0x0D},    {Qt::Key_Enter, 0x0D},        {Qt::Key_Shift, 0x10},     {Qt::Key_Control, 0x11},
      {Qt::Key_Alt, 0x12},       {Qt::Key_Pause, 0x13},        {Qt::Key_CapsLock, 0x14},  {Qt::Key_Escape, 0x1B},
      {Qt::Key_Space, 0x20},     {Qt::Key_PageUp, 0x21},       {Qt::Key_PageDown, 0x22},  {Qt::Key_End, 0x23},
      {Qt::Key_Home, 0x24},      {Qt::Key_Left, 0x25},         {Qt::Key_Up, 0x26},        {Qt::Key_Right, 0x27},
      {Qt::Key_Down, 0x28},      {Qt::Key_Print, 0x2C},        {Qt::Key_Insert, 0x2D},    {Qt::Key_Delete, 0x2E},
      {Qt::Key_Meta, 0x5B},      {Qt::Key_Menu, 0x5D},         {Qt::Key_NumLock, 0x90},   {Qt::Key_ScrollLock, 0x91},
      {Qt::Key_Semicolon, 0xBA}, {Qt::Key_Equal, 0xBB},        {Qt::Key_Comma, 0xBC},     {Qt::Key_Minus, 0xBD},
      {Qt::Key_Period, 0xBE},    {Qt::Key_Slash, 0xBF},        {Qt::Key_QuoteLeft, 0xC0}, {Qt::Key_BracketLeft, 0xDB},
      {Qt::Key_Backslash, 0xDC}, {Qt::Key_BracketRight, 0xDD}, {Qt::Key_Apostrophe, 0xDE}};
  if (modifiers & Qt::KeypadModifier) {
    for (const Pair& pair : keypad) {
      if (pair.qt == key) return pair.vk;
    }
  }
  for (const Pair& pair : keys) {
    if (pair.qt == key) return pair.vk;
  }
  return UnmappedKeyBase + key;
}

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's xcb side finds the connection gone and would exit() with the static
  // destructors still to run, and Xlib's side could then report it once more:
  // end here, the one way, as the Xlib side does.
  if (message.startsWith(QLatin1String("The X11 connection broke"))) displayLost();
  const QString line = qFormatLogMessage(type, context, message).simplified();
  std::cerr << program_invocation_short_name << ": " << line.toStdString() << std::endl;
}

class QtPlatform;

// Form1's native window. It forwards what happens to the backend and paints
// nothing: the X server draws it from its background pixmap.
class FormWindow final : public QWindow {
 public:
  explicit FormWindow(QtPlatform& platform) : platform_(platform) { setFlags(Qt::Window | Qt::FramelessWindowHint); }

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
  QtPlatform& platform_;
};

// Sees each X event before Qt does.
class NativeFilter final : public QAbstractNativeEventFilter {
 public:
  explicit NativeFilter(QtPlatform& platform) : platform_(platform) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

 private:
  QtPlatform& platform_;
};

class QtPlatform final : public Platform {
 public:
  explicit QtPlatform(const ProgramInfo& program);
  ~QtPlatform() override;
  QtPlatform(const QtPlatform&) = delete;
  QtPlatform& operator=(const QtPlatform&) = delete;

  void setEventSink(EventSink* sink) override { sink_ = sink; }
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

  // From FormWindow.
  void surfaceCreated();
  void nativeGeometryChanged();
  void mousePressed(const QMouseEvent& event);
  void mouseReleased(const QMouseEvent& event);
  void mouseMoved(const QMouseEvent& event);
  void keyPressed(const QKeyEvent& event);
  void keyReleased(const QKeyEvent& event);
  void closeRequested();
  // From NativeFilter: true when the event is taken from Qt.
  bool nativeEvent(const xcb_generic_event_t& event);

 private:
  struct LastPress {
    Qt::MouseButton button = Qt::NoButton;
    quint64 time = 0;
    QPointF position;
  };

  // Reports go nowhere once quit() has been called: the loop is ending.
  EventSink* sink() const { return quitting_ ? nullptr : sink_; }
  QPoint origin() const;
  MouseEvent mouseEvent(const QMouseEvent& event, std::int16_t button) const;
  void installNative();
  void applyGeometry();
  void settle();
  void reportOutside(const PixelRect& native);
  void timerReadable();
  void signalReadable();
  bool isOpenBox(xcb_window_t window) const;
  void lookUpBoxAtoms();
  void warmBoxes(const std::vector<std::uint32_t>& styles);
  int runMessageBox(const MessageBoxRequest& request);
  void reportBlocked();

  // Qt keeps references to argc and argv for the application's whole life.
  int argc_ = 1;
  char argv0_[8] = "quenlow";
  char* argv_[2] = {argv0_, nullptr};
  QtMessageHandler previousHandler_ = nullptr;
  sigset_t signals_{};
  sigset_t previousMask_{};
  int signalFd_ = -1;
  int timerFd_ = -1;
  std::unique_ptr<QApplication> app_;
  xcb_connection_t* connection_ = nullptr;  // null on the offscreen platform
  // Ours, until Qt has its own.
  std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> probe_{nullptr, &xcb_disconnect};
  // Owns the queued calls and the notifiers, so that none outlives the backend.
  std::unique_ptr<QObject> context_;
  std::unique_ptr<QSocketNotifier> signalNotifier_;
  std::unique_ptr<QSocketNotifier> timerNotifier_;
  std::unique_ptr<QTimer> settleTimer_;
  std::unique_ptr<NativeFilter> nativeFilter_;
  std::uint8_t xinputOpcode_ = 0;
  xcb_atom_t timeProperty_ = XCB_ATOM_NONE;

  EventSink* sink_ = nullptr;
  bool quitting_ = false;
  std::vector<MessageBox*> openBoxes_;
  // Calls of showMessageBox() under way: from the first moment, before the box is
  // made, until it has closed.
  int boxRequests_ = 0;
  // Whether the box of the first of them has been mapped, and the X server's time
  // just after.
  bool boxMapped_ = false;
  std::optional<std::uint32_t> boxShownAt_;
  // The window's button presses and releases taken from Qt meanwhile, oldest first,
  // each with whether it came in after the map notification.
  struct BlockedInput {
    ButtonEvent event;
    bool afterMap;
  };
  std::vector<BlockedInput> blockedInput_;
  bool boxesWarm_ = false;
  std::u16string programName_;

  // The window. `doomed_` are windows destroyed while one of their own events may
  // still be on the stack; they are deleted later.
  FormWindow* window_ = nullptr;
  std::vector<QPointer<FormWindow>> doomed_;
  std::span<const std::uint8_t> picture_;
  Rgb background_{};
  NativePicture nativePicture_;
  bool shown_ = false;
  PixelRect requested_{};
  std::optional<PixelRect> applied_;
  // Native rectangles asked for and not yet seen back, oldest first.
  std::deque<PixelRect> echoes_;
  std::optional<PixelRect> lastSeen_;
  LastPress lastPress_;
};

bool FormWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Close:
      // The window stays; the run decides what ends.
      event->ignore();
      platform_.closeRequested();
      return true;
    case QEvent::PlatformSurface:
      if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated) {
        platform_.surfaceCreated();
      }
      break;
    default: break;
  }
  return QWindow::event(event);
}

bool NativeFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  return type == "xcb_generic_event_t" && platform_.nativeEvent(*static_cast<const xcb_generic_event_t*>(message));
}

void FormWindow::moveEvent(QMoveEvent*) { platform_.nativeGeometryChanged(); }
void FormWindow::resizeEvent(QResizeEvent*) { platform_.nativeGeometryChanged(); }
void FormWindow::mousePressEvent(QMouseEvent* event) { platform_.mousePressed(*event); }
void FormWindow::mouseReleaseEvent(QMouseEvent* event) { platform_.mouseReleased(*event); }
void FormWindow::mouseMoveEvent(QMouseEvent* event) { platform_.mouseMoved(*event); }
void FormWindow::keyPressEvent(QKeyEvent* event) { platform_.keyPressed(*event); }
void FormWindow::keyReleaseEvent(QKeyEvent* event) { platform_.keyReleased(*event); }

QtPlatform::QtPlatform(const ProgramInfo& program) : programName_(program.name) {
  if (QCoreApplication::instance() != nullptr) {
    throw PlatformError("a Qt application is already running in this process");
  }
  const bool offscreen = qgetenv("QT_QPA_PLATFORM") == "offscreen";
  if (!offscreen) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
      throw PlatformError(std::getenv("WAYLAND_DISPLAY") != nullptr
                              ? "cannot open the X display: DISPLAY is not set (a Wayland desktop needs XWayland)"
                              : "cannot open the X display: DISPLAY is not set");
    }
    // Qt aborts the process when it cannot connect; a connection of our own asks
    // first, so that the user gets one line and an exit status instead. It stays
    // open until Qt has connected: a server left without clients resets, and
    // refuses connections while it does.
    probe_.reset(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(probe_.get()) != 0) {
      throw PlatformError(std::string("cannot open the X display \"") + display + "\" named by DISPLAY");
    }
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
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGTERM);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals_, &previousMask_);
  signalFd_ = signalfd(-1, &signals_, SFD_NONBLOCK | SFD_CLOEXEC);
  timerFd_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (signalFd_ < 0 || timerFd_ < 0) {
    if (signalFd_ >= 0) close(signalFd_);
    if (timerFd_ >= 0) close(timerFd_);
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    throw PlatformError("cannot create the timer and signal descriptors");
  }

  // Qt's own messages (its lost-connection notice among them) are one line each,
  // named after the program like every other line it writes.
  previousHandler_ = qInstallMessageHandler(&writeQtMessage);
  QCoreApplication::setApplicationName(
      QString::fromUtf16(programName_.data(), static_cast<qsizetype>(programName_.size())));
  app_ = std::make_unique<QApplication>(argc_, argv_);
  probe_.reset();
  // The window is unmapped while it has no area and boxes come and go; neither
  // ends the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (auto* x11 = app_->nativeInterface<QNativeInterface::QX11Application>()) {
    connection_ = x11->connection();
    handleDisplayLoss(x11->display());
    nativeFilter_ = std::make_unique<NativeFilter>(*this);
    app_->installNativeEventFilter(nativeFilter_.get());
  }

  context_ = std::make_unique<QObject>();
  signalNotifier_ = std::make_unique<QSocketNotifier>(signalFd_, QSocketNotifier::Read);
  QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { signalReadable(); });
  timerNotifier_ = std::make_unique<QSocketNotifier>(timerFd_, QSocketNotifier::Read);
  QObject::connect(timerNotifier_.get(), &QSocketNotifier::activated, context_.get(), [this] { timerReadable(); });
  settleTimer_ = std::make_unique<QTimer>();
  settleTimer_->setSingleShot(true);
  settleTimer_->setInterval(SettleMilliseconds);
  QObject::connect(settleTimer_.get(), &QTimer::timeout, context_.get(), [this] { settle(); });
}

QtPlatform::~QtPlatform() {
  nativePicture_.release();
  delete window_;
  for (const QPointer<FormWindow>& window : doomed_) delete window.data();
  settleTimer_.reset();
  timerNotifier_.reset();
  signalNotifier_.reset();
  context_.reset();
  if (nativeFilter_) app_->removeNativeEventFilter(nativeFilter_.get());
  app_.reset();
  qInstallMessageHandler(previousHandler_);
  close(timerFd_);
  close(signalFd_);
  pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

QPoint QtPlatform::origin() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->geometry().topLeft() : QPoint();
}

ScreenInfo QtPlatform::screen() const {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return ScreenInfo{0, 0, 96.0};
  const QRect geometry = screen->geometry();
  return ScreenInfo{geometry.width(), geometry.height(), screen->logicalDotsPerInch()};
}

void QtPlatform::createWindow(const WindowSpec& spec) {
  if (window_ != nullptr) destroyWindow();
  picture_ = spec.picture;
  background_ = spec.background;
  shown_ = false;
  requested_ = {};
  applied_.reset();
  echoes_.clear();
  lastSeen_.reset();
  lastPress_ = {};

  auto window = std::make_unique<FormWindow>(*this);
  window->setTitle(QString::fromUtf16(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
  window_ = window.get();
  try {
    // Makes the native window now, which runs surfaceCreated().
    window->create();
    installNative();
  } catch (...) {
    window_ = nullptr;
    throw;
  }
  // window_ owns it from here on; destroyWindow() deletes it.
  static_cast<void>(window.release());
}

void QtPlatform::installNative() {
  if (connection_ == nullptr || window_ == nullptr || window_->handle() == nullptr) return;
  nativePicture_.install(connection_, static_cast<xcb_window_t>(window_->winId()), picture_, background_,
                         std::max(requested_.width, 0), std::max(requested_.height, 0));
}

void QtPlatform::surfaceCreated() {
  // The first native window is set up by createWindow(); this is for one that Qt
  // makes anew later (it does so on a move to a screen of another depth).
  if (!nativePicture_.installed()) return;
  try {
    installNative();
  } catch (const PlatformError& error) {
    std::cerr << program_invocation_short_name << ": " << error.what() << std::endl;
  }
}

void QtPlatform::destroyWindow() {
  if (window_ == nullptr) return;
  settleTimer_->stop();
  window_->setVisible(false);
  nativePicture_.release();
  // This may run inside one of the window's own events (a close from the window
  // manager): it is deleted once that event is over.
  doomed_.emplace_back(window_);
  window_->deleteLater();
  window_ = nullptr;
  shown_ = false;
  echoes_.clear();
}

std::optional<PixelRect> QtPlatform::fitWindowRect(const PixelRect& rect) const {
  const PixelRect held{std::clamp(rect.left, -CoordinateLimit, CoordinateLimit),
                       std::clamp(rect.top, -CoordinateLimit, CoordinateLimit),
                       std::clamp(rect.width, 0, CoordinateLimit), std::clamp(rect.height, 0, CoordinateLimit)};
  if (held == rect) return std::nullopt;
  return held;
}

std::optional<PixelRect> QtPlatform::setWindowGeometry(const PixelRect& rect) {
  requested_ = rect;
  applyGeometry();
  return std::nullopt;
}

void QtPlatform::showWindow() {
  shown_ = true;
  applyGeometry();
}

void QtPlatform::applyGeometry() {
  if (window_ == nullptr) return;
  const bool hasArea = requested_.width > 0 && requested_.height > 0;
  if (hasArea && applied_ != requested_) {
    // The background must cover the new size before the X server exposes it.
    nativePicture_.cover(requested_.width, requested_.height);
    const QPoint at = origin() + QPoint(requested_.left, requested_.top);
    const PixelRect native{at.x(), at.y(), requested_.width, requested_.height};
    echoes_.push_back(native);
    if (echoes_.size() > MaxPendingEchoes) echoes_.pop_front();
    window_->setGeometry(QRect(native.left, native.top, native.width, native.height));
    applied_ = requested_;
  }
  // X11 cannot show a window without area: it stays unmapped until it has one.
  const bool mapped = shown_ && hasArea;
  if (mapped && !window_->isVisible()) {
    if (connection_ != nullptr) setSkipTaskbar(connection_, static_cast<xcb_window_t>(window_->winId()));
    window_->setVisible(true);
    // Shown, the window is the active one, as a program's first window is on
    // Windows: window-manager keys such as Alt+F4 act on it.
    window_->requestActivate();
  } else if (!mapped && window_->isVisible()) {
    window_->setVisible(false);
  }
}

void QtPlatform::nativeGeometryChanged() {
  if (window_ == nullptr) return;
  const QRect geometry = window_->geometry();
  const PixelRect native{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
  if (lastSeen_ == native) return;
  lastSeen_ = native;
  const auto echo = std::find(echoes_.begin(), echoes_.end(), native);
  if (echo != echoes_.end()) {
    // Our own request come back; any older ones were overtaken by it.
    echoes_.erase(echoes_.begin(), echo + 1);
    settleTimer_->stop();
    return;
  }
  // Nobody but us moves a withdrawn window.
  if (!window_->isVisible()) return;
  if (echoes_.empty()) {
    reportOutside(native);
  } else {
    // Possibly a window manager's step towards a request still on its way: wait
    // until the requests have had time to come back.
    settleTimer_->start();
  }
}

void QtPlatform::settle() {
  echoes_.clear();
  if (window_ == nullptr || !window_->isVisible()) return;
  const QRect geometry = window_->geometry();
  const QPoint at = origin() + QPoint(requested_.left, requested_.top);
  const PixelRect native{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
  if (native != PixelRect{at.x(), at.y(), requested_.width, requested_.height}) reportOutside(native);
}

void QtPlatform::reportOutside(const PixelRect& native) {
  const QPoint at = origin();
  const PixelRect rect{native.left - at.x(), native.top - at.y(), native.width, native.height};
  // What the window now holds is what the next request starts from.
  requested_ = rect;
  applied_ = rect;
  if (EventSink* target = sink()) target->geometryChanged(rect);
}

MouseEvent QtPlatform::mouseEvent(const QMouseEvent& event, std::int16_t button) const {
  const QPointF at = event.position();
  return MouseEvent{button, shiftCode(event.modifiers()), static_cast<int>(std::floor(at.x())),
                    static_cast<int>(std::floor(at.y()))};
}

void QtPlatform::mousePressed(const QMouseEvent& event) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPointF at = event.globalPosition();
  const int distance = hints->mouseDoubleClickDistance();
  // As on Windows: the second press of one button, soon enough and near enough,
  // is a double click, and the press after that starts over.
  const bool second = lastPress_.button == event.button() &&
                      event.timestamp() - lastPress_.time < static_cast<quint64>(hints->mouseDoubleClickInterval()) &&
                      std::abs(at.x() - lastPress_.position.x()) <= distance &&
                      std::abs(at.y() - lastPress_.position.y()) <= distance;
  lastPress_ = second ? LastPress{} : LastPress{event.button(), event.timestamp(), at};
  EventSink* target = sink();
  if (target == nullptr) return;
  const MouseEvent reported = mouseEvent(event, buttonCode(event.button()));
  if (second) {
    target->mouseDoubleClicked(reported);
  } else {
    target->mousePressed(reported);
  }
}

void QtPlatform::mouseReleased(const QMouseEvent& event) {
  if (EventSink* target = sink()) target->mouseReleased(mouseEvent(event, buttonCode(event.button())));
}

void QtPlatform::mouseMoved(const QMouseEvent& event) {
  if (EventSink* target = sink()) target->mouseMoved(mouseEvent(event, buttonsCode(event.buttons())));
}

void QtPlatform::keyPressed(const QKeyEvent& event) {
  EventSink* target = sink();
  if (target == nullptr) return;
  const std::int16_t shift = shiftCode(event.modifiers());
  target->keyEvent(KeyEvent{KeyAction::Down, virtualKey(event.key(), event.modifiers()), shift});
  for (const QChar character : event.text()) {
    if (sink() == nullptr) return;
    target->keyEvent(KeyEvent{KeyAction::Press, character.unicode(), shift});
  }
  // Without a window manager nobody else turns Alt+F4 into a close.
  if (event.key() == Qt::Key_F4 && (event.modifiers() & ~Qt::KeypadModifier) == Qt::AltModifier) closeRequested();
}

void QtPlatform::keyReleased(const QKeyEvent& event) {
  // Windows repeats only the key-down of a held key.
  if (event.isAutoRepeat()) return;
  if (EventSink* target = sink()) {
    target->keyEvent(KeyEvent{KeyAction::Up, virtualKey(event.key(), event.modifiers()), shiftCode(event.modifiers())});
  }
}

void QtPlatform::closeRequested() {
  if (EventSink* target = sink()) target->closeRequested();
}

bool QtPlatform::isOpenBox(xcb_window_t window) const {
  return std::any_of(openBoxes_.begin(), openBoxes_.end(),
                     [window](const MessageBox* box) { return static_cast<xcb_window_t>(box->winId()) == window; });
}

bool QtPlatform::nativeEvent(const xcb_generic_event_t& event) {
  // Qt drops the input of a window that a modal box blocks, from the moment the box
  // is shown. What the user did before the box appeared is still theirs to have
  // handled, in order; on the window beside a box that shows, it does nothing, as
  // on a disabled owner on Windows. Which is which is told by the X server's time
  // of each press, not by when it arrives: a window manager's click-to-focus grab
  // holds the pointer's events back until it lets each press through.
  if (boxRequests_ == 0 || connection_ == nullptr) return false;
  switch (event.response_type & 0x7f) {
    case XCB_MAP_NOTIFY: {
      const xcb_window_t window = reinterpret_cast<const xcb_map_notify_event_t&>(event).window;
      if (!boxMapped_ && isOpenBox(window)) {
        boxMapped_ = true;
        // The map notification has no time; a property change made now comes back
        // with the server's.
        requestServerTime(connection_, window, timeProperty_);
      }
      return false;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(event);
      if (e.atom == timeProperty_ && !boxShownAt_ && isOpenBox(e.window)) boxShownAt_ = e.time;
      return false;
    }
    default: break;
  }
  if (window_ == nullptr) return false;
  const std::optional<ButtonEvent> button = decodeButtonEvent(event, xinputOpcode_);
  if (!button || button->window != static_cast<xcb_window_t>(window_->winId())) return false;
  blockedInput_.push_back(BlockedInput{*button, boxMapped_});
  return true;
}

void QtPlatform::reportBlocked() {
  const std::vector<BlockedInput> events = std::move(blockedInput_);
  blockedInput_.clear();
  for (const auto& [event, afterMap] : events) {
    if (window_ == nullptr || sink() == nullptr) return;
    // Without the box's time (it closed before the server's answer came) the order
    // of arrival has to do.
    const bool before = boxShownAt_ ? static_cast<std::int32_t>(event.time - *boxShownAt_) < 0 : !afterMap;
    const Qt::MouseButton button = qtButton(event.button);
    if (!before || button == Qt::NoButton) continue;
    QMouseEvent mouse(event.press ? QEvent::MouseButtonPress : QEvent::MouseButtonRelease, QPointF(event.x, event.y),
                      QPointF(event.rootX, event.rootY), button, event.press ? button : Qt::NoButton,
                      qtModifiers(event.state));
    mouse.setTimestamp(event.time);
    if (event.press) {
      mousePressed(mouse);
    } else {
      mouseReleased(mouse);
    }
  }
}

void QtPlatform::startTimer(std::chrono::milliseconds interval) {
  const auto count = std::max<std::chrono::milliseconds::rep>(interval.count(), 1);
  const timespec period{static_cast<time_t>(count / 1000), static_cast<long>(count % 1000) * 1000000L};
  // Each expiry is the previous one plus the period on the monotonic clock; the
  // kernel counts the ones we were late for, and they make one tick.
  const itimerspec spec{period, period};
  timerfd_settime(timerFd_, 0, &spec, nullptr);
}

void QtPlatform::stopTimer() {
  const itimerspec off{};
  timerfd_settime(timerFd_, 0, &off, nullptr);
  // A tick already due is cancelled with the timer.
  std::uint64_t expiries = 0;
  [[maybe_unused]] const ssize_t ignored = read(timerFd_, &expiries, sizeof expiries);
}

void QtPlatform::prepareMessageBoxes(std::span<const std::uint32_t> styles) {
  // After the turn of the loop under way, so that the tick that ended the opening
  // reaches the screen first.
  QTimer::singleShot(0, context_.get(),
                     [this, wanted = std::vector<std::uint32_t>(styles.begin(), styles.end())] { warmBoxes(wanted); });
}

void QtPlatform::timerReadable() {
  std::uint64_t expiries = 0;
  if (read(timerFd_, &expiries, sizeof expiries) != static_cast<ssize_t>(sizeof expiries) || expiries == 0) return;
  if (EventSink* target = sink()) target->timerDue();
}

void QtPlatform::signalReadable() {
  signalfd_siginfo info{};
  bool any = false;
  while (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  if (any) closeRequested();
}

void QtPlatform::lookUpBoxAtoms() {
  if (connection_ != nullptr && timeProperty_ == XCB_ATOM_NONE) {
    xinputOpcode_ = xinputOpcode(connection_);
    timeProperty_ = internAtom(connection_, "_QUENLOW_BOX_SHOWN");
  }
}

void QtPlatform::warmBoxes(const std::vector<std::uint32_t>& styles) {
  if (boxesWarm_ || quitting_ || boxRequests_ > 0) return;
  boxesWarm_ = true;
  lookUpBoxAtoms();
  // The first box would load the style, the font database and the icons, and
  // shape and draw its text, while the user waits for it. A box drawn offscreen
  // now, once for each icon the program asks with, leaves all of that in Qt's
  // caches. Nothing is shown.
  for (const std::uint32_t flags : styles) {
    const std::unique_ptr<MessageBox> box =
        MessageBox::make(MessageBoxRequest{programName_, flags, programName_}, nullptr, std::nullopt);
    box->adjustSize();
    static_cast<void>(box->grab());
  }
}

int QtPlatform::showMessageBox(const MessageBoxRequest& request) {
  if (quitting_) return 0;
  lookUpBoxAtoms();
  // From here on nativeEvent() takes the window's presses and releases from Qt.
  // They come after whatever Qt had already taken in, and those made before the box
  // was mapped go to the runtime once it has closed, while the handler that asked
  // for it is still on the stack: the runtime keeps them until it has returned.
  if (boxRequests_++ == 0) {
    boxMapped_ = false;
    boxShownAt_.reset();
  }
  const int answer = runMessageBox(request);
  if (--boxRequests_ == 0) reportBlocked();
  return answer;
}

int QtPlatform::runMessageBox(const MessageBoxRequest& request) {
  if (connection_ != nullptr) {
    // Input that Qt has taken in but not yet delivered would be dropped once the box
    // blocks the window: delivered now, in one turn of the event loop.
    QCoreApplication::processEvents();
    if (quitting_) return 0;
  }
  std::optional<QPoint> centre;
  if (window_ != nullptr) {
    centre = origin() + QPoint(requested_.left + requested_.width / 2, requested_.top + requested_.height / 2);
  }
  const std::unique_ptr<MessageBox> box = MessageBox::make(request, window_, centre);
  if (!box) return 0;
  openBoxes_.push_back(box.get());
  box->exec();
  openBoxes_.erase(std::find(openBoxes_.begin(), openBoxes_.end(), box.get()));
  return box->answer();
}

void QtPlatform::runEventLoop() {
  while (!quitting_) {
    QApplication::exec();
    // Ended by someone else (a session manager's quit at logout): that is a close.
    if (!quitting_) closeRequested();
  }
  quitting_ = false;
}

void QtPlatform::quit() {
  quitting_ = true;
  for (MessageBox* box : openBoxes_) box->done(0);
  QCoreApplication::exit(0);
}

}  // namespace
}  // namespace qt

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<qt::QtPlatform>(program);
}

}  // namespace quenlow::platform
