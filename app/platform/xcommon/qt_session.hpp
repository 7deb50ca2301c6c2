// Qt's life in either X11 backend: the Qt backend's whole run, the x11 backend's boxes
// library from its first box on.
//
// Implements: the QApplication with what both backends need of it (no scaling of
// Qt's own, geometry and pictures being in device pixels; the xcb platform where the
// backend wants it; the program's name; no end of the program when its last window
// closes, the backends' windows coming and going), Qt's messages as one line each
// and one line and a status when Qt cannot start or loses its display
// (display_loss.hpp), and the buttons' language (message_box.hpp). Does not
// implement: the backends' own descriptors, windows or event filters.
#pragma once

#include <xcb/xcb.h>

#include <QApplication>
#include <QtGlobal>
#include <memory>
#include <string_view>

#include "platform/platform.hpp"

namespace quenlow::platform::xcommon {

struct QtStart {
  // The application's name, which Qt gives the boxes too.
  std::u16string_view name;
  // Whether Qt is to run on xcb whatever QT_QPA_PLATFORM says; false leaves the platform
  // the environment asks for (a test's offscreen one).
  bool xcb = true;
  // The exit status when Qt cannot start, and a connection of the caller's to Qt's
  // display (or -1), whose hang-up tells a display lost while Qt connects
  // (installQtMessageHandler()).
  int startStatus = RunFailedExit;
  int displayDescriptor = -1;
};

// Making one starts Qt on the calling thread, which becomes Qt's; the process ends
// (startStatus) if Qt cannot start. One at a time, and none beside another
// QCoreApplication.
class QtSession {
 public:
  explicit QtSession(const QtStart& start);
  ~QtSession();
  QtSession(const QtSession&) = delete;
  QtSession& operator=(const QtSession&) = delete;

  QApplication& application() { return *app_; }
  // Qt's own X connection; null on a platform that has none (offscreen).
  xcb_connection_t* connection() const { return connection_; }

 private:
  // Qt keeps references to argc and argv for the application's whole life.
  int argc_ = 1;
  char argv0_[8] = "quenlow";
  char* argv_[2] = {argv0_, nullptr};
  QtMessageHandler previousHandler_ = nullptr;
  std::unique_ptr<QApplication> app_;
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace quenlow::platform::xcommon
