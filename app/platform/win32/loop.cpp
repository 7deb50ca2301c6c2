// The event loop, and the ways a run ends: quit(), a close, the session's end.
#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {

void runEventLoop() {
  // quit() posts WM_QUIT, also when it was called before this loop started.
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void quit(Process& process) {
  if (process.quitting) return;
  process.quitting = true;
  // A box's own loop also ends on WM_QUIT and posts it again, so the event loop below
  // it sees it too.
  PostQuitMessage(0);
  endMessageBoxes(process);
}

Answer sessionMessage(Window& window, const Message& message) {
  EventSink* const sink = window.process.sink;
  switch (message.id) {
    case WM_CLOSE:
      // The runtime ends the run and destroys the window itself.
      if (sink != nullptr) sink->closeRequested();
      return 0;
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
      // After this returns Windows may end the process at any moment.
      if (message.wParam != FALSE && sink != nullptr) sink->closeRequested();
      return 0;
    default: return std::nullopt;
  }
}

}  // namespace quenlow::platform::win32
