// The x11 backend's boxes: the one part of the program that links Qt, loaded only
// when the first box is near (see ../boxes_abi.h).
//
// Implements: the QApplication, made on the backend's loop thread with the
// backend's signal mask already in force; Qt's loop watching the backend's own
// descriptors (its X connection, its timers, its signals), so that ticks and input
// go on inside a box; the boxes themselves (../../xcommon/message_box.hpp),
// transient for the backend's raw X window and centred on it; one line and exit
// status 1 when Qt's own connection is lost. Does not implement: the window, its
// input or the timers, which are the backend's; modality towards the raw window,
// which Qt does not know (the backend drops that window's input itself).
#include <QtGui/qguiapplication_platform.h>
#include <dlfcn.h>
#include <xcb/xcb.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "../boxes_abi.h"
#include "display_loss.hpp"
#include "message_box.hpp"

namespace {

using quenlow::platform::MessageBoxRequest;
using quenlow::platform::xcommon::MessageBox;

struct Boxes {
  // Qt keeps references to argc and argv for the application's whole life.
  int argc = 1;
  char argv0[8] = "quenlow";
  char* argv[2] = {argv0, nullptr};
  QuenlowBoxesHost host{};
  QtMessageHandler previousHandler = nullptr;
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QObject> context;
  std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
  // The raw window as Qt knows it, for the boxes' WM_TRANSIENT_FOR.
  std::unique_ptr<QWindow> owner;
  std::vector<MessageBox*> open;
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
  if (b.app || QCoreApplication::instance() != nullptr) return 1;
  // Qt would abort the process for want of a platform: without it there are no
  // boxes, and the run goes on as far as it can without them.
  if (!b.pluginLoaded) return 1;
  b.host = *host;
  // The window is X's, and geometry and pictures are in device pixels.
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
  // The window exists: a Qt that cannot start fails a run that has started.
  // The host's X connection is the first descriptor it hands over.
  b.previousHandler =
      quenlow::platform::xcommon::installQtMessageHandler(1, host->descriptorCount > 0 ? host->descriptors[0] : -1);
  const std::u16string_view name = view(host->name, host->nameSize);
  QCoreApplication::setApplicationName(QString::fromUtf16(name.data(), static_cast<qsizetype>(name.size())));
  b.app = std::make_unique<QApplication>(b.argc, b.argv);
  quenlow::platform::xcommon::qtStarted();
  quenlow::platform::xcommon::installButtonTranslations();
  // Boxes come and go; none of them ends the program.
  QGuiApplication::setQuitOnLastWindowClosed(false);
  if (auto* x11 = b.app->nativeInterface<QNativeInterface::QX11Application>()) {
    quenlow::platform::xcommon::handleDisplayLoss(x11->display());
  }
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
  if (!b.app) return;
  // The first box would load the style, the font database and the icons, and
  // shape and draw its text, while the user waits for it. A box drawn offscreen
  // now, once for each icon the program asks with, leaves all of that in Qt's
  // caches. Nothing is shown.
  const std::u16string_view name = view(b.host.name, b.host.nameSize);
  for (size_t i = 0; i < count; ++i) {
    const std::unique_ptr<MessageBox> box = MessageBox::make(MessageBoxRequest{name, styles[i], name}, nullptr, {});
    if (!box) continue;
    box->adjustSize();
    static_cast<void>(box->grab());
  }
}

int show(const QuenlowBoxRequest* request) {
  Boxes& b = boxes();
  if (!b.app || b.finishing) return 0;
  if (request->owner != 0 && (!b.owner || b.owner->winId() != request->owner)) {
    b.owner.reset(QWindow::fromWinId(static_cast<WId>(request->owner)));
  }
  const MessageBoxRequest asked{view(request->text, request->textSize), request->flags,
                                view(request->title, request->titleSize)};
  const std::unique_ptr<MessageBox> box = MessageBox::make(asked, request->owner != 0 ? b.owner.get() : nullptr,
                                                           QPoint(request->centreX, request->centreY));
  if (!box) return 0;
  box->onShowAndHide(
      [](WId window) {
        roundTrip();
        boxes().host.boxShowing(boxes().host.context, static_cast<uint32_t>(window));
      },
      [] { boxes().host.boxHidden(boxes().host.context); });
  b.open.push_back(box.get());
  box->exec();
  b.open.erase(std::find(b.open.begin(), b.open.end(), box.get()));
  return box->answer();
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
  for (MessageBox* box : b.open) box->done(0);
  QCoreApplication::exit(0);
}

void processEvents(int milliseconds) { QCoreApplication::processEvents(QEventLoop::AllEvents, milliseconds); }

void stop() {
  Boxes& b = boxes();
  // Preloaded but never started (the run ended first): fontconfig's configuration is
  // nobody's but ours.
  if (!b.app) {
    callFontconfig("FcFini");
    return;
  }
  b.owner.reset();
  b.notifiers.clear();
  b.context.reset();
  b.app.reset();
  qInstallMessageHandler(b.previousHandler);
}

constexpr QuenlowBoxes Api{&preload, &start, &prepare, &show, &run, &finishLoop, &processEvents, &stop};

}  // namespace

extern "C" __attribute__((visibility("default"))) const QuenlowBoxes* quenlow_boxes(int abi) {
  return abi == QUENLOW_BOXES_ABI ? &Api : nullptr;
}
