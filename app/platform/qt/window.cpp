// The Qt backend's window: a frameless QWindow that Qt never paints, the X server
// painting it from the picture (../xcommon/xcb.hpp), unmapped while it has no area;
// geometry in device pixels, applied as the runtime hands it over, with the echoes of
// our own requests told apart from moves and resizes from outside
// (timed_echoes.hpp).
#include <errno.h>

#include <QPlatformSurfaceEvent>
#include <QRect>
#include <algorithm>
#include <iostream>
#include <memory>

#include "platform/qt/state.hpp"

namespace quenlow::platform::qt {
namespace {

void installNative(State& state) {
  if (state.connection == nullptr || !state.window || state.window->form->handle() == nullptr) return;
  Window& w = *state.window;
  w.nativePicture.install(state.connection, static_cast<xcb_window_t>(w.form->winId()), w.picture, w.background,
                          std::max(w.requested.width, 0), std::max(w.requested.height, 0));
}

void surfaceCreated(State& state) {
  // The first native window is set up by createWindow(); this is for one that Qt
  // makes anew later (it does so on a move to a screen of another depth).
  if (!state.window || !state.window->nativePicture.installed()) return;
  try {
    installNative(state);
  } catch (const PlatformError& error) {
    std::cerr << program_invocation_short_name << ": " << error.what() << std::endl;
  }
}

void reportOutside(State& state, const PixelRect& rect) {
  xcommon::reportOutside(rect, state.window->requested, state.window->applied, sinkOf(state));
}

PixelRect nativeGeometry(const QWindow& window) {
  const QRect geometry = window.geometry();
  return PixelRect{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
}

void nativeGeometryChanged(State& state) {
  if (!state.window) return;
  Window& w = *state.window;
  const PixelRect native = nativeGeometry(*w.form);
  if (w.echoes.seen(native, w.form->isVisible())) reportOutside(state, native);
}

void applyGeometry(State& state) {
  if (!state.window) return;
  const PixelRect& requested = state.window->requested;
  const bool hasArea = requested.width > 0 && requested.height > 0;
  if (hasArea && state.window->applied != requested) {
    // The background must cover the new size before the X server exposes it.
    state.window->nativePicture.cover(requested.width, requested.height);
    state.window->echoes.expect(requested);
    state.window->form->setGeometry(QRect(requested.left, requested.top, requested.width, requested.height));
    state.window->applied = requested;
  }
  // X11 cannot show a window without area: it stays unmapped until it has one.
  const bool mapped = state.window->shown && hasArea;
  FormWindow& form = *state.window->form;
  if (mapped && !form.isVisible()) {
    if (state.connection != nullptr) xcommon::setSkipTaskbar(state.connection, static_cast<xcb_window_t>(form.winId()));
    form.setVisible(true);
    // Shown, the window is the active one, as a program's first window is on
    // Windows: window-manager keys such as Alt+F4 act on it.
    form.requestActivate();
  } else if (!mapped && form.isVisible()) {
    form.setVisible(false);
  }
}

}  // namespace

Window::Window(State& state, const WindowSpec& spec)
    : form(std::make_unique<FormWindow>(state)), picture(spec.picture), background(spec.background),
      echoes([&state] { settle(state); }) {}

void setWindowGeometry(State& state, const PixelRect& rect) {
  // Before any window there is nothing to hold it: a new window starts from none.
  if (state.window) state.window->requested = rect;
  applyGeometry(state);
}

void showWindow(State& state) {
  if (state.window) state.window->shown = true;
  applyGeometry(state);
}

void settle(State& state) {
  if (!state.window || !state.window->form->isVisible()) return;
  const PixelRect native = nativeGeometry(*state.window->form);
  if (native != state.window->requested) reportOutside(state, native);
}

void createWindow(State& state, const WindowSpec& spec) {
  if (state.window) destroyWindow(state);
  // Room for it among the doomed now, since destroyWindow() must not throw.
  state.doomed.reserve(state.doomed.size() + 1);
  auto window = std::make_unique<Window>(state, spec);
  window->form->setTitle(QString::fromUtf16(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
  state.window = std::move(window);
  try {
    // Makes the native window now, which runs surfaceCreated().
    state.window->form->create();
    installNative(state);
  } catch (...) {
    state.window.reset();
    throw;
  }
}

void destroyWindow(State& state) {
  if (!state.window) return;
  // This may run inside one of the native window's own events (a close from the
  // window manager): it is deleted once that event is over, the rest of the window's
  // state now.
  FormWindow* form = state.window->form.release();
  form->setVisible(false);
  state.doomed.emplace_back(form);
  form->deleteLater();
  state.window.reset();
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

}  // namespace quenlow::platform::qt
