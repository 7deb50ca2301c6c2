// The x11 backend's state in its three lifetimes (the display's, one window's, the boxes
// host's), and what the backend's files call of one another; private to this folder.
//
// Data flows one way: the connection's events are read into the display's queue
// (display.cpp), the loop hands each to its handler (loop.cpp), which reports to the sink
// through the window's geometry (geometry.cpp) or its input (input.cpp); once Qt is up
// its loop calls the same handlers through the boxes host (boxes_host.cpp).
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/x11/boxes_abi.h"
#include "platform/xcommon/double_click.hpp"
#include "platform/xcommon/echoes.hpp"
#include "platform/xcommon/input_gate.hpp"
#include "platform/xcommon/signals.hpp"
#include "platform/xcommon/xcb.hpp"

namespace quenlow::platform::x11 {

struct FreeEvent {
  void operator()(xcb_generic_event_t* event) const { std::free(event); }
};
using Event = std::unique_ptr<xcb_generic_event_t, FreeEvent>;

template <class Reply>
std::unique_ptr<Reply, decltype(&std::free)> owned(Reply* reply) {
  return {reply, &std::free};
}

// The atoms the backend interns, each with its name: the one list that makes both the
// enum and the names display.cpp asks the server for, in the same order.
#define QUENLOW_X11_ATOMS(ATOM)                               \
  ATOM(WmProtocols, "WM_PROTOCOLS")                           \
  ATOM(WmDeleteWindow, "WM_DELETE_WINDOW")                    \
  ATOM(NetWmName, "_NET_WM_NAME")                             \
  ATOM(Utf8String, "UTF8_STRING")                             \
  ATOM(NetWmPid, "_NET_WM_PID")                               \
  ATOM(WmClientLeader, "WM_CLIENT_LEADER")                    \
  ATOM(NetWmWindowType, "_NET_WM_WINDOW_TYPE")                \
  ATOM(NetWmWindowTypeNormal, "_NET_WM_WINDOW_TYPE_NORMAL")   \
  ATOM(NetWmWindowTypeUtility, "_NET_WM_WINDOW_TYPE_UTILITY") \
  ATOM(NetWmWindowTypeDialog, "_NET_WM_WINDOW_TYPE_DIALOG")   \
  ATOM(NetSupportingWmCheck, "_NET_SUPPORTING_WM_CHECK")      \
  ATOM(MotifWmHints, "_MOTIF_WM_HINTS")                       \
  ATOM(NetWmUserTime, "_NET_WM_USER_TIME")                    \
  ATOM(ServerTime, "_QUENLOW_SERVER_TIME")                    \
  ATOM(NetActiveWindow, "_NET_ACTIVE_WINDOW")

enum Atom {
#define QUENLOW_X11_ATOM_ENUM(name, text) name,
  QUENLOW_X11_ATOMS(QUENLOW_X11_ATOM_ENUM)
#undef QUENLOW_X11_ATOM_ENUM
      AtomCount
};

// The keyboard's mapping, read when a key first needs it and again after the server
// says it changed.
struct Keyboard {
  std::vector<std::uint32_t> symbols;
  std::uint8_t minKeycode = 0;
  std::uint8_t symbolsPerKeycode = 0;
  std::uint16_t numLockMask = 0;
};

// What lasts as long as the connection: made when the backend is, gone with it.
struct Display {
  std::u16string programName;
  xcb_connection_t* connection = nullptr;
  const xcb_screen_t* screen = nullptr;
  std::array<xcb_atom_t, AtomCount> atoms{};
  xcommon::CloseSignals closeSignals;
  int timerFd = -1;
  int settleFd = -1;
  int loadFd = -1;
  // Read once at the start.
  double dpi = 96.0;
  PixelRect monitor{};
  // Events read from the connection and not yet handled, oldest first.
  std::deque<Event> queue;
  Keyboard keyboard;
  // The server reports a held key's repeats as presses alone (XKB's detectable
  // auto-repeat), without the release before each.
  bool detectableRepeat = false;
  // XKB's events' code, which tells of a new keyboard mapping too; 0 without XKB.
  std::uint8_t keyboardEvent = 0;
  // The server's time of the user's last input on the window.
  std::uint32_t lastInputTime = 0;
};

// One window's, from createWindow until destroyWindow: a new window starts afresh.
struct Window {
  Window(xcb_window_t window, int settleFd);

  xcb_window_t id;
  xcommon::NativePicture picture;
  bool shown = false;
  bool mapRequested = false;
  bool viewable = false;
  // A window manager has put the window into a frame of its own.
  bool reparented = false;
  // Requests for no border since the manager last told of none.
  int borderRequests = 0;
  PixelRect requested{};
  std::optional<PixelRect> applied;
  std::optional<PixelRect> lastSeen;
  xcommon::Echoes echoes;

  xcommon::DoubleClickJudge doubleClick;
  std::int16_t buttonsHeld = 0;
  // Input the gate holds until a box's time has come from the server.
  std::deque<Event> held;
};

enum class Boxes { Absent, Loading, Loaded, Started, Failed };

// The boxes library as the loader thread hands it over: both null if it cannot be had.
struct Library {
  void* handle = nullptr;
  const QuenlowBoxes* api = nullptr;
};

// The boxes library and what it is given: from the first box near until the backend goes.
struct BoxesHost {
  Boxes phase = Boxes::Absent;
  std::future<Library> loading;
  Library library;
  QuenlowBoxesHost host{};
  std::vector<int> watched;
  bool openingOver = false;
  bool prepared = false;
  std::vector<std::uint32_t> styles;
  // The times the boxes showed at, by which the window's input is judged.
  xcommon::InputGate gate;
};

struct State {
  Display display;
  std::optional<Window> window;
  BoxesHost boxes;
  EventSink* sink = nullptr;
  bool quitting = false;
};

inline EventSink* sinkOf(const State& state) { return state.quitting ? nullptr : state.sink; }

inline void closeRequested(State& state) {
  if (EventSink* target = sinkOf(state)) target->closeRequested();
}

// The connection (display.cpp).
void openDisplay(Display& display, std::u16string_view programName);
void closeDisplay(Display& display);
void readConnection(State& state);
// Events a reply brought in with it sit in xcb's queue, with nothing on the socket to
// wake a loop for them: true when any is queued now.
bool takeQueued(State& state);
void setProperty(const Display& display, xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                 std::size_t count, const void* data);

// The window's making (window.cpp).
void makeWindow(State& state, const WindowSpec& spec);
void dropWindow(State& state);

// Geometry (geometry.cpp).
void applyGeometry(State& state);
void askNoBorder(State& state);
// The window manager has taken the window in and shown it.
void onMapNotify(State& state);
void onConfigureNotify(State& state, const xcb_configure_notify_event_t& event);
void armSettle(int settleFd, bool armed);
void settleReadable(State& state);

// Input (input.cpp).
void gateInput(State& state, Event event);
void releaseHeld(State& state);
void activate(State& state, std::uint32_t time);

// The boxes' host (boxes_host.cpp).
void beginLoading(State& state);
void loadReadable(State& state);
// Whatever is due once a turn of the loop is over.
void afterTurn(State& state);
// Loads the library and starts Qt if that has not happened yet; true once Qt is up.
bool ensureStarted(State& state);
// A box of ours, centred on the window (before any, on the monitor the window opens
// on) and owned by it, through the library's loop: the answer's code, or 0 if it
// could not be shown or quit() closed it.
int showBox(State& state, const MessageBoxRequest& request);
void stopBoxes(State& state);

// The loop (loop.cpp).
void dispatchQueue(State& state);

// A descriptor the loop watches and what handles it once readable.
struct Watched {
  int fd;
  void (*readable)(State& state);
};
// Every one, the connection first; the loader's is -1 while nothing loads. Qt's loop
// is handed those it watches from here too.
using Descriptors = std::array<Watched, 5>;
Descriptors descriptors(const State& state);

// The loop that has the thread: the backend's own poll() until Qt is up, Qt's after.
struct Loop {
  // Handles what is pending, waiting at most `timeout` milliseconds (-1: until
  // something comes).
  void (*turn)(State& state, int timeout);
  // Runs until finish() or until another loop takes over; true when it ended on its
  // own (Qt's, at a session manager's quit).
  bool (*run)(State& state);
  void (*finish)(State& state);
  // The opening is over: whatever the end of a turn does, where the turns are not
  // the backend's.
  void (*openingOver)(State& state);
  // What the loop has read from X reaches its own windows (Qt's in the turn after).
  void (*catchUp)(State& state);
};
const Loop& loopOf(const State& state);

}  // namespace quenlow::platform::x11
