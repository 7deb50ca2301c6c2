// Form1, the program's one window, and its four handlers.
#pragma once

#include <cstdint>
#include <memory>

#include "runtime/description.hpp"
#include "runtime/form.hpp"

namespace quenlow {

class Form1 final : public runtime::Form {
 public:
  Form1(runtime::FormSite& site, const runtime::FormDescription& description) : Form(site, description) {}

  // Form1's load notification: before the window is first shown.
  runtime::Status OnLoad();
  // Each tick of Timer1.
  runtime::Status OnTimer1Tick();
  // Each click on the window.
  runtime::Status OnClick();
  // Each press of a mouse button over the window.
  runtime::Status OnMouseDown(std::int16_t& Button, std::int16_t& Shift, float& X, float& Y);

  // Form1's member that yields its timer; it returns no status.
  runtime::TimerRef Timer1() const { return timer(0); }

 private:
  // The counted reference each handler holds on the window while it runs.
  std::shared_ptr<Form1> hold() { return std::static_pointer_cast<Form1>(Form::hold()); }
};

// The stored description the runtime builds Form1 from.
const runtime::FormDescription& form1Description();

}  // namespace quenlow
