// The x11 backend's boxes library: the one part of the program that links Qt, loaded
// only when the first box is near (see ../boxes_abi.h).
//
// Implements: Qt (../../xcommon/qt_session.hpp), started on the backend's loop thread
// with the backend's signal mask already in force; Qt's loop watching the backend's
// own descriptors (its X connection, its timers, its signals), so that ticks and
// input go on inside a box; the boxes themselves (../../xcommon/open_boxes.hpp),
// transient for the backend's raw X window and centred on it. Does not implement:
// the window, its input or the timers, which are the backend's; modality towards the
// raw window, which Qt does not know (the backend drops that window's input itself).
#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QIcon>
#include <QPoint>
#include <QSocketNotifier>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.hpp"
#include "platform/x11/boxes_abi.h"
#include "platform/xcommon/open_boxes.hpp"
#include "platform/xcommon/qt_session.hpp"

namespace {

using quenlow::platform::MessageBoxRequest;
using quenlow::platform::xcommon::OpenBoxes;
using quenlow::platform::xcommon::QtSession;

struct Boxes {
  QuenlowBoxesHost host{};
  std::unique_ptr<QtSession> qt;
  std::unique_ptr<QObject> context;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  // The raw window as Qt knows it, for the boxes' WM_TRANSIENT_FOR.
  std::unique_ptr<QWindow> owner;
  OpenBoxes open;
  bool finishing = false;
  bool dispatchPosted = false;
  // Qt's xcb plugin and the libraries under it could be loaded.
  bool pluginLoaded = false;
};

Boxes& boxes() {
  static Boxes instance;
  return instance;
}

std::u16string_view view(const uint16_t* text, size_t size) { return {reinterpret_cast<const char16_t*>(text), size}; }

// Qt's requests so far have reached the server: the box's window exists there
// before the backend, on its own connection, asks anything of it.
void roundTrip() {
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
}

void dispatchQueued() {
  Boxes& b = boxes();
  b.dispatchPosted = false;
  b.host.drain(b.host.context);
}

// Fontconfig is mapped as Qt Gui's dependency; its two calls are looked up rather than
// linked, since the library needs nothing else of it.
void callFontconfig(const char* name) {
  if (void* fontconfig = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
    using Call = void (*)();
    if (const auto call = reinterpret_cast<Call>(dlsym(fontconfig, name))) call();
    dlclose(fontconfig);
  }
}

void preload() {
  // The plugin stays loaded: Qt's plugin loader then finds it ready.
  boxes().pluginLoaded = dlopen(QUENLOW_QT_XCB_PLUGIN, RTLD_NOW | RTLD_LOCAL) != nullptr;
  callFontconfig("FcInit");
}

int start(const QuenlowBoxesHost* host) {
  Boxes& b = boxes();
  if (b.qt || QCoreApplication::instance() != nullptr) return 1;
  // Qt would abort the process for want of a platform: without it there are no
  // boxes, and the run goes on as far as it can without them.
  if (!b.pluginLoaded) return 1;
  b.host = *host;
  // The window is X's. It exists: a Qt that cannot start fails a run that has
  // started. The host's X connection is the first descriptor it hands over.
  b.qt = std::make_unique<QtSession>(
      quenlow::platform::xcommon::QtStart{.name = view(host->name, host->nameSize),
                                          .xcb = true,
                                          .startStatus = quenlow::platform::RunFailedExit,
                                          .displayDescriptor = host->descriptorCount > 0 ? host->descriptors[0] : -1});
  // Where the desktop names no icon theme of its own, Qt's fallback theme holds
  // applications' icons, not the dialogs': the style would parse its index (tens of
  // kilobytes) for every icon of the first box before it draws its own. Looking among
  // Qt's resources alone, the boxes show the same icons.
  if (QIcon::themeName() == QIcon::fallbackThemeName()) QIcon::setThemeSearchPaths({QStringLiteral(":/icons")});
  b.context = std::make_unique<QObject>();
  for (size_t i = 0; i < host->descriptorCount; ++i) {
    const int descriptor = host->descriptors[i];
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, b.context.get(),
                     [descriptor] { boxes().host.readable(boxes().host.context, descriptor); });
    b.notifiers.push_back(std::move(notifier));
  }
  // The host's connection may have read events while it waited for a reply: they
  // sit in its queue with nothing on the socket to wake this loop for them.
  QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, b.context.get(), [] {
    Boxes& bx = boxes();
    if (bx.dispatchPosted || bx.host.aboutToWait(bx.host.context) == 0) return;
    bx.dispatchPosted = true;
    QMetaObject::invokeMethod(bx.context.get(), &dispatchQueued, Qt::QueuedConnection);
  });
  return 0;
}

void prepare(const uint32_t* styles, size_t count) {
  Boxes& b = boxes();
  if (!b.qt) return;
  quenlow::platform::xcommon::warmUpBoxes(view(b.host.name, b.host.nameSize), {styles, count});
}

int show(const QuenlowBoxRequest* request) {
  Boxes& b = boxes();
  if (!b.qt || b.finishing) return 0;
  if (request->owner != 0 && (!b.owner || b.owner->winId() != request->owner)) {
    b.owner.reset(QWindow::fromWinId(static_cast<WId>(request->owner)));
  }
  const MessageBoxRequest asked{view(request->text, request->textSize), request->flags,
                                view(request->title, request->titleSize)};
  return b.open.run(
      asked, request->owner != 0 ? b.owner.get() : nullptr, QPoint(request->centreX, request->centreY),
      [](WId window) {
        roundTrip();
        boxes().host.boxShowing(boxes().host.context, static_cast<uint32_t>(window));
      },
      [] { boxes().host.boxHidden(boxes().host.context); });
}

int run() {
  Boxes& b = boxes();
  b.finishing = false;
  QApplication::exec();
  return b.finishing ? 0 : 1;
}

void finishLoop() {
  Boxes& b = boxes();
  b.finishing = true;
  b.open.closeAll();
  QCoreApplication::exit(0);
}

void processEvents(int milliseconds) { QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds); }

void stop() {
  Boxes& b = boxes();
  // Preloaded but never started (the run ended first): fontconfig's configuration is
  // nobody's but ours.
  if (!b.qt) {
    callFontconfig("FcFini");
    return;
  }
  b.owner.reset();
  b.notifiers.clear();
  b.context.reset();
  b.qt.reset();
}

constexpr QuenlowBoxes Api{&preload, &start, &prepare, &show, &run, &finishLoop, &processEvents, &stop};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuenlowBoxes* quenlow_boxes(int abi) {
  return abi == QUENLOW_BOXES_ABI ? &Api : nullptr;
}
