// The x11 backend's input: the window's presses, releases, motion and keys with
// Windows' codes (input_codes.hpp), judged around a box by the server's times
// (xcommon/input_gate.hpp), and the keyboard focus given to the window.
#define XK_MISCELLANY
#include <X11/keysymdef.h>

#include <algorithm>
#include <span>

#include "platform/x11/input_codes.hpp"
#include "platform/x11/state.hpp"
#include "platform/x11/x11_platform.hpp"

namespace quenlow::platform::x11 {
namespace {

// Valid only for the event kinds deliverInput handles: others keep different fields at this
// offset, so the gate would judge them by a meaningless time.
std::uint32_t timeOf(const xcb_generic_event_t& event) {
  // Presses, releases, motion and keys share the layout up to the time.
  return reinterpret_cast<const xcb_button_press_event_t&>(event).time;
}

void loadKeyboard(const Display& display, Keyboard& keyboard) {
  xcb_connection_t* connection = display.connection;
  const xcb_setup_t* setup = xcb_get_setup(connection);
  keyboard.minKeycode = setup->min_keycode;
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const auto mappingCookie = xcb_get_keyboard_mapping(connection, setup->min_keycode, count);
  const auto modifiersCookie = xcb_get_modifier_mapping(connection);
  const auto mapping = owned(xcb_get_keyboard_mapping_reply(connection, mappingCookie, nullptr));
  const auto modifiers = owned(xcb_get_modifier_mapping_reply(connection, modifiersCookie, nullptr));
  if (!mapping || !modifiers) return;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
  keyboard.symbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  keyboard.symbolsPerKeycode = mapping->keysyms_per_keycode;
  // Num Lock is whichever modifier holds a key whose symbol it is.
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int perModifier = modifiers->keycodes_per_modifier;
  keyboard.numLockMask = 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t code = keycodes[modifier * perModifier + i];
      if (code < keyboard.minKeycode) continue;
      const std::size_t first = static_cast<std::size_t>(code - keyboard.minKeycode) * keyboard.symbolsPerKeycode;
      for (std::size_t k = 0; k < keyboard.symbolsPerKeycode && first + k < keyboard.symbols.size(); ++k) {
        if (keyboard.symbols[first + k] == XK_Num_Lock)
          keyboard.numLockMask = static_cast<std::uint16_t>(1 << modifier);
      }
    }
  }
}

// The table is loaded at the first key and again whenever it is found empty. A keycode outside it
// yields an empty meaning, which is also what a failed load comes to.
KeyMeaning meaningOf(Display& display, xcb_keycode_t code, std::uint16_t modifiers) {
  Keyboard& keyboard = display.keyboard;
  if (keyboard.symbols.empty()) loadKeyboard(display, keyboard);
  if (code < keyboard.minKeycode || keyboard.symbolsPerKeycode == 0) return {};
  const std::size_t first = static_cast<std::size_t>(code - keyboard.minKeycode) * keyboard.symbolsPerKeycode;
  if (first >= keyboard.symbols.size()) return {};
  // Cut off at the table's end, so that a short last run gives fewer columns; keyMeaning reads the
  // absent ones as 0.
  const std::span<const std::uint32_t> columns(
      keyboard.symbols.data() + first,
      std::min<std::size_t>(keyboard.symbolsPerKeycode, keyboard.symbols.size() - first));
  return keyMeaning(KeySymbols{columns}, modifiers, keyboard.numLockMask);
}

// Zero for every other key, so that deliverKey can OR the result in without a test.
std::int16_t modifierKeyCode(std::int32_t virtualKey) {
  switch (virtualKey) {
    case vk::Shift: return ShiftKey;
    case vk::Control: return ControlKey;
    case vk::Menu: return AltKey;
    default: return 0;
  }
}

void deliverButton(State& state, const xcb_button_press_event_t& event, bool press) {
  const std::optional<std::int16_t> code = buttonCode(event.detail);
  if (!code) return;
  Window& w = *state.window;
  state.display.lastInputTime = event.time;
  bool second = false;
  if (press) {
    w.buttonsHeld = static_cast<std::int16_t>(w.buttonsHeld | *code);
    second = w.doubleClick.press(
        event.detail, event.time, event.root_x, event.root_y,
        {static_cast<std::uint32_t>(xcommon::DoubleClickTime.count()), xcommon::DoubleClickDistance});
  } else {
    w.buttonsHeld = static_cast<std::int16_t>(w.buttonsHeld & ~*code);
  }
  EventSink* target = sinkOf(state);
  if (target == nullptr) return;
  const MouseEvent reported{*code, shiftCode(event.state), event.event_x, event.event_y};
  if (!press) {
    target->mouseReleased(reported);
  } else if (second) {
    target->mouseDoubleClicked(reported);
  } else {
    target->mousePressed(reported);
  }
}

// Without XKB the server repeats a held key as a release and a press of it at the same
// time: Windows repeats the down alone. The press is in the queue or on its way, written
// by the server with the release.
bool repeatFollows(State& state, const xcb_key_release_event_t& release) {
  if (state.display.detectableRepeat) return false;
  readConnection(state);
  if (state.display.queue.empty()) return false;
  const xcb_generic_event_t& next = *state.display.queue.front();
  if ((next.response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(next);
  return press.detail == release.detail && press.time == release.time && press.event == release.event;
}

void deliverKey(State& state, const xcb_key_press_event_t& event, bool press) {
  state.display.lastInputTime = event.time;
  const KeyMeaning meaning = meaningOf(state.display, event.detail, event.state);
  // X reports the state before the event; Windows counts a shift key as held from
  // its own press.
  const std::int16_t own = modifierKeyCode(meaning.virtualKey);
  // Pressing Shift alone arrives with the Shift bit still clear; adding the key's own code makes
  // its Down carry ShiftKey.
  const auto shift = static_cast<std::int16_t>(shiftCode(event.state) | (press ? own : 0));
  if (!press && repeatFollows(state, event)) return;
  EventSink* target = sinkOf(state);
  if (target == nullptr) return;
  if (!press) {
    target->keyEvent(KeyEvent{KeyAction::Up, meaning.virtualKey, shift});
    return;
  }
  target->keyEvent(KeyEvent{KeyAction::Down, meaning.virtualKey, shift});
  // Ctrl+A gives a Down with 65 and then a Press with 1, while an arrow key has no text and gives
  // the Down alone. The sink is asked for again because the Down's handler may have ended the
  // window.
  if (meaning.text != 0 && sinkOf(state) != nullptr) target->keyEvent(KeyEvent{KeyAction::Press, meaning.text, shift});
  // Without a window manager nobody else turns Alt+F4 into a close.
  if (meaning.virtualKey == vk::F4 && shift == AltKey) closeRequested(state);
}

// Needs state.window to exist, as the button and motion paths use it unchecked.
void deliverInput(State& state, const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_BUTTON_PRESS: deliverButton(state, reinterpret_cast<const xcb_button_press_event_t&>(event), true); break;
    case XCB_BUTTON_RELEASE:
      deliverButton(state, reinterpret_cast<const xcb_button_press_event_t&>(event), false);
      break;
    case XCB_MOTION_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      if (EventSink* target = sinkOf(state)) {
        // Motion carries all the buttons held, as deliverButton gathered them, where a press or
        // release carries just its own.
        target->mouseMoved(MouseEvent{state.window->buttonsHeld, shiftCode(e.state), e.event_x, e.event_y});
      }
      break;
    }
    case XCB_KEY_PRESS: deliverKey(state, reinterpret_cast<const xcb_key_press_event_t&>(event), true); break;
    case XCB_KEY_RELEASE: deliverKey(state, reinterpret_cast<const xcb_key_press_event_t&>(event), false); break;
    default: break;
  }
}

}  // namespace

// Takes ownership of the event: a held one moves to the back of the window's queue, keeping the
// order of arrival, and any other is freed on return. The gate is also told whether earlier input
// is still held.
void gateInput(State& state, Event event) {
  const xcommon::InputGate& gate = state.boxes.gate;
  std::deque<Event>& held = state.window->held;
  switch (gate.judge(timeOf(*event), !held.empty())) {
    case xcommon::InputGate::Verdict::Pass: deliverInput(state, *event); break;
    case xcommon::InputGate::Verdict::Hold: held.push_back(std::move(event)); break;
    case xcommon::InputGate::Verdict::Drop: break;
  }
}

void releaseHeld(State& state) {
  const xcommon::InputGate& gate = state.boxes.gate;
  // A handler may end the window while held input is handed on.
  while (state.window && !state.window->held.empty() && !gate.waiting()) {
    // Taken out before delivery, so the event outlives a window its handler ends, and a nested
    // call cannot deliver it twice. If the gate starts waiting again meanwhile, the rest stay held
    // in order.
    const Event event = std::move(state.window->held.front());
    state.window->held.pop_front();
    if (gate.judge(timeOf(*event), false) == xcommon::InputGate::Verdict::Pass) deliverInput(state, *event);
  }
}

// Gives the window the keyboard: itself without a window manager, through the manager's
// _NET_ACTIVE_WINDOW (as an application's request) under one. As of the server's
// `time` (0: now), so that a later request for the focus, a box's, is not undone.
void activate(State& state, std::uint32_t time) {
  if (!state.window || !state.window->viewable) return;
  const Display& d = state.display;
  const Window& w = *state.window;
  if (!w.reparented) {
    xcb_set_input_focus(d.connection, XCB_INPUT_FOCUS_POINTER_ROOT, w.id, time);
  } else {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w.id;
    message.type = d.atoms[NetActiveWindow];
    message.data.data32[0] = 1;
    message.data.data32[1] = time;
    xcb_send_event(d.connection, 0, d.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  }
  xcb_flush(d.connection);
}

}  // namespace quenlow::platform::x11
