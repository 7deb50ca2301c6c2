// Form1's stored description: its settings, its picture, Timer1 and the bindings.
#include "program/form1.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "program/box_styles.hpp"

namespace quenlow {
namespace resources {
extern const std::uint8_t BackgroundJpeg[];
extern const std::size_t BackgroundJpegSize;
}  // namespace resources

namespace {

using runtime::Notification;

// Timer1() takes entry 0, and the run refuses a form with more than one timer. At 120 twips a tick
// the width reaches 10200 on tick 85, about 850 ms in, if the platform leaves it as written.
constexpr std::array Timers{
    runtime::TimerDescription{.name = u"Timer1", .intervalMilliseconds = 10, .enabled = true},
};

// Component names must match the form's and the timer's exactly: dispatch takes the first entry
// that fits and silently drops a notification that has none.
constexpr std::array Bindings{
    runtime::bind<&Form1::OnLoad>(u"Form1", Notification::Load),
    runtime::bind<&Form1::OnClick>(u"Form1", Notification::Click),
    runtime::bind<&Form1::OnMouseDown>(u"Form1", Notification::MouseDown),
    runtime::bind<&Form1::OnTimer1Tick>(u"Timer1", Notification::Timer),
};

// The form must be owned by a shared_ptr from the start, because hold() calls shared_from_this.
std::shared_ptr<runtime::Form> createForm1(runtime::FormSite& site, const runtime::FormDescription& description) {
  return std::make_shared<Form1>(site, description);
}

}  // namespace

const runtime::FormDescription& form1Description() {
  // Static because each form keeps a reference to it for its whole life.
  static const runtime::FormDescription description{
      .name = u"Form1",
      .borderStyle = runtime::BorderStyle::None,
      .showInTaskbar = false,
      .startPosition = runtime::StartPosition::CenterScreen,
      .designWidth = 10470.0f,
      .designHeight = 7230.0f,
      .caption = u"Form1",
      .picture = {resources::BackgroundJpeg, resources::BackgroundJpegSize},
      // The system's face colour; it shows only beyond the picture on dense screens.
      .backColour = {0xF0, 0xF0, 0xF0},
      .visible = true,
      .timers = Timers,
      .bindings = Bindings,
      .messageBoxStyles = BoxStyles,
      .create = createForm1,
  };
  return description;
}

}  // namespace quenlow
