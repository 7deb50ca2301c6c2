// The boxes as Qt holds them; see qt_boxes.hpp.
#include "qt_boxes.hpp"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <cstdlib>

namespace quenlow::conformance {
namespace {

// QString counts UTF-16 code units, as u16string does, so the size carries over unchanged; a
// character outside the BMP counts as two in both.
std::u16string toU16(const QString& text) {
  return std::u16string(reinterpret_cast<const char16_t*>(text.utf16()), text.size());
}

// A button's text without its mnemonic marker, which the platform theme may or may not add.
QString plain(QString text) { return text.remove(QLatin1Char('&')); }

// The server handles one connection's requests in order, so a reply to any request shows that the
// earlier ones are done. The focus itself is of no interest; the reply is malloc'ed by xcb and
// freed here. On a platform other than X11 the interface is null and nothing happens.
void roundTripOnQtsConnection() {
  if (auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>()) {
    xcb_connection_t* connection = x11->connection();
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
}

}  // namespace

// X promises no order between two connections: without the first trip, the driver's query could
// overtake a map or move that Qt has already sent.
std::optional<XWindowAttributes> serverAttributes(XTestInput& x, unsigned long window) {
  roundTripOnQtsConnection();
  return x.attributes(static_cast<Window>(window));
}

QMessageBox* activeQtBox(XTestInput* x) {
  if (qApp == nullptr) return nullptr;
  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
  if (box == nullptr || !box->isVisible() || box->windowHandle() == nullptr) return nullptr;
  if (x != nullptr) {
    // Up means mapped on the server, not only shown as far as Qt knows.
    const auto attributes = serverAttributes(*x, box->windowHandle()->winId());
    if (!attributes || attributes->map_state != IsViewable) return nullptr;
  }
  return box;
}

// The box's nested loop dispatches timers too, which is how `inside` gets to run while the call
// that opened the box is still blocked.
void whenQtBoxOpens(XTestInput* x, std::function<void()> inside) {
  auto* poll = new QTimer(qApp);
  poll->setInterval(5);
  QObject::connect(poll, &QTimer::timeout, poll, [x, poll, inside = std::move(inside)] {
    QMessageBox* box = activeQtBox(x);
    if (box == nullptr) return;
    // Stopped before `inside` runs, as that may pump events and a further timeout would run it
    // again. Deletion is deferred because this lambda belongs to the timer's connection.
    poll->stop();
    poll->deleteLater();
    QPointer<QMessageBox> guarded(box);
    // Armed before `inside`, so the bound holds even if that waits in a loop of its own. With the
    // box as context, the shot is dropped when the box is destroyed first.
    QTimer::singleShot(Patience, box, [guarded] {
      if (guarded) guarded->done(0);
    });
    inside();
  });
  poll->start();
}

std::optional<BoxView> viewOfQtBox(XTestInput* x, unsigned long owner, const QWindow* ownerWindow) {
  QMessageBox* box = activeQtBox(x);
  if (box == nullptr) return std::nullopt;
  BoxView view{toU16(box->windowTitle()), toU16(box->text()), std::nullopt, std::nullopt,
               box->windowModality() != Qt::NonModal};
  if (x == nullptr) {
    const QRect frame = box->frameGeometry();
    view.frame = platform::PixelRect{frame.x(), frame.y(), frame.width(), frame.height()};
    view.ownedByWindow = box->windowHandle() != nullptr && box->windowHandle()->transientParent() == ownerWindow;
    return view;
  }
  const auto xid = static_cast<Window>(box->windowHandle()->winId());
  const auto attributes = serverAttributes(*x, xid);
  if (attributes) view.frame = platform::PixelRect{attributes->x, attributes->y, attributes->width, attributes->height};
  view.ownedByWindow = owner != 0 && x->transientFor(xid, static_cast<Window>(owner));
  if (const auto ownerAttributes = owner != 0 ? x->attributes(static_cast<Window>(owner)) : std::nullopt;
      attributes && ownerAttributes) {
    // Each X screen has its own root window, so equal roots mean the same screen. With no owner,
    // or either query failed, the field stays unknown.
    view.onWindowsScreen = attributes->root == ownerAttributes->root;
  }
  return view;
}

bool answerQtBox(XTestInput* x, int code) {
  QMessageBox* box = activeQtBox(x);
  if (box == nullptr) return false;
  const char* label = code == platform::box::Ok    ? "OK"
                      : code == platform::box::Yes ? "Yes"
                      : code == platform::box::No  ? "No"
                                                   : nullptr;
  if (label == nullptr) return false;
  for (QAbstractButton* button : box->buttons()) {
    // "&Yes" and "Yes" both match platform::box::Yes.
    if (plain(button->text()) != QLatin1String(label)) continue;
    if (x == nullptr) {
      button->click();
      return true;
    }
    // The centre of an 80 by 24 button is (39, 11); with its corner at (100, 200) the click goes
    // to (139, 211).
    const QPoint centre = button->mapToGlobal(button->rect().center());
    x->clickAt(centre.x(), centre.y());
    return true;
  }
  return false;
}

}  // namespace quenlow::conformance
