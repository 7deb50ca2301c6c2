// Running Qt's event loop until a condition holds, for what drives the Qt backend in process: the
// backend's own tests and its conformance runner.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <functional>

namespace quenlow::testing {

// Handles events until the condition holds, or gives up after the bound; false then. The default is
// generous, since CI machines are slow and shared.
inline bool pumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  QElapsedTimer clock;
  clock.start();
  while (!condition()) {
    if (clock.elapsed() > bound.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

}  // namespace quenlow::testing
