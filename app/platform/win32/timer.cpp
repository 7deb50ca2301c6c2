// The periodic timer: SetTimer for the wake-ups, the performance counter for the pace.
// windows.h first: mmsystem.h needs its types.
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on

#include <algorithm>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

constexpr UINT_PTR TimerId = 1;

LONGLONG counterNow() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

LONGLONG counterFrequency() {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return frequency.QuadPart;
}

void raisePeriod(Timer& timer) {
  if (!timer.periodRaised) timer.periodRaised = timeBeginPeriod(1) == TIMERR_NOERROR;
}

}  // namespace

void startTimer(Process& process, std::chrono::milliseconds interval) {
  Timer& timer = process.timer;
  const auto milliseconds = std::max<std::chrono::milliseconds::rep>(1, interval.count());
  timer.intervalMs = static_cast<UINT>(std::min<std::chrono::milliseconds::rep>(milliseconds, USER_TIMER_MAXIMUM));
  timer.interval = std::max<LONGLONG>(1, counterFrequency() * timer.intervalMs / 1000);
  timer.deadline = counterNow() + timer.interval;
  timer.running = true;
  // Windows' default clock of about 15.6 ms would stretch every 10 ms tick; the finer
  // one costs power, so it is held only while the timer runs.
  raisePeriod(timer);
  armTimer(process);
}

void stopTimer(Process& process) {
  if (const HWND window = process.windowHandle()) disarmTimer(window);
  process.timer.running = false;
  releasePeriod(process.timer);
}

void armTimer(Process& process) {
  const HWND window = process.windowHandle();
  if (process.timer.running && window != nullptr) {
    SetTimer(window, TimerId, std::max<UINT>(USER_TIMER_MINIMUM, process.timer.intervalMs), nullptr);
  }
}

void disarmTimer(HWND window) { KillTimer(window, TimerId); }

void releasePeriod(Timer& timer) {
  if (timer.periodRaised) timeEndPeriod(1);
  timer.periodRaised = false;
}

Answer timerMessage(Window& window, const Message& message) {
  Timer& timer = window.process.timer;
  if (message.wParam != TimerId || !timer.running) return 0;
  const LONGLONG now = counterNow();
  // Windows rounds timer periods to its clock, so a WM_TIMER can come a little early;
  // within a quarter of the interval it counts as the one due.
  if (now < timer.deadline - timer.interval / 4) return 0;
  timer.deadline += timer.interval;
  if (timer.deadline <= now) {
    // Late by a whole interval or more: the missed ticks are dropped, not made up,
    // and the deadlines stay on their grid.
    timer.deadline += ((now - timer.deadline) / timer.interval + 1) * timer.interval;
  }
  if (window.process.sink != nullptr) window.process.sink->timerDue();
  return 0;
}

}  // namespace quenlow::platform::win32
