// A click shows who made the program.
#include <string>

#include "program/box_styles.hpp"
#include "program/form1.hpp"
#include "program/settings.hpp"

namespace quenlow {

runtime::Status Form1::OnClick() {
  const auto self = hold();
  const std::u16string text = std::u16string(u"This Program is Created by,") + u"\r\n" + AuthorName + u". " + u"\r\n" +
                              u"e-mail: " + AuthorEmail;
  // The answer is dropped: however the box is closed, nothing follows.
  self->messageBox(text, CreditsStyle, u"Quenlow");
  return runtime::StatusOk;
}

}  // namespace quenlow
