// The close signals on a descriptor; see signals.hpp.
#include "platform/xcommon/signals.hpp"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace quenlow::platform::xcommon {

CloseSignals blockCloseSignals() {
  CloseSignals closing;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &closing.previousMask);
  closing.fd = signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
  if (closing.fd < 0) {
    pthread_sigmask(SIG_SETMASK, &closing.previousMask, nullptr);
    return closing;
  }
  // Ignored, not blocked: a blocked SIGPIPE would stay pending and kill the program once
  // the mask is given back.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &closing.previousPipe);
  return closing;
}

void restoreCloseSignals(CloseSignals& closing) {
  if (closing.fd < 0) return;
  close(closing.fd);
  closing.fd = -1;
  sigaction(SIGPIPE, &closing.previousPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &closing.previousMask, nullptr);
}

bool takeCloseSignals(int fd) {
  signalfd_siginfo info{};
  bool any = false;
  while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) any = true;
  return any;
}

}  // namespace quenlow::platform::xcommon
