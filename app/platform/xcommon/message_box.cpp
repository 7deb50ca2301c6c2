// Message boxes as Qt Widgets; see message_box.hpp.
#include "platform/xcommon/message_box.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QPushButton>
#include <QShowEvent>
#include <QTranslator>
#include <algorithm>
#include <array>
#include <memory>
#include <span>

namespace quenlow::platform::xcommon {
namespace {

struct ButtonKind {
  QMessageBox::StandardButton standard;  // NoButton: a button of our own, below
  const char* text;
  QMessageBox::ButtonRole role;
  int code;
};

constexpr ButtonKind Ok{QMessageBox::Ok, nullptr, QMessageBox::AcceptRole, box::Ok};
constexpr ButtonKind Cancel{QMessageBox::Cancel, nullptr, QMessageBox::RejectRole, box::Cancel};
constexpr ButtonKind Abort{QMessageBox::Abort, nullptr, QMessageBox::RejectRole, box::Abort};
constexpr ButtonKind Retry{QMessageBox::Retry, nullptr, QMessageBox::AcceptRole, box::Retry};
constexpr ButtonKind Ignore{QMessageBox::Ignore, nullptr, QMessageBox::AcceptRole, box::Ignore};
constexpr ButtonKind Yes{QMessageBox::Yes, nullptr, QMessageBox::YesRole, box::Yes};
constexpr ButtonKind No{QMessageBox::No, nullptr, QMessageBox::NoRole, box::No};
// Qt has no standard buttons for these two.
constexpr ButtonKind TryAgain{QMessageBox::NoButton, "&Try Again", QMessageBox::AcceptRole, box::TryAgain};
constexpr ButtonKind Continue{QMessageBox::NoButton, "&Continue", QMessageBox::AcceptRole, box::Continue};

// Indexed by the flags' low four bits, buttons in Windows' order.
constexpr std::array<std::array<ButtonKind, 3>, 7> ButtonSets{{
    {Ok},
    {Ok, Cancel},
    {Abort, Retry, Ignore},
    {Yes, No, Cancel},
    {Yes, No},
    {Retry, Cancel},
    {Cancel, TryAgain, Continue},
}};
constexpr std::array<int, 7> ButtonCounts{1, 2, 3, 3, 2, 2, 3};

QMessageBox::Icon iconFor(std::uint32_t flags) {
  switch (flags & box::IconMask) {
    case box::Critical: return QMessageBox::Critical;
    case box::Question: return QMessageBox::Question;
    case box::Exclamation: return QMessageBox::Warning;
    case box::Information: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// Windows breaks lines at CR LF, LF and CR alike; Qt only at LF.
QString plainText(std::u16string_view text) {
  QString out;
  out.reserve(static_cast<qsizetype>(text.size()));
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u'\r') {
      out.append(u'\n');
      if (i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    } else {
      out.append(QChar(text[i]));
    }
  }
  return out;
}

QString fromUtf16(std::u16string_view text) {
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// A locale's name as a catalogue's suffix: "de_DE.UTF-8@euro" is "de_DE". Empty for a
// name that is no language's (a path among them).
QString catalogueSuffix(const QString& locale) {
  QString name = locale.left(locale.indexOf(QLatin1Char('@')));
  name = name.left(name.indexOf(QLatin1Char('.')));
  const bool plain = std::all_of(name.cbegin(), name.cend(), [](QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
  });
  return plain ? name : QString();
}

}  // namespace

QStringList buttonLanguages(const QString& language, const QString& lcAll, const QString& lcMessages,
                            const QString& lang) {
  const QString& locale = !lcAll.isEmpty() ? lcAll : !lcMessages.isEmpty() ? lcMessages : lang;
  // gettext ignores LANGUAGE in the C locale, whose output POSIX fixes; C.UTF-8 is not
  // that locale.
  if (locale.isEmpty() || locale == u"C" || locale == u"POSIX") return {};
  const QStringList wanted = language.isEmpty() ? QStringList{locale} : language.split(QLatin1Char(':'));
  QStringList languages;
  for (const QString& entry : wanted) {
    const QString suffix = catalogueSuffix(entry);
    if (suffix.isEmpty()) continue;
    // The buttons' own words are English: an English entry ends the search, since
    // the user prefers it to whatever follows it.
    if (suffix == u"C" || suffix == u"POSIX" || suffix == u"en" || suffix.startsWith(u"en_")) break;
    languages.push_back(suffix);
  }
  return languages;
}

void installButtonTranslations() {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  const QStringList languages = buttonLanguages(qEnvironmentVariable("LANGUAGE"), qEnvironmentVariable("LC_ALL"),
                                                qEnvironmentVariable("LC_MESSAGES"), qEnvironmentVariable("LANG"));
  if (languages.isEmpty()) return;
  const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  for (const QString& language : languages) {
    // The application owns it from here: it goes when the application does.
    auto translator = std::make_unique<QTranslator>(app);
    if (!translator->load(QStringLiteral("qtbase_") + language, directory)) continue;
    QCoreApplication::installTranslator(translator.release());
    // A right-to-left language's catalogue would mirror every box; only the buttons'
    // words are the desktop's.
    QGuiApplication::setLayoutDirection(Qt::LeftToRight);
    return;
  }
}

std::unique_ptr<MessageBox> MessageBox::make(const MessageBoxRequest& request, QWindow* owner,
                                             std::optional<QPoint> centre) {
  const std::uint32_t set = request.flags & box::ButtonsMask;
  if (set >= ButtonSets.size()) return nullptr;

  std::unique_ptr<MessageBox> box(new MessageBox);
  box->centre_ = centre;
  box->setWindowTitle(fromUtf16(request.title));
  box->setTextFormat(Qt::PlainText);
  box->setText(plainText(request.text));
  box->setIcon(iconFor(request.flags));

  const std::span<const ButtonKind> buttons(ButtonSets[set].data(), static_cast<std::size_t>(ButtonCounts[set]));
  for (const ButtonKind& button : buttons) {
    QAbstractButton* made = button.standard != QMessageBox::NoButton
                                ? box->addButton(button.standard)
                                : box->addButton(QString::fromLatin1(button.text), button.role);
    box->codes_.emplace_back(made, button.code);
  }
  // Windows makes the first button the default for a default-button index past
  // the last button.
  std::size_t defaultIndex = box::defaultButtonIndex(request.flags);
  if (defaultIndex >= box->codes_.size()) defaultIndex = 0;
  box->setDefaultButton(static_cast<QPushButton*>(box->codes_[defaultIndex].first));

  box->setWindowModality(Qt::ApplicationModal);
  if (owner != nullptr) {
    // A QWindow cannot be a widget's parent: the box is tied to it as its
    // transient, which is what makes the window manager keep it above and with it.
    box->winId();
    box->windowHandle()->setTransientParent(owner);
  }
  return box;
}

int MessageBox::answer() const {
  const QAbstractButton* clicked = clickedButton();
  for (const auto& [button, code] : codes_) {
    if (button == clicked) return code;
  }
  return 0;
}

void MessageBox::showEvent(QShowEvent* event) {
  // QMessageBox sizes itself here; only then can it be centred, and still before
  // it is mapped, so that it never shows anywhere else first.
  QMessageBox::showEvent(event);
  if (!event->spontaneous() && centre_) {
    // The whole box, frame included where the frame is known before the first map.
    const QSize outer = frameGeometry().size();
    move(*centre_ - QPoint(outer.width() / 2, outer.height() / 2));
  }
  // Qt maps the native window right after this event.
  if (!event->spontaneous()) {
    hiddenReported_ = false;
    if (showing_) showing_(winId());
  }
}

void MessageBox::setVisible(bool visible) {
  // Reported before Qt unmaps the box, not after: a press the user makes the moment
  // the box has gone from the screen must never be taken for one made while it showed.
  if (!visible && isVisible() && !hiddenReported_) {
    hiddenReported_ = true;
    if (hidden_) hidden_();
  }
  QMessageBox::setVisible(visible);
}

void MessageBox::hideEvent(QHideEvent* event) {
  QMessageBox::hideEvent(event);
  if (!event->spontaneous() && !hiddenReported_) {
    hiddenReported_ = true;
    if (hidden_) hidden_();
  }
}

void MessageBox::onShowAndHide(std::function<void(WId)> showing, std::function<void()> hidden) {
  showing_ = std::move(showing);
  hidden_ = std::move(hidden);
}

}  // namespace quenlow::platform::xcommon
