// Display loss under Qt; see display_loss.hpp.
#include "display_loss.hpp"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QString>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "xcb.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace quenlow::platform::xcommon {
namespace {

int onIoError(Display*) { displayLost(); }

// Qt's messages come from its threads too.
struct Messages {
  std::mutex lock;
  bool starting = false;
  int fatalStatus = 1;
  std::vector<std::string> held;
};

Messages& messages() {
  static Messages instance;
  return instance;
}

// While Qt starts: a connection of ours to the same display, and the status to end with.
volatile sig_atomic_t startingDisplay = -1;
volatile sig_atomic_t startingStatus = 1;
struct sigaction previousSegv {};
struct sigaction previousBus {};

// Qt's xcb plugin reads the replies of a connection that broke while it connects as if
// they had come, and crashes. When ours to the same display has hung up too, that is
// the display's loss and is said so; any other crash goes on as it would have.
bool startingDisplayHungUp() {
  pollfd descriptor{startingDisplay, POLLRDHUP, 0};
  return descriptor.fd >= 0 && poll(&descriptor, 1, 0) > 0 &&
         (descriptor.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void onCrashWhileStarting(int number) {
  if (startingDisplayHungUp()) {
    static constexpr char Lost[] = ": lost the connection to the X display\n";
    [[maybe_unused]] ssize_t written =
        write(STDERR_FILENO, program_invocation_short_name, std::strlen(program_invocation_short_name));
    written = write(STDERR_FILENO, Lost, sizeof Lost - 1);
    _exit(startingStatus);
  }
  // Returning makes the fault again, now with its default action.
  signal(number, SIG_DFL);
}

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's xcb side finds the connection gone and would exit() with the static
  // destructors still to run, and Xlib's side could then report it once more:
  // end here, the one way, as the Xlib side does.
  if (message.startsWith(QLatin1String("The X11 connection broke"))) displayLost();
  const std::string line = qFormatLogMessage(type, context, message).simplified().toStdString();
  Messages& m = messages();
  const std::lock_guard<std::mutex> guard(m.lock);
  if (type == QtFatalMsg) {
    // Qt would abort() once this returns. The display gone while Qt started is said
    // as the loss it is; otherwise the first thing Qt said is the cause, the fatal
    // line only that it gave up.
    if (m.starting && startingDisplayHungUp()) endWithLine("lost the connection to the X display", m.fatalStatus);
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

void handleDisplayLoss(void* xlibDisplay) {
  if (xlibDisplay != nullptr) XSetIOErrorHandler(&onIoError);
}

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
  crash.sa_handler = &onCrashWhileStarting;
  sigemptyset(&crash.sa_mask);
  sigaction(SIGSEGV, &crash, &previousSegv);
  sigaction(SIGBUS, &crash, &previousBus);
  return qInstallMessageHandler(&writeQtMessage);
}

void qtStarted() {
  sigaction(SIGSEGV, &previousSegv, nullptr);
  sigaction(SIGBUS, &previousBus, nullptr);
  startingDisplay = -1;
  Messages& m = messages();
  const std::lock_guard<std::mutex> guard(m.lock);
  m.starting = false;
  // Whatever fails from now on fails a run that has started.
  m.fatalStatus = 1;
  for (const std::string& line : m.held) std::cerr << program_invocation_short_name << ": " << line << '\n';
  std::cerr.flush();
  m.held.clear();
}

}  // namespace quenlow::platform::xcommon
