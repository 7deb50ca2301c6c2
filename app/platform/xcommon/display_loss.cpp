// Display loss under Qt; see display_loss.hpp.
#include "display_loss.hpp"

#include <errno.h>

#include <QString>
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

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's xcb side finds the connection gone and would exit() with the static
  // destructors still to run, and Xlib's side could then report it once more:
  // end here, the one way, as the Xlib side does.
  if (message.startsWith(QLatin1String("The X11 connection broke"))) displayLost();
  const std::string line = qFormatLogMessage(type, context, message).simplified().toStdString();
  Messages& m = messages();
  const std::lock_guard<std::mutex> guard(m.lock);
  if (type == QtFatalMsg) {
    // Qt would abort() once this returns. The first thing it said while it started
    // is the cause; the fatal line is only that it gave up.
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

QtMessageHandler installQtMessageHandler(int startStatus) {
  Messages& m = messages();
  {
    const std::lock_guard<std::mutex> guard(m.lock);
    m.starting = true;
    m.fatalStatus = startStatus;
    m.held.clear();
  }
  return qInstallMessageHandler(&writeQtMessage);
}

void qtStarted() {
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
