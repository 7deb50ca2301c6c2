// The languages the boxes' standard buttons may speak, read from the environment as gettext
// reads it. That the buttons speak them is test_qt_backend.cpp's.
#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include "platform/xcommon/message_box.hpp"

namespace quenlow::platform::xcommon {
namespace {

// As gettext picks a program's messages.
TEST(ButtonLanguages, FollowLanguageThenLcAllLcMessagesAndLang) {
  struct Case {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    QStringList expected;
  };
  const Case cases[] = {
      {"", "", "", "de_DE.UTF-8", {"de_DE"}},
      {"", "", "fr_FR.UTF-8", "de_DE.UTF-8", {"fr_FR"}},
      {"", "pt_BR.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", {"pt_BR"}},
      {"", "", "", "sr_RS.UTF-8@latin", {"sr_RS"}},
      {"fr:de_AT", "", "", "de_DE.UTF-8", {"fr", "de_AT"}},
      // LANGUAGE's list is used in every locale but C, C.UTF-8 among them.
      {"fr:de", "", "", "C.UTF-8", {"fr", "de"}},
      {"de", "C", "", "de_DE.UTF-8", {}},
      {"de", "POSIX", "", "", {}},
      {"de", "", "", "", {}},
      {"", "", "", "C.UTF-8", {}},
      // English is what the buttons say untranslated: the search ends there.
      {"en_GB:de", "", "", "de_DE.UTF-8", {}},
      {"de:en:fr", "", "", "de_DE.UTF-8", {"de"}},
      // A name that is no language's never names a file.
      {"../../tmp/x:fr", "", "", "de_DE.UTF-8", {"fr"}},
      {"", "", "", "../de", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buttonLanguages(QString::fromLatin1(c.language), QString::fromLatin1(c.lcAll),
                              QString::fromLatin1(c.lcMessages), QString::fromLatin1(c.lang)),
              c.expected)
        << c.language << " | " << c.lcAll << " | " << c.lcMessages << " | " << c.lang;
  }
}

}  // namespace
}  // namespace quenlow::platform::xcommon
