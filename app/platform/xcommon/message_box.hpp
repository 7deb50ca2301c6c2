// Message boxes for both X11 backends (qt/ links it, x11/ loads it with its boxes
// library): Windows' MB_* flags as a QMessageBox.
//
// Implements: the six button sets (MB_OK to MB_CANCELTRYCONTINUE) with Windows'
// answer codes, the four icons, the default button (MB_DEFBUTTON1 to 4, counted
// in Windows' button order whatever order the style lays them out in), plain text
// with CR LF, LF or CR alone as line breaks, and placement centred on the owner.
// Escape and the window manager's close answer with the box's escape button as
// Qt picks it (Cancel, else the only button, else Abort or No): a Linux user
// expects every box to close that way, where Windows would refuse for Yes/No.
// Qt's standard buttons speak the desktop's language through Qt's own catalogues
// (installButtonTranslations), where they are installed; the program's texts and
// titles, and the two buttons Qt has no standard one for, stay as they are.
// Does not implement: MB_HELP, the system-modal and top-most flags, right-to-left
// reading; they are ignored.
#pragma once

#include <QMessageBox>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWindow>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::platform::xcommon {

// The languages the buttons may speak, most wanted first, as gettext picks a
// program's messages from LANGUAGE, LC_ALL, LC_MESSAGES and LANG: LANGUAGE's list
// unless the locale is C or POSIX, else the locale itself. Empty for English. Each is
// a catalogue's suffix: "de_DE" (codeset and modifier dropped), which Qt's loader
// falls back from to "de".
QStringList buttonLanguages(const QString& language, const QString& lcAll, const QString& lcMessages,
                            const QString& lang);

// Installs on the running application Qt's own catalogue for the first of the
// environment's buttonLanguages() that has one; nothing where none has, or none is
// installed, and the buttons stay English. Call once, before the first box.
void installButtonTranslations();

class MessageBox final : public QMessageBox {
 public:
  // Null when the flags name no button set that Windows knows. The box is centred
  // on `centre` (the owner's centre, in screen pixels) when one is given.
  static std::unique_ptr<MessageBox> make(const MessageBoxRequest& request, QWindow* owner,
                                          std::optional<QPoint> centre);

  // The Windows code of the button that closed the box; 0 if none did (it was
  // closed by the program).
  int answer() const;

  // Called as the box is about to be mapped, with its X window, and as it is about to
  // be unmapped again (or once it is hidden, where it went without being asked).
  void onShowAndHide(std::function<void(WId)> showing, std::function<void()> hidden);

  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  MessageBox() = default;

  std::optional<QPoint> centre_;
  std::function<void(WId)> showing_;
  std::function<void()> hidden_;
  bool hiddenReported_ = false;
  std::vector<std::pair<QAbstractButton*, int>> codes_;
};

}  // namespace quenlow::platform::xcommon
