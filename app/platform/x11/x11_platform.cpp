// The default Linux backend: the window, its picture, its input and the loop on a
// raw xcb connection of its own, the kernel's timerfd and signalfd, and Qt Widgets
// for the message boxes alone, in a library loaded only when boxes are near.
//
// Implements: an unmanaged-looking but managed top-level window (no frame, no
// task-bar entry), the picture as its background pixmap (../xcommon/xcb.hpp), kept
// unmapped while it has no area; geometry applied in one request as the runtime
// hands it over, echoes told apart from moves from outside (../xcommon/echoes.hpp);
// a drift-free timer; input with Windows' codes (keys.hpp), judged around a box by
// the server's times (input_gate.hpp); closing by the window manager, Alt+F4,
// SIGTERM, SIGINT and SIGHUP; one line and exit status 1 when the display goes.
// Until Qt is up the loop is this file's own poll(); once it is, it is Qt's, with
// the same descriptors watched (boxes/boxes.cpp). The library is loaded on a
// thread of its own when the runtime says the opening is over, and Qt started on
// the loop's thread then; a box asked for before waits for both in this loop, its
// ticks and input going on. Does not implement: input methods,
// more than the X screen the display names, the keyboard's XKB groups beyond the
// first.
//
// The picture's bytes must outlive the window: nothing reads them after
// createWindow, but the contract lets a backend do so.
#include "x11_platform.hpp"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "boxes_abi.h"
#include "double_click.hpp"
#include "echoes.hpp"
#include "input_gate.hpp"
#include "keys.hpp"
#include "platform/utf8.hpp"
#include "signals.hpp"
#include "timer.hpp"
#include "xcb.hpp"

namespace quenlow::platform::x11 {
namespace {

using xcommon::displayLost;
using xcommon::InputGate;

constexpr std::int32_t AltF4 = 0x73;

struct FreeEvent {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
  return {reply, &std::free};
}

std::string latin1(std::u16string_view text) {
  std::string out;
  for (const char16_t c : text) out += c < 0x100 ? static_cast<char>(c) : '?';
  return out;
}

enum Atom {
  WmProtocols,
  WmDeleteWindow,
  NetWmName,
  Utf8String,
  NetWmPid,
  WmClientLeader,
  NetWmWindowType,
  NetWmWindowTypeNormal,
  NetWmWindowTypeUtility,
  MotifWmHints,
  NetWmUserTime,
  ServerTime,
  NetActiveWindow,
  AtomCount
};
constexpr std::array<const char*, AtomCount> AtomNames{"WM_PROTOCOLS",
                                                       "WM_DELETE_WINDOW",
                                                       "_NET_WM_NAME",
                                                       "UTF8_STRING",
                                                       "_NET_WM_PID",
                                                       "WM_CLIENT_LEADER",
                                                       "_NET_WM_WINDOW_TYPE",
                                                       "_NET_WM_WINDOW_TYPE_NORMAL",
                                                       "_NET_WM_WINDOW_TYPE_UTILITY",
                                                       "_MOTIF_WM_HINTS",
                                                       "_NET_WM_USER_TIME",
                                                       "_QUENLOW_SERVER_TIME",
                                                       "_NET_ACTIVE_WINDOW"};

enum class Boxes { Absent, Loading, Loaded, Started, Failed };

struct State {
  std::u16string programName;
  xcb_connection_t* connection = nullptr;
  const xcb_screen_t* screen = nullptr;
  std::array<xcb_atom_t, AtomCount> atoms{};
  xcommon::CloseSignals closeSignals;
  int timerFd = -1;
  int settleFd = -1;
  int loadFd = -1;

  EventSink* sink = nullptr;
  bool quitting = false;
  // Events read from the connection and not yet handled, oldest first.
  std::deque<Event> queue;

  // The window.
  xcb_window_t window = 0;
  xcommon::NativePicture picture;
  bool shown = false;
  bool mapRequested = false;
  bool viewable = false;
  // A window manager has put the window into a frame of its own.
  bool reparented = false;
  // Requests for no border so far.
  int borderRequests = 0;
  PixelRect requested{};
  std::optional<PixelRect> applied;
  std::optional<PixelRect> lastSeen;
  std::unique_ptr<xcommon::Echoes> echoes;

  // Input.
  xcommon::DoubleClickJudge doubleClick;
  std::int16_t buttonsHeld = 0;
  std::int16_t modifierKeysHeld = 0;
  std::uint32_t lastInputTime = 0;
  InputGate gate;
  std::deque<Event> held;
  std::vector<std::uint32_t> keySymbols;
  std::uint8_t minKeycode = 0;
  std::uint8_t symbolsPerKeycode = 0;
  std::uint16_t numLockMask = 0;

  // The boxes library.
  Boxes boxes = Boxes::Absent;
  std::thread loader;
  void* library = nullptr;
  const QuenlowBoxes* api = nullptr;
  QuenlowBoxesHost host{};
  std::array<int, 4> watched{};
  bool openingOver = false;
  bool prepared = false;
  std::vector<std::uint32_t> styles;
};

EventSink* sinkOf(const State& state) { return state.quitting ? nullptr : state.sink; }

void closeRequested(State& state) {
  if (EventSink* target = sinkOf(state)) target->closeRequested();
}

// --- The connection -----------------------------------------------------------------

void readConnection(State& state) {
  while (xcb_generic_event_t* event = xcb_poll_for_event(state.connection)) state.queue.emplace_back(event);
  if (xcb_connection_has_error(state.connection) != 0) displayLost();
}

// Events a reply brought in with it sit in xcb's queue, with nothing on the socket
// to wake a loop for them.
bool takeQueued(State& state) {
  while (xcb_generic_event_t* event = xcb_poll_for_queued_event(state.connection)) state.queue.emplace_back(event);
  return !state.queue.empty();
}

void setProperty(State& state, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::size_t count, const void* data) {
  xcb_change_property(state.connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
}

// --- Geometry -----------------------------------------------------------------------

// fixed: the size is also the least and the most the window takes. A tiling window
// manager floats a window of fixed size rather than tile it (dwm decides so once,
// when it takes the window in; i3 too), and keeps it floating after; others
// clamp every later request to it, so that it is fixed only while being taken in.
void writeNormalHints(State& state, bool fixed) {
  // Placed and sized by the program, as a window manager must leave it.
  constexpr std::uint32_t USPosition = 1, USSize = 2, PPosition = 4, PSize = 8, PMinSize = 16, PMaxSize = 32,
                          PWinGravity = 512;
  std::array<std::uint32_t, 18> hints{};
  hints[0] = USPosition | USSize | PPosition | PSize | PWinGravity | (fixed ? PMinSize | PMaxSize : 0);
  hints[1] = static_cast<std::uint32_t>(state.requested.left);
  hints[2] = static_cast<std::uint32_t>(state.requested.top);
  hints[3] = static_cast<std::uint32_t>(state.requested.width);
  hints[4] = static_cast<std::uint32_t>(state.requested.height);
  if (fixed) {
    hints[5] = hints[7] = hints[3];
    hints[6] = hints[8] = hints[4];
  }
  hints[17] = XCB_GRAVITY_NORTH_WEST;
  setProperty(state, state.window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, hints.size(), hints.data());
}

void requestRect(State& state, const PixelRect& rect) {
  const std::array<std::uint32_t, 4> values{static_cast<std::uint32_t>(rect.left), static_cast<std::uint32_t>(rect.top),
                                            static_cast<std::uint32_t>(rect.width),
                                            static_cast<std::uint32_t>(rect.height)};
  xcb_configure_window(state.connection, state.window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                       values.data());
}

void applyGeometry(State& state) {
  if (state.window == 0) return;
  const PixelRect& requested = state.requested;
  const bool hasArea = requested.width > 0 && requested.height > 0;
  // Between the map and its notice a window manager is taking the window in with
  // the size it was mapped with fixed: a request then would be clamped to it. The
  // latest one goes once the window shows, which is the first anybody sees of it.
  const bool beingTakenIn = state.mapRequested && !state.viewable;
  if (hasArea && state.applied != requested && beingTakenIn && state.applied) {
    // Meanwhile the rectangle it was mapped with, again, for nothing but an event to
    // the manager: openbox just started may leave the map request unread until one
    // comes.
    requestRect(state, *state.applied);
  } else if (hasArea && state.applied != requested) {
    // The background must cover the new size before the X server exposes it.
    state.picture.cover(requested.width, requested.height);
    state.echoes->expect(requested);
    requestRect(state, requested);
    state.applied = requested;
  }
  // X11 cannot show a window without area: it stays unmapped until it has one.
  const bool mapped = state.shown && hasArea;
  if (mapped && !state.mapRequested) {
    writeNormalHints(state, true);
    // Window managers drop the state when a window is withdrawn.
    xcommon::setSkipTaskbar(state.connection, state.window);
    xcb_map_window(state.connection, state.window);
    state.mapRequested = true;
  } else if (!mapped && state.mapRequested) {
    xcb_unmap_window(state.connection, state.window);
    // ICCCM 4.1.4: a window manager learns of the withdrawal from this.
    xcb_unmap_notify_event_t withdrawn{};
    withdrawn.response_type = XCB_UNMAP_NOTIFY;
    withdrawn.event = state.screen->root;
    withdrawn.window = state.window;
    xcb_send_event(state.connection, 0, state.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&withdrawn));
    state.mapRequested = false;
  }
  xcb_flush(state.connection);
}

// A window manager that gives every window a border of its own (awesome) sets it as
// it takes the window in, and takes the window's request for none after; asked for
// while openbox takes the window in, openbox at times never maps it. Alone in its
// request: dwm reads nothing else from one that sets the border. Asked again when the
// manager sets a border after all (awesome's rules may run after the window shows),
// a few times at most, since one that keeps its border (dwm) would be asked for ever.
void askNoBorder(State& state) {
  constexpr int MostAsked = 3;
  if (state.borderRequests >= MostAsked) return;
  ++state.borderRequests;
  const std::uint32_t noBorder = 0;
  xcb_configure_window(state.connection, state.window, XCB_CONFIG_WINDOW_BORDER_WIDTH, &noBorder);
}

// The window manager has taken the window in and shown it.
void takenIn(State& state) {
  writeNormalHints(state, false);
  askNoBorder(state);
  applyGeometry(state);
}

void reportOutside(State& state, const PixelRect& rect) {
  // What the window now holds is what the next request starts from.
  state.requested = rect;
  state.applied = rect;
  if (EventSink* target = sinkOf(state)) target->geometryChanged(rect);
}

void configured(State& state, const xcb_configure_notify_event_t& event) {
  if (event.border_width != 0 && state.viewable) askNoBorder(state);
  PixelRect seen{event.x, event.y, event.width, event.height};
  // A real event in a window manager's frame is relative to the frame; the manager's
  // own (sent) ones are in the root's coordinates.
  if (state.reparented && (event.response_type & 0x80) == 0) {
    const auto reply = owned(xcb_translate_coordinates_reply(
        state.connection, xcb_translate_coordinates(state.connection, state.window, state.screen->root, 0, 0),
        nullptr));
    if (!reply) {
      if (xcb_connection_has_error(state.connection) != 0) displayLost();
      return;
    }
    seen.left = reply->dst_x;
    seen.top = reply->dst_y;
  }
  state.lastSeen = seen;
  if (state.echoes->seen(seen, state.viewable)) reportOutside(state, seen);
}

// The echoes were given up on: whatever the window holds now, if not what was asked
// for last, came from outside.
void settle(State& state) {
  if (state.window == 0 || !state.viewable || !state.lastSeen) return;
  if (*state.lastSeen != state.requested) reportOutside(state, *state.lastSeen);
}

void armSettle(State& state, bool armed) {
  const auto settle = xcommon::Echoes::DefaultSettle;
  const itimerspec spec{{0, 0}, armed ? timespec{0, static_cast<long>(settle.count()) * 1000000L} : timespec{0, 0}};
  timerfd_settime(state.settleFd, 0, &spec, nullptr);
}

// --- Input --------------------------------------------------------------------------

std::uint32_t timeOf(const xcb_generic_event_t& event) {
  // Presses, releases, motion and keys share the layout up to the time.
  return reinterpret_cast<const xcb_button_press_event_t&>(event).time;
}

void loadKeyboard(State& state) {
  const xcb_setup_t* setup = xcb_get_setup(state.connection);
  state.minKeycode = setup->min_keycode;
  const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
  const auto mappingCookie = xcb_get_keyboard_mapping(state.connection, setup->min_keycode, count);
  const auto modifiersCookie = xcb_get_modifier_mapping(state.connection);
  const auto mapping = owned(xcb_get_keyboard_mapping_reply(state.connection, mappingCookie, nullptr));
  const auto modifiers = owned(xcb_get_modifier_mapping_reply(state.connection, modifiersCookie, nullptr));
  if (!mapping || !modifiers) return;
  const xcb_keysym_t* symbols = xcb_get_keyboard_mapping_keysyms(mapping.get());
  state.keySymbols.assign(symbols, symbols + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
  state.symbolsPerKeycode = mapping->keysyms_per_keycode;
  // Num Lock is whichever modifier holds a key whose symbol it is.
  constexpr std::uint32_t NumLock = 0xff7f;
  const xcb_keycode_t* keycodes = xcb_get_modifier_mapping_keycodes(modifiers.get());
  const int perModifier = modifiers->keycodes_per_modifier;
  state.numLockMask = 0;
  for (int modifier = 0; modifier < 8; ++modifier) {
    for (int i = 0; i < perModifier; ++i) {
      const xcb_keycode_t code = keycodes[modifier * perModifier + i];
      if (code < state.minKeycode) continue;
      const std::size_t first = static_cast<std::size_t>(code - state.minKeycode) * state.symbolsPerKeycode;
      for (std::size_t k = 0; k < state.symbolsPerKeycode && first + k < state.keySymbols.size(); ++k) {
        if (state.keySymbols[first + k] == NumLock) state.numLockMask = static_cast<std::uint16_t>(1 << modifier);
      }
    }
  }
}

KeyMeaning meaningOf(State& state, xcb_keycode_t code, std::uint16_t modifiers) {
  if (state.keySymbols.empty()) loadKeyboard(state);
  if (code < state.minKeycode || state.symbolsPerKeycode == 0) return {};
  const std::size_t first = static_cast<std::size_t>(code - state.minKeycode) * state.symbolsPerKeycode;
  if (first >= state.keySymbols.size()) return {};
  const std::span<const std::uint32_t> columns(
      state.keySymbols.data() + first, std::min<std::size_t>(state.symbolsPerKeycode, state.keySymbols.size() - first));
  return keyMeaning(KeySymbols{columns}, modifiers, state.numLockMask);
}

std::int16_t modifierKeyCode(std::int32_t virtualKey) {
  switch (virtualKey) {
    case 0x10: return ShiftKey;
    case 0x11: return ControlKey;
    case 0x12: return AltKey;
    default: return 0;
  }
}

void deliverButton(State& state, const xcb_button_press_event_t& event, bool press) {
  const std::optional<std::int16_t> code = buttonCode(event.detail);
  if (!code) return;
  state.lastInputTime = event.time;
  bool second = false;
  if (press) {
    state.buttonsHeld = static_cast<std::int16_t>(state.buttonsHeld | *code);
    second = state.doubleClick.press(event.detail, event.time, event.root_x, event.root_y,
                                     {static_cast<std::uint32_t>(DoubleClickTime.count()), DoubleClickDistance});
  } else {
    state.buttonsHeld = static_cast<std::int16_t>(state.buttonsHeld & ~*code);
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

// A release followed at once by a press of the same key at the same time is the
// server's repeat of a held key: Windows repeats the down alone.
bool repeatFollows(State& state, const xcb_key_release_event_t& release) {
  readConnection(state);
  if (state.queue.empty()) return false;
  const xcb_generic_event_t& next = *state.queue.front();
  if ((next.response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto& press = reinterpret_cast<const xcb_key_press_event_t&>(next);
  return press.detail == release.detail && press.time == release.time && press.event == release.event;
}

void deliverKey(State& state, const xcb_key_press_event_t& event, bool press) {
  state.lastInputTime = event.time;
  const KeyMeaning meaning = meaningOf(state, event.detail, event.state);
  // X reports the state before the event; Windows counts a shift key as held from
  // its own press.
  const std::int16_t own = modifierKeyCode(meaning.virtualKey);
  const auto shift = static_cast<std::int16_t>(shiftCode(event.state) | (press ? own : 0));
  if (!press && repeatFollows(state, event)) return;
  EventSink* target = sinkOf(state);
  if (target == nullptr) return;
  if (!press) {
    target->keyEvent(KeyEvent{KeyAction::Up, meaning.virtualKey, shift});
    return;
  }
  target->keyEvent(KeyEvent{KeyAction::Down, meaning.virtualKey, shift});
  if (meaning.text != 0 && sinkOf(state) != nullptr) target->keyEvent(KeyEvent{KeyAction::Press, meaning.text, shift});
  // Without a window manager nobody else turns Alt+F4 into a close.
  if (meaning.virtualKey == AltF4 && shift == AltKey) closeRequested(state);
}

void deliverInput(State& state, const xcb_generic_event_t& event) {
  switch (event.response_type & 0x7f) {
    case XCB_BUTTON_PRESS: deliverButton(state, reinterpret_cast<const xcb_button_press_event_t&>(event), true); break;
    case XCB_BUTTON_RELEASE:
      deliverButton(state, reinterpret_cast<const xcb_button_press_event_t&>(event), false);
      break;
    case XCB_MOTION_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
      if (EventSink* target = sinkOf(state)) {
        target->mouseMoved(MouseEvent{state.buttonsHeld, shiftCode(e.state), e.event_x, e.event_y});
      }
      break;
    }
    case XCB_KEY_PRESS: deliverKey(state, reinterpret_cast<const xcb_key_press_event_t&>(event), true); break;
    case XCB_KEY_RELEASE: deliverKey(state, reinterpret_cast<const xcb_key_press_event_t&>(event), false); break;
    default: break;
  }
}

void gateInput(State& state, Event event) {
  switch (state.gate.judge(timeOf(*event), !state.held.empty())) {
    case InputGate::Verdict::Pass: deliverInput(state, *event); break;
    case InputGate::Verdict::Hold: state.held.push_back(std::move(event)); break;
    case InputGate::Verdict::Drop: break;
  }
}

void releaseHeld(State& state) {
  while (!state.held.empty() && !state.gate.waiting()) {
    const Event event = std::move(state.held.front());
    state.held.pop_front();
    if (state.gate.judge(timeOf(*event), false) == InputGate::Verdict::Pass) deliverInput(state, *event);
  }
}

// Gives the window the keyboard: itself without a window manager, through the manager's
// _NET_ACTIVE_WINDOW (as an application's request) under one.
void activate(State& state) {
  if (state.window == 0 || !state.viewable) return;
  if (!state.reparented) {
    xcb_set_input_focus(state.connection, XCB_INPUT_FOCUS_POINTER_ROOT, state.window, XCB_CURRENT_TIME);
  } else {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = state.window;
    message.type = state.atoms[NetActiveWindow];
    message.data.data32[0] = 1;
    message.data.data32[1] = state.lastInputTime;
    xcb_send_event(state.connection, 0, state.screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
  }
  xcb_flush(state.connection);
}

// --- The boxes library --------------------------------------------------------------

// Empty when the program's own place cannot be read (no /proc in a sandbox, say).
std::filesystem::path libraryPath() {
  // Fixed at build time relative to the program itself, never from the environment
  // or the current directory: a library named from outside would be code run. A
  // relative path would be the working folder's, so only an absolute one will do.
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return self.parent_path() / QUENLOW_BOXES_PATH;
}

// On the loader thread (or the loop's, when a box cannot wait): nothing here touches
// the state but the library's handle and its entry. It does not throw: a library
// that cannot be had leaves the program without boxes, and the first box asked
// for fails by the run's policy.
void loadLibrary(State& state) noexcept {
  try {
    const std::filesystem::path path = libraryPath();
    if (path.empty()) return;
    state.library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  } catch (...) {
    return;
  }
  if (state.library == nullptr) return;
  using Entry = decltype(&quenlow_boxes);
  const auto entry = reinterpret_cast<Entry>(dlsym(state.library, "quenlow_boxes"));
  state.api = entry != nullptr ? entry(QUENLOW_BOXES_ABI) : nullptr;
  if (state.api != nullptr) state.api->preload();
}

void loaded(State& state) {
  if (state.loader.joinable()) state.loader.join();
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = read(state.loadFd, &count, sizeof count);
  if (state.boxes != Boxes::Loading) return;
  state.boxes = state.api != nullptr ? Boxes::Loaded : Boxes::Failed;
}

void beginLoading(State& state) {
  if (state.boxes != Boxes::Absent) return;
  state.boxes = Boxes::Loading;
  // Loading Qt's libraries is the slow part and makes no object of Qt's: it leaves
  // the loop. The thread inherits the blocked close signals.
  try {
    state.loader = std::thread([&state] {
      loadLibrary(state);
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = write(state.loadFd, &one, sizeof one);
    });
  } catch (const std::system_error&) {
    loadLibrary(state);
    loaded(state);
  }
}

void dispatchQueue(State& state);
void timerReadable(State& state);
void signalReadable(State& state);
void settleReadable(State& state);

void hostReadable(void* context, int descriptor) {
  State& state = *static_cast<State*>(context);
  if (descriptor == xcb_get_file_descriptor(state.connection)) {
    readConnection(state);
  } else if (descriptor == state.timerFd) {
    timerReadable(state);
  } else if (descriptor == state.closeSignals.fd) {
    signalReadable(state);
  } else if (descriptor == state.settleFd) {
    settleReadable(state);
  }
  takeQueued(state);
  dispatchQueue(state);
}

int hostAboutToWait(void* context) {
  State& state = *static_cast<State*>(context);
  xcb_flush(state.connection);
  return takeQueued(state) ? 1 : 0;
}

void hostBoxShowing(void* context, std::uint32_t box) {
  State& state = *static_cast<State*>(context);
  // A box before any window blocks no input, and the server's time is asked for on
  // the window: the root's property changes never reach this connection.
  if (state.window == 0) return;
  state.gate.boxShowing();
  // The window manager gives the box the focus when it comes of the user's last
  // input on the window, which Qt never saw.
  if (state.lastInputTime != 0) {
    setProperty(state, box, state.atoms[NetWmUserTime], XCB_ATOM_CARDINAL, 32, 1, &state.lastInputTime);
  }
  xcommon::requestServerTime(state.connection, state.window, state.atoms[ServerTime]);
}

void hostBoxHidden(void* context) {
  State& state = *static_cast<State*>(context);
  if (state.window == 0) return;
  state.gate.boxHidden();
  xcommon::requestServerTime(state.connection, state.window, state.atoms[ServerTime]);
  // Without a window manager nobody gives the window its keyboard back.
  if (!state.reparented) activate(state);
}

void startQt(State& state) {
  if (state.boxes != Boxes::Loaded) return;
  state.watched = {xcb_get_file_descriptor(state.connection), state.timerFd, state.closeSignals.fd, state.settleFd};
  state.host = QuenlowBoxesHost{&state,
                                reinterpret_cast<const std::uint16_t*>(state.programName.data()),
                                state.programName.size(),
                                state.watched.data(),
                                state.watched.size(),
                                &hostReadable,
                                &hostAboutToWait,
                                &hostBoxShowing,
                                &hostBoxHidden};
  // Said by the run once a box is asked for: the box cannot be shown.
  if (state.api->start(&state.host) != 0) {
    state.boxes = Boxes::Failed;
    return;
  }
  state.boxes = Boxes::Started;
}

// Whatever is due once a turn of the loop is over: Qt is started only once the
// opening is over, so that it takes nothing from the opening's ticks or its CPU.
void afterTurn(State& state) {
  if (!state.openingOver || state.quitting) return;
  if (state.boxes == Boxes::Loaded) startQt(state);
  if (state.boxes == Boxes::Started && !state.prepared) {
    state.prepared = true;
    state.api->prepare(state.styles.data(), state.styles.size());
  }
}

void pollOnce(State& state, int timeout);

// A box asked for before Qt is up waits for it in this loop, so that ticks and input go
// on meanwhile as they would inside the box.
bool ensureStarted(State& state) {
  beginLoading(state);
  while (state.boxes == Boxes::Loading && !state.quitting) pollOnce(state, -1);
  startQt(state);
  // A tick that came due while Qt started runs before the box is made, so that the
  // opening loses one stall's ticks rather than two.
  if (state.boxes == Boxes::Started) state.api->processEvents(0);
  return state.boxes == Boxes::Started;
}

// --- The loop -----------------------------------------------------------------------

void handle(State& state, Event event) {
  const std::uint8_t type = event->response_type & 0x7f;
  switch (type) {
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
    case XCB_MOTION_NOTIFY:
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      if (reinterpret_cast<const xcb_button_press_event_t&>(*event).event == state.window && state.window != 0) {
        gateInput(state, std::move(event));
      }
      break;
    case XCB_CONFIGURE_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(*event);
      if (e.window == state.window && state.window != 0) configured(state, e);
      break;
    }
    case XCB_REPARENT_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_reparent_notify_event_t&>(*event);
      if (e.window == state.window) state.reparented = e.parent != state.screen->root;
      break;
    }
    case XCB_MAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(*event);
      if (e.window != state.window || state.window == 0) break;
      state.viewable = true;
      takenIn(state);
      // Shown, the window is the active one, as a program's first window is on
      // Windows: window-manager keys such as Alt+F4 act on it.
      activate(state);
      break;
    }
    case XCB_UNMAP_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_unmap_notify_event_t&>(*event);
      if (e.window == state.window) state.viewable = false;
      break;
    }
    case XCB_CLIENT_MESSAGE: {
      const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(*event);
      if (e.window == state.window && e.type == state.atoms[WmProtocols] && e.format == 32 &&
          e.data.data32[0] == state.atoms[WmDeleteWindow]) {
        closeRequested(state);
      }
      break;
    }
    case XCB_PROPERTY_NOTIFY: {
      const auto& e = reinterpret_cast<const xcb_property_notify_event_t&>(*event);
      if (e.atom == state.atoms[ServerTime]) {
        state.gate.timeArrived(e.time);
        releaseHeld(state);
      }
      break;
    }
    case XCB_MAPPING_NOTIFY: state.keySymbols.clear(); break;
    default: break;
  }
}

void dispatchQueue(State& state) {
  // One at a time: a handler may open a box, whose loop handles the rest.
  while (!state.queue.empty()) {
    Event event = std::move(state.queue.front());
    state.queue.pop_front();
    handle(state, std::move(event));
  }
}

void timerReadable(State& state) {
  if (!xcommon::takeExpiries(state.timerFd)) return;
  if (EventSink* target = sinkOf(state)) target->timerDue();
}

void signalReadable(State& state) {
  if (xcommon::takeCloseSignals(state.closeSignals.fd)) closeRequested(state);
}

void settleReadable(State& state) {
  if (!xcommon::takeExpiries(state.settleFd)) return;
  if (state.echoes) state.echoes->timedOut();
  settle(state);
}

void pollOnce(State& state, int timeout) {
  xcb_flush(state.connection);
  if (takeQueued(state)) timeout = 0;
  std::array<pollfd, 5> fds{{{xcb_get_file_descriptor(state.connection), POLLIN, 0},
                             {state.timerFd, POLLIN, 0},
                             {state.closeSignals.fd, POLLIN, 0},
                             {state.settleFd, POLLIN, 0},
                             {state.boxes == Boxes::Loading ? state.loadFd : -1, POLLIN, 0}}};
  if (poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return;
  if (fds[0].revents != 0) readConnection(state);
  dispatchQueue(state);
  if ((fds[1].revents & POLLIN) != 0) timerReadable(state);
  if ((fds[2].revents & POLLIN) != 0) signalReadable(state);
  if ((fds[3].revents & POLLIN) != 0) settleReadable(state);
  if ((fds[4].revents & POLLIN) != 0) loaded(state);
  afterTurn(state);
}

double resourceDpi(State& state) {
  // Xft.dpi in the resources on the root window, as desktops set it and as Qt reads it.
  const auto reply = owned(xcb_get_property_reply(
      state.connection,
      xcb_get_property(state.connection, 0, state.screen->root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 65536),
      nullptr));
  if (!reply) return 96.0;
  const std::string_view resources(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                   static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
  constexpr std::string_view Key = "Xft.dpi:";
  std::size_t at = 0;
  while (at < resources.size()) {
    const std::size_t end = std::min(resources.find('\n', at), resources.size());
    const std::string_view line = resources.substr(at, end - at);
    if (line.substr(0, Key.size()) == Key) {
      const std::string value(line.substr(Key.size()));
      const double dpi = std::strtod(value.c_str(), nullptr);
      // The runtime takes only a plausible density; this keeps out what is none.
      if (std::isfinite(dpi) && dpi > 0) return dpi;
    }
    at = end + 1;
  }
  return 96.0;
}

class X11Platform final : public Platform {
 public:
  explicit X11Platform(const ProgramInfo& program);
  ~X11Platform() override;
  X11Platform(const X11Platform&) = delete;
  X11Platform& operator=(const X11Platform&) = delete;

  void setEventSink(EventSink* sink) override { state_.sink = sink; }
  ScreenInfo screen() const override;
  void createWindow(const WindowSpec& spec) override;
  void destroyWindow() override;
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override;
  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override;
  void showWindow() override;
  void startTimer(std::chrono::milliseconds interval) override;
  void stopTimer() override;
  void prepareMessageBoxes(std::span<const std::uint32_t> styles) override;
  int showMessageBox(const MessageBoxRequest& request) override;
  void runEventLoop() override;
  void quit() override;

  State& state() { return state_; }
  const State& state() const { return state_; }

 private:
  State state_;
  double dpi_ = 96.0;
  // Read once at the start, as the density is.
  PixelRect monitor_{};
};

X11Platform::X11Platform(const ProgramInfo& program) {
  state_.programName = program.name;
  // The signals that end the run arrive through a descriptor the loop watches. They
  // are blocked before any thread starts (the loader, Qt's), so every thread
  // inherits the mask and none of them takes the signal's default action.
  state_.connection = xcommon::connectDisplay(&state_.screen);
  state_.closeSignals = xcommon::blockCloseSignals();
  state_.timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  state_.settleFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  state_.loadFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (state_.closeSignals.fd < 0 || state_.timerFd < 0 || state_.settleFd < 0 || state_.loadFd < 0) {
    for (const int fd : {state_.timerFd, state_.settleFd, state_.loadFd}) {
      if (fd >= 0) close(fd);
    }
    xcommon::restoreCloseSignals(state_.closeSignals);
    xcb_disconnect(state_.connection);
    throw PlatformError("cannot create the timer and signal descriptors");
  }
  std::array<xcb_intern_atom_cookie_t, AtomCount> cookies{};
  for (std::size_t i = 0; i < AtomCount; ++i) {
    cookies[i] =
        xcb_intern_atom(state_.connection, 0, static_cast<std::uint16_t>(std::strlen(AtomNames[i])), AtomNames[i]);
  }
  for (std::size_t i = 0; i < AtomCount; ++i) {
    const auto reply = owned(xcb_intern_atom_reply(state_.connection, cookies[i], nullptr));
    state_.atoms[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  }
  dpi_ = resourceDpi(state_);
  monitor_ = xcommon::primaryMonitor(state_.connection, *state_.screen);
  // Qt reads the same resource for the boxes' fonts: one the runtime does not believe
  // is replaced there by what it takes instead. No thread runs yet to race setenv.
  if (dpi_ < MinimumDpi || dpi_ > MaximumDpi) {
    setenv("QT_FONT_DPI", std::to_string(static_cast<int>(DefaultDpi)).c_str(), 1);
  }
  State* state = &state_;
  state_.echoes = std::make_unique<xcommon::Echoes>([state](bool armed) { armSettle(*state, armed); });
}

X11Platform::~X11Platform() {
  if (state_.loader.joinable()) state_.loader.join();
  if (state_.api != nullptr) state_.api->stop();
  destroyWindow();
  state_.queue.clear();
  state_.held.clear();
  xcb_disconnect(state_.connection);
  for (const int fd : {state_.timerFd, state_.settleFd, state_.loadFd}) close(fd);
  xcommon::restoreCloseSignals(state_.closeSignals);
  // The library stays loaded: Qt's libraries are not made to be unloaded.
}

ScreenInfo X11Platform::screen() const {
  return ScreenInfo{monitor_.left, monitor_.top, monitor_.width, monitor_.height, dpi_};
}

void X11Platform::createWindow(const WindowSpec& spec) {
  if (state_.window != 0) destroyWindow();
  State& s = state_;
  s.shown = false;
  s.mapRequested = false;
  s.viewable = false;
  s.reparented = false;
  s.borderRequests = 0;
  s.requested = {};
  s.applied.reset();
  s.lastSeen.reset();
  s.echoes->reset();
  s.doubleClick.forget();
  s.buttonsHeld = 0;

  s.window = xcb_generate_id(s.connection);
  const std::uint32_t events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                               XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                               XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  const std::array<std::uint32_t, 2> values{0, events};
  xcb_create_window(s.connection, XCB_COPY_FROM_PARENT, s.window, s.screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, s.screen->root_visual, XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK,
                    values.data());

  const std::string title = platform::toUtf8(spec.title);
  const std::string titleLatin1 = latin1(spec.title);
  setProperty(s, s.window, s.atoms[NetWmName], s.atoms[Utf8String], 8, title.size(), title.data());
  setProperty(s, s.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, titleLatin1.size(), titleLatin1.data());
  // The instance is the command's name, the class the program's, NUL after each.
  std::string wmClass = program_invocation_short_name;
  wmClass += '\0';
  wmClass += platform::toUtf8(s.programName);
  wmClass += '\0';
  setProperty(s, s.window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wmClass.size(), wmClass.data());
  const xcb_atom_t protocols = s.atoms[WmDeleteWindow];
  setProperty(s, s.window, s.atoms[WmProtocols], XCB_ATOM_ATOM, 32, 1, &protocols);
  // Input: the window takes the keyboard when the window manager offers it; it leads
  // its own group.
  constexpr std::uint32_t InputHint = 1, StateHint = 2, WindowGroupHint = 64, NormalState = 1;
  const std::array<std::uint32_t, 9> hints{
      InputHint | StateHint | WindowGroupHint, 1, NormalState, 0, 0, 0, 0, 0, s.window};
  setProperty(s, s.window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints.size(), hints.data());
  setProperty(s, s.window, s.atoms[WmClientLeader], XCB_ATOM_WINDOW, 32, 1, &s.window);
  const auto pid = static_cast<std::uint32_t>(getpid());
  setProperty(s, s.window, s.atoms[NetWmPid], XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::array<char, 256> host{};
  if (gethostname(host.data(), host.size() - 1) == 0) {
    setProperty(s, s.window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8, std::strlen(host.data()), host.data());
  }
  // Normal, which is what a window manager that follows EWMH reads (the first type it
  // knows). Utility after it for those that read every type listed: awesome takes
  // the highest it ranks and gives normal windows a title bar, i3 floats a window
  // that lists one.
  const std::array<xcb_atom_t, 2> types{s.atoms[NetWmWindowTypeNormal], s.atoms[NetWmWindowTypeUtility]};
  setProperty(s, s.window, s.atoms[NetWmWindowType], XCB_ATOM_ATOM, 32, types.size(), types.data());
  // No frame: the decorations flag given, no decorations.
  const std::array<std::uint32_t, 5> motif{2, 0, 0, 0, 0};
  setProperty(s, s.window, s.atoms[MotifWmHints], s.atoms[MotifWmHints], 32, motif.size(), motif.data());
  try {
    s.picture.install(s.connection, s.window, spec.picture, spec.background, 0, 0);
  } catch (...) {
    xcb_destroy_window(s.connection, s.window);
    xcb_flush(s.connection);
    s.window = 0;
    throw;
  }
}

void X11Platform::destroyWindow() {
  State& s = state_;
  if (s.window == 0) return;
  s.echoes->reset();
  armSettle(s, false);
  s.picture.release();
  if (xcb_connection_has_error(s.connection) == 0) {
    xcb_destroy_window(s.connection, s.window);
    xcb_flush(s.connection);
  }
  s.window = 0;
  s.shown = false;
  s.mapRequested = false;
  s.viewable = false;
  s.held.clear();
}

std::optional<PixelRect> X11Platform::fitWindowRect(const PixelRect& rect) const { return xcommon::fitX11Rect(rect); }

std::optional<PixelRect> X11Platform::setWindowGeometry(const PixelRect& rect) {
  state_.requested = rect;
  applyGeometry(state_);
  return std::nullopt;
}

void X11Platform::showWindow() {
  state_.shown = true;
  applyGeometry(state_);
}

void X11Platform::startTimer(std::chrono::milliseconds interval) { xcommon::startPeriodic(state_.timerFd, interval); }

void X11Platform::stopTimer() { xcommon::stopPeriodic(state_.timerFd); }

void X11Platform::prepareMessageBoxes(std::span<const std::uint32_t> styles) {
  // A manager whose rules ran after the window's first request (awesome, loaded) has
  // given its frame's border back by now, and no event of the window's told of it.
  if (state_.window != 0 && state_.viewable && state_.reparented) askNoBorder(state_);
  state_.styles.assign(styles.begin(), styles.end());
  state_.openingOver = true;
  beginLoading(state_);
  // Under Qt's loop already (a box came first): made ready now, after the tick
  // that ended the opening has reached the screen.
  if (state_.boxes == Boxes::Started) afterTurn(state_);
}

int X11Platform::showMessageBox(const MessageBoxRequest& request) {
  State& s = state_;
  if (s.quitting || !ensureStarted(s)) return 0;
  xcb_flush(s.connection);
  // Before any window, on the screen's centre.
  const ScreenInfo whole = screen();
  const PixelRect at = s.window != 0 ? s.requested : PixelRect{whole.left, whole.top, whole.width, whole.height};
  const QuenlowBoxRequest asked{reinterpret_cast<const std::uint16_t*>(request.text.data()),
                                request.text.size(),
                                request.flags,
                                reinterpret_cast<const std::uint16_t*>(request.title.data()),
                                request.title.size(),
                                s.window,
                                at.left + at.width / 2,
                                at.top + at.height / 2};
  const int answer = s.api->show(&asked);
  return s.quitting ? 0 : answer;
}

void X11Platform::runEventLoop() {
  State& s = state_;
  while (!s.quitting) {
    if (s.boxes == Boxes::Started) {
      // Ended by someone else (a session manager's quit at logout): that is a close.
      if (s.api->run() != 0 && !s.quitting) closeRequested(s);
    } else {
      pollOnce(s, -1);
    }
  }
  s.quitting = false;
}

void X11Platform::quit() {
  state_.quitting = true;
  if (state_.boxes == Boxes::Started) state_.api->finishLoop();
}

}  // namespace

void pumpOnce(Platform& platform, std::chrono::milliseconds wait) {
  State& state = static_cast<X11Platform&>(platform).state();
  if (state.boxes == Boxes::Started) {
    state.api->processEvents(static_cast<int>(wait.count()));
  } else {
    pollOnce(state, static_cast<int>(wait.count()));
  }
}

void roundTrip(Platform& platform) {
  State& state = static_cast<X11Platform&>(platform).state();
  std::free(xcb_get_input_focus_reply(state.connection, xcb_get_input_focus(state.connection), nullptr));
}

void settle(Platform& platform) {
  State& state = static_cast<X11Platform&>(platform).state();
  roundTrip(platform);
  readConnection(state);
  takeQueued(state);
  dispatchQueue(state);
  if (state.boxes == Boxes::Started) {
    // Qt hands what it took from X to its windows in the turn after.
    state.api->processEvents(0);
    state.api->processEvents(0);
  }
}

bool startBoxes(Platform& platform) { return ensureStarted(static_cast<X11Platform&>(platform).state()); }

}  // namespace quenlow::platform::x11

namespace quenlow::platform {

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<x11::X11Platform>(program);
}

}  // namespace quenlow::platform
