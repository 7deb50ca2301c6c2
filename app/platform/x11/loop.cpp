// The x11 backend's loop: the descriptors it watches with their handlers, the events
// handed to theirs, and which loop has the thread (this backend's poll() until Qt is up,
// Qt's after, with the same descriptors watched).
#include <poll.h>

#include <algorithm>
#include <cerrno>

#include "platform/x11/state.hpp"
#include "platform/xcommon/signals.hpp"
#include "platform/xcommon/timer.hpp"

namespace quenlow::platform::x11 {
namespace {

// Whether an event is about our window at all: another's, or one that came after the
// window went, is nobody's.
bool ours(const State& state, xcb_window_t window) { return state.window && state.window->id == window; }

template <class Notify>
const Notify& as(const xcb_generic_event_t& event) {
  return reinterpret_cast<const Notify&>(event);
}

void handle(State& state, Event event) {
  const Display& d = state.display;
  switch (event->response_type & 0x7f) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      if (ours(state, as<xcb_button_press_event_t>(*event).event)) gateInput(state, std::move(event));
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = as<xcb_configure_notify_event_t>(*event);
      if (ours(state, e.window)) onConfigureNotify(state, e);
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = as<xcb_reparent_notify_event_t>(*event);
      if (ours(state, e.window)) state.window->reparented = e.parent != d.screen->root;
      break;
    }
    case XCB_MAP_NOTIFY: {
      if (!ours(state, as<xcb_map_notify_event_t>(*event).window)) break;
      state.window->viewable = true;
      onMapNotify(state);
      // Shown, the window is the active one, as a program's first window is on
      // Windows: window-manager keys such as Alt+F4 act on it.
      activate(state, d.lastInputTime);
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      if (ours(state, as<xcb_unmap_notify_event_t>(*event).window)) state.window->viewable = false;
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& e = as<xcb_client_message_event_t>(*event);
      if (ours(state, e.window) && e.type == d.atoms[WmProtocols] && e.format == 32 &&
          e.data.data32[0] == d.atoms[WmDeleteWindow]) {
        closeRequested(state);
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = as<xcb_property_notify_event_t>(*event);
      // On whichever window asked: the time may come after that window has gone.
      if (e.atom != d.atoms[ServerTime]) break;
      // The boxes are gone: the window has the keyboard again, as the owner of a
      // closed box has on Windows. A manager's focus fallback may pass over a
      // window without a task-bar entry, and without one nobody gives it back. The
      // unmap's own time, so that a box Qt shows later keeps the focus it asks for.
      if (state.boxes.gate.timeArrived(e.time)) activate(state, e.time);
      releaseHeld(state);
      break;
    }
    case XCB_MAPPING_NOTIFY: state.display.keyboard.symbols.clear(); break;
    default:
      if (d.keyboardEvent != 0 && (event->response_type & 0x7f) == d.keyboardEvent) {
        state.display.keyboard.symbols.clear();
      }
      break;
  }
}

void timerReadable(State& state) {
  if (!xcommon::takeExpiries(state.display.timerFd)) return;
  if (EventSink* target = sinkOf(state)) target->timerDue();
}

void signalReadable(State& state) {
  if (xcommon::takeCloseSignals(state.display.closeSignals.fd)) closeRequested(state);
}

// One turn of the backend's own loop.
void pollOnce(State& state, int timeout) {
  xcb_flush(state.display.connection);
  if (takeQueued(state)) timeout = 0;
  const Descriptors table = descriptors(state);
  std::array<pollfd, table.size()> fds{};
  std::transform(table.begin(), table.end(), fds.begin(), [](const Watched& watched) {
    return pollfd{watched.fd, POLLIN, 0};
  });
  if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
  // In the table's order, and what is queued handled after each: the connection's
  // events before a tick that came due in the same turn.
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (fds[i].revents != 0) table[i].readable(state);
    dispatchQueue(state);
  }
  afterTurn(state);
}

// Until quit(), or until Qt, started in one of these turns, takes the thread.
bool runOwn(State& state) {
  while (!state.quitting && loopOf(state).turn == &pollOnce) pollOnce(state, -1);
  return false;
}

void nothing(State& /*state*/) {}

constexpr Loop OwnLoop{&pollOnce, &runOwn, &nothing, &nothing, &nothing};

void qtTurn(State& state, int timeout) { state.boxes.library.api->processEvents(timeout); }

bool qtRun(State& state) { return state.boxes.library.api->run() != 0; }

void qtFinish(State& state) { state.boxes.library.api->finishLoop(); }

void qtCatchUp(State& state) {
  // Qt hands what it took from X to its windows in the turn after.
  qtTurn(state, 0);
  qtTurn(state, 0);
}

constexpr Loop QtsLoop{&qtTurn, &qtRun, &qtFinish, &afterTurn, &qtCatchUp};

}  // namespace

void dispatchQueue(State& state) {
  // One at a time: a handler may open a box, whose loop handles the rest.
  std::deque<Event>& queue = state.display.queue;
  while (!queue.empty()) {
    Event event = std::move(queue.front());
    queue.pop_front();
    handle(state, std::move(event));
  }
}

Descriptors descriptors(const State& state) {
  const Display& d = state.display;
  return {{{xcb_get_file_descriptor(d.connection), &readConnection},
           {d.timerFd, &timerReadable},
           {d.closeSignals.fd, &signalReadable},
           {d.settleFd, &settleReadable},
           {state.boxes.phase == Boxes::Loading ? d.loadFd : -1, &loadReadable}}};
}

const Loop& loopOf(const State& state) { return state.boxes.phase == Boxes::Started ? QtsLoop : OwnLoop; }

}  // namespace quenlow::platform::x11
