// Stored descriptions: the project, its forms with their settings, pictures and
// timers, and the bindings of notifications to handlers. All static data: the
// program builds no window by code.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>

#include "runtime/status.hpp"

namespace quenlow::runtime {

class Form;
class FormSite;

enum class Notification : std::uint8_t {
  Load,
  Click,
  DoubleClick,
  MouseDown,
  MouseUp,
  MouseMove,
  KeyDown,
  KeyPress,
  KeyUp,
  Resize,
  Timer,
};

// The arguments of a mouse notification, passed to a handler by reference.
struct MouseArgs {
  std::int16_t button = 0;
  std::int16_t shift = 0;
  float x = 0.0f;  // twips from the client area's left edge
  float y = 0.0f;
};

using HandlerThunk = Status (*)(Form& form, MouseArgs& args);

// Ties one notification of one component (the form itself or one of its timers,
// by name) to one handler, a member function of the form's class.
struct Binding {
  std::u16string_view component;
  Notification notification;
  HandlerThunk handler;
};

namespace detail {
template <class Handler>
struct HandlerTraits;
template <class F>
struct HandlerTraits<Status (F::*)()> {
  using FormClass = F;
};
template <class F>
struct HandlerTraits<Status (F::*)(std::int16_t&, std::int16_t&, float&, float&)> {
  using FormClass = F;
};
}  // namespace detail

// bind<&Form1::OnClick>(u"Form1", Notification::Click)
template <auto Handler>
constexpr Binding bind(std::u16string_view component, Notification notification) {
  using F = typename detail::HandlerTraits<decltype(Handler)>::FormClass;
  return Binding{component, notification, [](Form& form, MouseArgs& args) -> Status {
                   auto& self = static_cast<F&>(form);
                   if constexpr (std::is_invocable_v<decltype(Handler), F&>) {
                     static_cast<void>(args);
                     return (self.*Handler)();
                   } else {
                     return (self.*Handler)(args.button, args.shift, args.x, args.y);
                   }
                 }};
}

enum class BorderStyle : std::uint8_t { None, Fixed, Sizable };
enum class StartPosition : std::uint8_t { Manual, CenterOwner, CenterScreen, WindowsDefault };

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
};

struct TimerDescription {
  std::u16string_view name;
  std::uint32_t intervalMilliseconds = 0;
  bool enabled = false;
};

struct FormDescription {
  std::u16string_view name;
  BorderStyle borderStyle = BorderStyle::Sizable;
  bool showInTaskbar = true;
  StartPosition startPosition = StartPosition::WindowsDefault;
  // Client size in twips that the form would open with, had no handler changed it.
  float designWidth = 0.0f;
  float designHeight = 0.0f;
  std::u16string_view caption;
  std::span<const std::uint8_t> picture;  // a baseline JPEG; the runtime refuses a form without one
  Colour backColour;
  bool visible = true;
  std::span<const TimerDescription> timers;
  std::span<const Binding> bindings;
  // The styles (box flags) of the message boxes its handlers show, so that the
  // platform can make them ready before the first one is asked for.
  std::span<const std::uint32_t> messageBoxStyles;
  // Makes the live form, an object of the form's own class.
  std::shared_ptr<Form> (*create)(FormSite& site, const FormDescription& description) = nullptr;
};

struct ProjectDescription {
  std::u16string_view name;
  // Null: the run begins with the start-up form, the only kind of project we run.
  void (*startProcedure)() = nullptr;
  const FormDescription* startupForm = nullptr;
  std::uint16_t locale = 0x0409;
  int threads = 1;
  std::u16string_view helpFile;
};

}  // namespace quenlow::runtime
