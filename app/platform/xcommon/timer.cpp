// The timerfd timer; see timer.hpp.
#include "platform/xcommon/timer.hpp"

#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace quenlow::platform::xcommon {

// Arms, disarms and reads a timerfd; the descriptor should be non-blocking, since a read with no
// expiry pending would otherwise wait.
void startPeriodic(int timerFd, std::chrono::milliseconds interval) {
  // At least 1 ms, because a zero first expiry would disarm the timer. 1500 ms splits into 1 s and
  // 500000000 ns.
  const auto count = std::max<std::chrono::milliseconds::rep>(interval.count(), 1);
  const timespec period{static_cast<time_t>(count / 1000), static_cast<long>(count % 1000) * 1000000L};
  const itimerspec spec{period, period};
  timerfd_settime(timerFd, 0, &spec, nullptr);
}

void stopPeriodic(int timerFd) {
  const itimerspec off{};
  timerfd_settime(timerFd, 0, &off, nullptr);
  std::uint64_t expiries = 0;
  [[maybe_unused]] const ssize_t ignored = read(timerFd, &expiries, sizeof expiries);
}

bool takeExpiries(int timerFd) {
  std::uint64_t expiries = 0;
  // With nothing pending the read fails, giving false; three missed expiries arrive as one count
  // of 3.
  return read(timerFd, &expiries, sizeof expiries) == static_cast<ssize_t>(sizeof expiries) && expiries > 0;
}

}  // namespace quenlow::platform::xcommon
