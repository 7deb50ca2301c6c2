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

#include "state.hpp"

namespace quenlow::platform::qt {
namespace {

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
    if (state.connection != nullptr) {
      xcommon::setSkipTaskbar(state.connection, static_cast<xcb_window_t>(state.window->winId()));
    }
    state.window->setVisible(true);
    // Shown, the window is the active one, as a program's first window is on
    // Windows: window-manager keys such as Alt+F4 act on it.
    state.window->requestActivate();
  } else if (!mapped && state.window->isVisible()) {
    state.window->setVisible(false);
  }
}

}  // namespace

void setWindowGeometry(State& state, const PixelRect& rect) {
  state.requested = rect;
  applyGeometry(state);
}

void showWindow(State& state) {
  state.shown = true;
  applyGeometry(state);
}

void settle(State& state) {
  if (state.window == nullptr || !state.window->isVisible()) return;
  const PixelRect native = nativeGeometry(*state.window);
  if (native != state.requested) reportOutside(state, native);
}

void createWindow(State& state, const WindowSpec& spec) {
  if (state.window != nullptr) destroyWindow(state);
  state.picture = spec.picture;
  state.background = spec.background;
  state.shown = false;
  state.requested = {};
  state.applied.reset();
  state.echoes->reset();
  state.doubleClick.forget();

  // Room for it among the doomed now, since destroyWindow() must not throw.
  state.doomed.reserve(state.doomed.size() + 1);
  auto window = std::make_unique<FormWindow>(state);
  window->setTitle(QString::fromUtf16(spec.title.data(), static_cast<qsizetype>(spec.title.size())));
  state.window = window.get();
  try {
    // Makes the native window now, which runs surfaceCreated().
    window->create();
    installNative(state);
  } catch (...) {
    state.window = nullptr;
    throw;
  }
  // state.window owns it from here on; destroyWindow() deletes it.
  static_cast<void>(window.release());
}

void destroyWindow(State& state) {
  if (state.window == nullptr) return;
  state.echoes->reset();
  state.window->setVisible(false);
  state.nativePicture.release();
  // This may run inside one of the window's own events (a close from the window
  // manager): it is deleted once that event is over.
  state.doomed.emplace_back(state.window);
  state.window->deleteLater();
  state.window = nullptr;
  state.shown = false;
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
