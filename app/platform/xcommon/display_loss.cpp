// Display loss under Qt; see display_loss.hpp.
#include "display_loss.hpp"

#include <errno.h>

#include <QString>
#include <iostream>

#include "xcb.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#include <X11/Xlib.h>

namespace quenlow::platform::xcommon {
namespace {

int onIoError(Display*) { displayLost(); }

void writeQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // Qt's xcb side finds the connection gone and would exit() with the static
  // destructors still to run, and Xlib's side could then report it once more:
  // end here, the one way, as the Xlib side does.
  if (message.startsWith(QLatin1String("The X11 connection broke"))) displayLost();
  const QString line = qFormatLogMessage(type, context, message).simplified();
  std::cerr << program_invocation_short_name << ": " << line.toStdString() << std::endl;
}

}  // namespace

void handleDisplayLoss(void* xlibDisplay) {
  if (xlibDisplay != nullptr) XSetIOErrorHandler(&onIoError);
}

QtMessageHandler installQtMessageHandler() { return qInstallMessageHandler(&writeQtMessage); }

}  // namespace quenlow::platform::xcommon
