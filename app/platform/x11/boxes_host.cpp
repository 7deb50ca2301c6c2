// The x11 backend as host of its boxes library (boxes_abi.h): loading it on a thread of
// its own once the opening is over, starting Qt on the loop's thread, the request for
// each box, and what Qt's loop calls back for (the descriptors, the queue, a box shown
// and hidden).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/x11/state.hpp"

namespace quenlow::platform::x11 {
namespace {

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

// On the loader thread (or the loop's, when no thread can be had): it touches nothing
// of the backend's. It does not throw: a library that cannot be had leaves the program
// without boxes, and the first box asked for fails by the run's policy.
Library loadLibrary() noexcept {
  Library library;
  try {
    const std::filesystem::path path = libraryPath();
    if (path.empty()) return library;
    library.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  } catch (...) {
    return library;
  }
  if (library.handle == nullptr) return library;
  using Entry = decltype(&quenlow_boxes);
  const auto entry = reinterpret_cast<Entry>(dlsym(library.handle, "quenlow_boxes"));
  library.api = entry != nullptr ? entry(QUENLOW_BOXES_ABI) : nullptr;
  if (library.api != nullptr) library.api->preload();
  return library;
}

void onLibraryLoaded(BoxesHost& boxes, const Library& library) {
  boxes.library = library;
  if (boxes.phase != Boxes::Loading) return;
  boxes.phase = library.api != nullptr ? Boxes::Loaded : Boxes::Failed;
}

void hostDrain(void* context) {
  State& state = *static_cast<State*>(context);
  takeQueued(state);
  dispatchQueue(state);
}

void hostReadable(void* context, int descriptor) {
  State& state = *static_cast<State*>(context);
  for (const Watched& watched : descriptors(state)) {
    if (watched.fd == descriptor) {
      watched.readable(state);
      break;
    }
  }
  hostDrain(context);
}

int hostAboutToWait(void* context) {
  State& state = *static_cast<State*>(context);
  xcb_flush(state.display.connection);
  return takeQueued(state) ? 1 : 0;
}

void hostBoxShowing(void* context, std::uint32_t box) {
  State& state = *static_cast<State*>(context);
  const Display& d = state.display;
  // A box before any window blocks no input, and the server's time is asked for on
  // the window: the root's property changes never reach this connection.
  if (!state.window) return;
  // The window manager gives the box the focus when it comes of the user's last
  // input on the window, which Qt never saw.
  if (d.lastInputTime != 0) {
    setProperty(d, box, d.atoms[NetWmUserTime], XCB_ATOM_CARDINAL, 32, 1, &d.lastInputTime);
  }
  // Only the first of boxes shown at once has a time the gate waits for: another
  // answer would be taken for the next moment it waits for.
  if (state.boxes.gate.boxShowing()) xcommon::requestServerTime(d.connection, state.window->id, d.atoms[ServerTime]);
}

void hostBoxHidden(void* context) {
  State& state = *static_cast<State*>(context);
  if (!state.window) return;
  // The window takes the keyboard back once this time comes (the loop's), unless
  // another box shows by then.
  if (state.boxes.gate.boxHidden()) {
    xcommon::requestServerTime(state.display.connection, state.window->id, state.display.atoms[ServerTime]);
  }
}

void startQt(State& state) {
  BoxesHost& b = state.boxes;
  if (b.phase != Boxes::Loaded) return;
  b.watched.clear();
  for (const Watched& watched : descriptors(state)) {
    if (watched.fd >= 0) b.watched.push_back(watched.fd);
  }
  const std::u16string& name = state.display.programName;
  b.host = QuenlowBoxesHost{&state,           reinterpret_cast<const std::uint16_t*>(name.data()),
                            name.size(),      b.watched.data(),
                            b.watched.size(), &hostReadable,
                            &hostAboutToWait, &hostDrain,
                            &hostBoxShowing,  &hostBoxHidden};
  // Said by the run once a box is asked for: the box cannot be shown.
  if (b.library.api->start(&b.host) != 0) {
    b.phase = Boxes::Failed;
    return;
  }
  b.phase = Boxes::Started;
}

}  // namespace

void beginLoading(State& state) {
  BoxesHost& b = state.boxes;
  if (b.phase != Boxes::Absent) return;
  b.phase = Boxes::Loading;
  // Loading Qt's libraries is the slow part and makes no object of Qt's: it leaves
  // the loop. The thread inherits the blocked close signals.
  try {
    b.loading = std::async(std::launch::async, [fd = state.display.loadFd] {
      const Library library = loadLibrary();
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t ignored = write(fd, &one, sizeof one);
      return library;
    });
  } catch (const std::system_error&) {
    onLibraryLoaded(b, loadLibrary());
  }
}

void loadReadable(State& state) {
  std::uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = read(state.display.loadFd, &count, sizeof count);
  if (state.boxes.loading.valid()) onLibraryLoaded(state.boxes, state.boxes.loading.get());
}

// Qt is started only once the opening is over, so that it takes nothing from the
// opening's ticks or its CPU.
void afterTurn(State& state) {
  BoxesHost& b = state.boxes;
  if (!b.openingOver || state.quitting) return;
  if (b.phase == Boxes::Loaded) startQt(state);
  if (b.phase == Boxes::Started && !b.prepared) {
    b.prepared = true;
    b.library.api->prepare(b.styles.data(), b.styles.size());
  }
}

// A box asked for before Qt is up waits for it in this loop, so that ticks and input go
// on meanwhile as they would inside the box.
bool ensureStarted(State& state) {
  beginLoading(state);
  while (state.boxes.phase == Boxes::Loading && !state.quitting) loopOf(state).turn(state, -1);
  // A close may come in the very turn that the load ends: the run is over, and no box
  // is to be shown for it.
  if (state.quitting) return false;
  startQt(state);
  if (state.boxes.phase != Boxes::Started) return false;
  // A tick that came due while Qt started runs before the box is made, so that the
  // opening loses one stall's ticks rather than two.
  loopOf(state).turn(state, 0);
  return !state.quitting;
}

int showBox(State& state, const MessageBoxRequest& request) {
  if (state.quitting || !ensureStarted(state)) return 0;
  xcb_flush(state.display.connection);
  // Before any window, on the monitor's centre.
  const PixelRect at = state.window ? state.window->requested : state.display.monitor;
  const QuenlowBoxRequest asked{reinterpret_cast<const std::uint16_t*>(request.text.data()),
                                request.text.size(),
                                request.flags,
                                reinterpret_cast<const std::uint16_t*>(request.title.data()),
                                request.title.size(),
                                state.window ? state.window->id : 0,
                                at.left + at.width / 2,
                                at.top + at.height / 2};
  const int answer = state.boxes.library.api->show(&asked);
  // Closed by quit(): the answer is no one's.
  return state.quitting ? 0 : answer;
}

void stopBoxes(State& state) {
  BoxesHost& b = state.boxes;
  // A load still under way is waited for: what it made is stopped with the rest.
  if (b.loading.valid()) b.library = b.loading.get();
  if (b.library.api != nullptr) b.library.api->stop();
  // The library stays loaded: Qt's libraries are not made to be unloaded.
}

}  // namespace quenlow::platform::x11
