// The Qt backend's boxes (../xcommon/open_boxes.hpp): made ready offscreen when the
// runtime says the opening is over, centred on the window (on the screen before
// there is one), with the window's presses and releases held around them
// (held_input.hpp).
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPoint>
#include <QScreen>

#include "platform/qt/state.hpp"

namespace quenlow::platform::qt {
namespace {

int runMessageBox(State& state, const MessageBoxRequest& request) {
  if (state.connection != nullptr) {
    // Input that Qt has taken in but not yet delivered would be dropped once the box
    // blocks the window: delivered now, in one turn of the event loop.
    QCoreApplication::processEvents();
    if (state.quitting) return 0;
  }
  std::optional<QPoint> centre;
  if (state.window) {
    const PixelRect& requested = state.window->requested;
    centre = QPoint(requested.left + requested.width / 2, requested.top + requested.height / 2);
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    // Before any window, on the screen's centre: Qt's own placement allows for a frame it guesses.
    centre = screen->geometry().topLeft() + QPoint(screen->geometry().width() / 2, screen->geometry().height() / 2);
  }
  HeldInput& held = state.heldInput;
  return state.openBoxes.run(
      request, state.window ? state.window->form.get() : nullptr, centre,
      [&held](WId window) { held.boxShowing(static_cast<xcb_window_t>(window)); },
      [&held, &state] { held.boxHidden([&state](const QMouseEvent& e) { return deliverHeld(state, e); }); });
}

}  // namespace

void warmBoxes(State& state, const std::vector<std::uint32_t>& styles) {
  if (state.boxesWarm || state.quitting || state.heldInput.boxUnderWay()) return;
  state.boxesWarm = true;
  state.heldInput.prepare(state.connection);
  xcommon::warmUpBoxes(state.programName, styles);
}

int showMessageBox(State& state, const MessageBoxRequest& request) {
  if (state.quitting) return 0;
  state.heldInput.prepare(state.connection);
  // From here on the native filter takes the window's presses and releases from
  // Qt. They come after whatever Qt had already taken in, and those made before the
  // box was mapped go to the runtime once it is gone from the screen, while the handler that
  // asked for it is still on the stack: the runtime keeps them until it has
  // returned.
  state.heldInput.boxAsked();
  const int answer = runMessageBox(state, request);
  state.heldInput.boxClosed([&state](const QMouseEvent& event) { return deliverHeld(state, event); });
  return answer;
}

}  // namespace quenlow::platform::qt
