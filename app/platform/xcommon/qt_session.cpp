// Qt's start and end; see qt_session.hpp.
#include "platform/xcommon/qt_session.hpp"

#include <QtGui/qguiapplication_platform.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QString>

#include "platform/xcommon/display_loss.hpp"
#include "platform/xcommon/message_box.hpp"

namespace quenlow::platform::xcommon {

QtSession::QtSession(const QtStart& start) {
  if (start.xcb) qputenv("QT_QPA_PLATFORM", "xcb");
  // Geometry crosses to the runtime in device pixels and the picture is drawn one
  // image pixel to one device pixel, so Qt must not scale.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  // Qt's own messages (its lost-connection notice among them) are one line each,
  // named after the program like every other line it writes.
  previousHandler_ = installQtMessageHandler(start.startStatus, start.displayDescriptor);
  // Qt's xcb plugin opens an Xlib Display as it connects, and Xlib's own handler would
  // report that Display's breaking inside its opening.
  handleDisplayLoss();
  QCoreApplication::setApplicationName(
      QString::fromUtf16(start.name.data(), static_cast<qsizetype>(start.name.size())));
  app_ = std::make_unique<QApplication>(argc_, argv_);
  if (auto* x11 = app_->nativeInterface<QNativeInterface::QX11Application>()) connection_ = x11->connection();
  // The plugin put its own handler in place once the Display had opened.
  handleDisplayLoss();
  qtStarted(connection_);
  installButtonTranslations();
  // Windows and boxes come and go; none of them ends the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
}

QtSession::~QtSession() {
  qtEnding();
  app_.reset();
  qInstallMessageHandler(previousHandler_);
}

}  // namespace quenlow::platform::xcommon
