// The Qt backend's input: mouse and keys with Windows' codes (input_codes.hpp), the
// second press of a double click told apart as Windows tells it, and Alt+F4 as a close
// where no window manager makes one; the presses and releases that reached the window
// before a box of ours was mapped, which Qt drops once the box blocks the window, come
// back through held_input.hpp.
#include <QGuiApplication>
#include <QPointF>
#include <QStyleHints>
#include <cmath>

#include "platform/qt/input_codes.hpp"
#include "platform/qt/state.hpp"

namespace quenlow::platform::qt {
namespace {

MouseEvent mouseEvent(const QMouseEvent& event, std::int16_t button) {
  const QPointF at = event.position();
  return MouseEvent{button, shiftCode(event.modifiers()), static_cast<int>(std::floor(at.x())),
                    static_cast<int>(std::floor(at.y()))};
}

void mousePressed(State& state, const QMouseEvent& event) {
  const QStyleHints* hints = QGuiApplication::styleHints();
  const QPointF at = event.globalPosition();
  // A press the native window had after it was destroyed is no window's to judge.
  bool second = false;
  if (state.window) {
    second =
        state.window->doubleClick.press(event.button(), static_cast<std::uint32_t>(event.timestamp()), at.x(), at.y(),
                                        {static_cast<std::uint32_t>(hints->mouseDoubleClickInterval()),
                                         static_cast<double>(hints->mouseDoubleClickDistance())});
  }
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

}  // namespace

bool deliverHeld(State& state, const QMouseEvent& event) {
  if (!state.window || sinkOf(state) == nullptr) return false;
  if (event.type() == QEvent::MouseButtonPress) {
    mousePressed(state, event);
  } else {
    mouseReleased(state, event);
  }
  return true;
}

void FormWindow::mousePressEvent(QMouseEvent* event) { mousePressed(state_, *event); }
void FormWindow::mouseReleaseEvent(QMouseEvent* event) { mouseReleased(state_, *event); }
void FormWindow::mouseMoveEvent(QMouseEvent* event) { mouseMoved(state_, *event); }
void FormWindow::keyPressEvent(QKeyEvent* event) { keyPressed(state_, *event); }
void FormWindow::keyReleaseEvent(QKeyEvent* event) { keyReleased(state_, *event); }

bool NativeFilter::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
  if (type != "xcb_generic_event_t") return false;
  return state_.heldInput.take(*static_cast<const xcb_generic_event_t*>(message),
                               state_.window ? state_.window->form.get() : nullptr,
                               [this](xcb_window_t window) { return state_.openBoxes.contains(window); });
}

}  // namespace quenlow::platform::qt
