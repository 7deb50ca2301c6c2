// The opening: Form1 starts from nothing and grows about its centre, one step a tick.
#include "program/opening.hpp"

#include "program/form1.hpp"
#include "runtime/status.hpp"

namespace quenlow {

using runtime::checkFloat;
using runtime::checkStatus;
using runtime::Interface;
using runtime::Member;
using runtime::Status;
using runtime::StatusOk;

Status Form1::OnLoad() {
  const auto self = hold();
  checkStatus(self->setTop(0.0f), *self, Interface::Form, Member::SetTop);
  checkStatus(self->setLeft(0.0f), *self, Interface::Form, Member::SetLeft);
  checkStatus(self->setWidth(0.0f), *self, Interface::Form, Member::SetWidth);
  checkStatus(self->setHeight(0.0f), *self, Interface::Form, Member::SetHeight);
  return StatusOk;
}

Status Form1::OnTimer1Tick() {
  const auto self = hold();
  // Every value is read back just before it is used: the window may have been
  // moved, resized or adjusted since the last write.
  float height = 0.0f;
  checkStatus(self->getHeight(height), *self, Interface::Form, Member::GetHeight);
  checkStatus(self->setHeight(checkFloat(height + HeightStep)), *self, Interface::Form, Member::SetHeight);

  float width = 0.0f;
  checkStatus(self->getWidth(width), *self, Interface::Form, Member::GetWidth);
  checkStatus(self->setWidth(checkFloat(width + WidthStep)), *self, Interface::Form, Member::SetWidth);

  float left = 0.0f;
  checkStatus(self->getLeft(left), *self, Interface::Form, Member::GetLeft);
  checkStatus(self->setLeft(checkFloat(left - LeftStep)), *self, Interface::Form, Member::SetLeft);

  float top = 0.0f;
  checkStatus(self->getTop(top), *self, Interface::Form, Member::GetTop);
  checkStatus(self->setTop(checkFloat(top - TopStep)), *self, Interface::Form, Member::SetTop);

  float finalWidth = 0.0f;
  checkStatus(self->getWidth(finalWidth), *self, Interface::Form, Member::GetWidth);
  // An ordered comparison: a width that is not a number keeps the timer running.
  if (finalWidth >= StopWidth) {
    const runtime::TimerRef timer = self->Timer1();
    checkStatus(timer->setEnabled(false), *timer, Interface::Timer, Member::SetEnabled);
  }
  return StatusOk;
}

}  // namespace quenlow
