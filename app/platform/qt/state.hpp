// The Qt backend's state, and each of its jobs as the others call it: the window
// (window.cpp), its input (input.cpp), the boxes (message_boxes.cpp); the start, the
// loop, the timer and the signals are the backend's class's (qt_platform.cpp).
#pragma once

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/qt/held_input.hpp"
#include "platform/qt/timed_echoes.hpp"
#include "platform/xcommon/double_click.hpp"
#include "platform/xcommon/open_boxes.hpp"
#include "platform/xcommon/qt_session.hpp"
#include "platform/xcommon/signals.hpp"
#include "platform/xcommon/xcb.hpp"

namespace quenlow::platform::qt {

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

// One window's, from createWindow until destroyWindow: a new window starts afresh.
struct Window {
  Window(State& state, const WindowSpec& spec);

  // First, so that it goes last, after the picture it shows. destroyWindow() hands it
  // over to the doomed ones.
  std::unique_ptr<FormWindow> form;
  std::span<const std::uint8_t> picture;
  Rgb background{};
  xcommon::NativePicture nativePicture;
  bool shown = false;
  PixelRect requested{};
  std::optional<PixelRect> applied;
  TimedEchoes echoes;
  xcommon::DoubleClickJudge doubleClick;
};

struct State {
  xcommon::CloseSignals closeSignals;
  int timerFd = -1;
  std::unique_ptr<xcommon::QtSession> qt;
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
  xcommon::OpenBoxes openBoxes;
  HeldInput heldInput;
  bool boxesWarm = false;
  std::u16string programName;

  std::unique_ptr<Window> window;
  // Native windows destroyed while one of their own events may still be on the
  // stack; Qt deletes them later.
  std::vector<QPointer<FormWindow>> doomed;
};

// Reports go nowhere once quit() has been called: the loop is ending.
inline EventSink* sinkOf(const State& state) { return state.quitting ? nullptr : state.sink; }

inline void closeRequested(State& state) {
  if (EventSink* target = sinkOf(state)) target->closeRequested();
}

// The window (window.cpp).
void createWindow(State& state, const WindowSpec& spec);
void destroyWindow(State& state);
// Applied at once, as X11 takes it: unmapped while it has no area.
void setWindowGeometry(State& state, const PixelRect& rect);
void showWindow(State& state);
// The echoes were given up on: whatever the window holds now, if not what was asked
// for last, came from outside.
void settle(State& state);

// Its input (input.cpp). Hands back one press or release the window had while a box
// was asked for: false when nothing more is wanted.
bool deliverHeld(State& state, const QMouseEvent& event);

// The boxes (message_boxes.cpp), made ready after the opening and shown with the
// window's input held around them.
void warmBoxes(State& state, const std::vector<std::uint32_t>& styles);
int showMessageBox(State& state, const MessageBoxRequest& request);

}  // namespace quenlow::platform::qt
