// A right-button press asks whether to exit; Yes says goodbye and ends the run.
#include <string>

#include "program/box_styles.hpp"
#include "program/form1.hpp"
#include "program/settings.hpp"

namespace quenlow {

runtime::Status Form1::OnMouseDown(std::int16_t& Button, std::int16_t& /*Shift*/, float& /*X*/, float& /*Y*/) {
  const auto self = hold();
  if (Button != runtime::RightButton) return runtime::StatusOk;

  const std::int32_t answer = self->messageBox(u"Do You want to Exit?", ExitQuestionStyle, u"Exit");
  if (answer != runtime::box::Yes) return runtime::StatusOk;

  const std::u16string text = std::u16string(u"If any bug found please mail to me.") + u"\n" + u"\n" + u"email: " +
                              AuthorEmail + u" and" + u"\n" + u"web address : " + AuthorWebAddress + u"\n" + u"\n" +
                              u"Thank You. Best of Luck";
  self->messageBox(text, FarewellStyle, u"Thank You");
  // The farewell has been closed, however that happened: only now does the run end.
  self->endRun();
  return runtime::StatusOk;
}

}  // namespace quenlow
