// Display loss under Qt; see display_loss.hpp.
#include "platform/xcommon/display_loss.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <QString>
#include <atomic>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/xcommon/xcb.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace quenlow::platform::xcommon {
namespace {

int onIoError(Display*) { displayLost(); }

// Qt's messages come from its threads too.
struct Messages {
  std::mutex lock;
  bool starting = false;
  int fatalStatus = RunFailedExit;
  std::vector<std::string> held;
};

Messages& messages() {
  static Messages instance;
  return instance;
}

// Qt's X connection while the application lives.
std::atomic<xcb_connection_t*> qtConnection{nullptr};

bool qtConnectionBroken() {
  xcb_connection_t* connection = qtConnection.load();
  return connection != nullptr && xcb_connection_has_error(connection) != 0;
}

// While Qt starts: a connection of ours to the same display, and the status to end with.
volatile sig_atomic_t startingDisplay = -1;
volatile sig_atomic_t startingStatus = RunFailedExit;
struct sigaction previousSegv {};
struct sigaction previousBus {};

// The server closes its clients one by one as it goes, so Qt's connection can be gone
// while ours still looks alive: a failure while Qt starts waits this long for ours to
// hang up. Only a genuine failure pays for it.
constexpr long HangUpWaitMs = 2000;

long msSince(const timespec& start) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

// Whether our connection to the display that Qt is starting on hangs up within the
// wait. Safe in a signal handler.
bool startingDisplayHangsUp() {
  const int descriptor = startingDisplay;
  if (descriptor < 0) return false;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (long left = HangUpWaitMs; left >= 0; left = HangUpWaitMs - msSince(start)) {
    // Only the hang-up wakes it, not what waits to be read.
    pollfd watched{descriptor, POLLRDHUP, 0};
    const int ready = poll(&watched, 1, static_cast<int>(left));
    if (ready > 0) return (watched.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
    if (ready == 0 || errno != EINTR) return false;
  }
  return false;
}

// Qt's xcb plugin reads the replies of a connection that broke while it connects as if
// they had come, and crashes. When ours to the same display hangs up too, that is the
// display's loss and is said so; any other crash goes on as it would have.
void onCrashWhileStarting(int number, siginfo_t* info, void*) {
  const int savedErrno = errno;
  if (startingDisplayHangsUp()) {
    static constexpr char Lost[] = ": lost the connection to the X display\n";
    [[maybe_unused]] ssize_t written =
        write(STDERR_FILENO, program_invocation_short_name, std::strlen(program_invocation_short_name));
    written = write(STDERR_FILENO, Lost, sizeof Lost - 1);
    _exit(startingStatus);
  }
  // The handler that was there before (a sanitizer's, or the default action) takes the
  // fault, which comes again once this returns; a signal that was sent, not a fault
  // of the code's, is sent again.
  sigaction(number, number == SIGBUS ? &previousBus : &previousSegv, nullptr);
  if (info->si_code <= 0) raise(number);
  errno = savedErrno;
}

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's xcb side finds the connection gone and would exit() with the static
  // destructors still to run, and Xlib's side could then report it once more:
  // end here, the one way, as the Xlib side does. Before that, Qt may warn of a
  // request that failed with the connection: that is the loss too.
  if (message.startsWith(QLatin1String("The X11 connection broke")) || qtConnectionBroken()) displayLost();
  const std::string line = qFormatLogMessage(type, context, message).simplified().toStdString();
  Messages& m = messages();
  const std::lock_guard<std::mutex> guard(m.lock);
  if (type == QtFatalMsg) {
    // Qt would abort() once this returns. The display gone while Qt started is said
    // as the loss it is; otherwise the first thing Qt said is the cause, the fatal
    // line only that it gave up.
    if (m.starting && startingDisplayHangsUp()) endWithLine("lost the connection to the X display", m.fatalStatus);
    endWithLine(m.starting && !m.held.empty() ? "cannot start Qt: " + m.held.front()
                                              : (m.starting ? "cannot start Qt: " : "") + line,
                m.fatalStatus);
  }
  if (m.starting) {
    m.held.push_back(line);
    return;
  }
  std::cerr << program_invocation_short_name << ": " << line << std::endl;
}

}  // namespace

void handleDisplayLoss() { XSetIOErrorHandler(&onIoError); }

QtMessageHandler installQtMessageHandler(int startStatus, int displayDescriptor) {
  Messages& m = messages();
  {
    const std::lock_guard<std::mutex> guard(m.lock);
    m.starting = true;
    m.fatalStatus = startStatus;
    m.held.clear();
  }
  startingDisplay = displayDescriptor;
  startingStatus = startStatus;
  struct sigaction crash {};
  crash.sa_sigaction = &onCrashWhileStarting;
  crash.sa_flags = SA_SIGINFO;
  sigemptyset(&crash.sa_mask);
  sigaction(SIGSEGV, &crash, &previousSegv);
  sigaction(SIGBUS, &crash, &previousBus);
  return qInstallMessageHandler(&writeQtMessage);
}

void qtStarted(xcb_connection_t* connection) {
  sigaction(SIGSEGV, &previousSegv, nullptr);
  sigaction(SIGBUS, &previousBus, nullptr);
  startingDisplay = -1;
  qtConnection = connection;
  // What Qt said while its connection broke was said of the loss.
  if (qtConnectionBroken()) displayLost();
  Messages& m = messages();
  const std::lock_guard<std::mutex> guard(m.lock);
  m.starting = false;
  // Whatever fails from now on fails a run that has started.
  m.fatalStatus = RunFailedExit;
  for (const std::string& line : m.held) std::cerr << program_invocation_short_name << ": " << line << '\n';
  std::cerr.flush();
  m.held.clear();
}

void qtEnding() { qtConnection = nullptr; }

}  // namespace quenlow::platform::xcommon
