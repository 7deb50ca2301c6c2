// The close signals both X11 backends take through a descriptor, and SIGPIPE, which must
// not end the program when the display's socket has gone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/xcommon/signals.hpp"

namespace {

using quenlow::platform::xcommon::blockCloseSignals;
using quenlow::platform::xcommon::restoreCloseSignals;
using quenlow::platform::xcommon::takeCloseSignals;

bool pipeIsDefault() {
  struct sigaction now {};
  sigaction(SIGPIPE, nullptr, &now);
  return now.sa_handler == SIG_DFL;
}

TEST(CloseSignals, AWriteToAPeerThatHasGoneFailsInsteadOfEndingTheProgram) {
  ASSERT_TRUE(pipeIsDefault());
  auto closing = blockCloseSignals();
  ASSERT_GE(closing.fd, 0);
  int ends[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  close(ends[1]);  // the server has gone
  const char byte = 0;
  // Without SIGPIPE ignored, this write ends the test process.
  EXPECT_EQ(write(ends[0], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(ends[0]);
  restoreCloseSignals(closing);
  EXPECT_TRUE(pipeIsDefault());
}

TEST(CloseSignals, EachOfTheThreeArrivesOnTheDescriptorAndNotAsItsDefaultAction) {
  auto closing = blockCloseSignals();
  ASSERT_GE(closing.fd, 0);
  EXPECT_FALSE(takeCloseSignals(closing.fd));
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    ASSERT_EQ(kill(getpid(), number), 0);
    EXPECT_TRUE(takeCloseSignals(closing.fd));
    EXPECT_FALSE(takeCloseSignals(closing.fd));
  }
  restoreCloseSignals(closing);
}

}  // namespace
