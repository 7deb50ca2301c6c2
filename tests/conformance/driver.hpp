// What the conformance cases need of a backend beyond the contract itself: its loop run
// until something happens, input made the way the system makes it, and what the native
// window and box really show, read from the system rather than from the backend. One
// driver for each backend; the cases are written once, against this.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::conformance {

using namespace std::chrono_literals;

// Waits end on a state, within a bound this generous: CI machines are shared and slow.
inline constexpr std::chrono::milliseconds Patience = 20s;

enum class Button { Left, Right, Middle, Extra1, Extra2 };

// The keys the cases press, each as a user would on a US keyboard.
enum class Key { A, Digit5, Keypad5, F4, F5, Return, Escape, Left, Comma, Control };

struct BoxView {
  std::u16string title;
  std::u16string text;
  // Unknown where the system has no such thing (the simulated backend draws nothing).
  std::optional<platform::PixelRect> frame;
  std::optional<bool> ownedByWindow;
  std::optional<bool> modal;
  // Where a system has more than one screen: whether the box is on the window's.
  std::optional<bool> onWindowsScreen;
};

class Driver {
 public:
  virtual ~Driver() = default;
  virtual std::string name() const = 0;
  virtual platform::Platform& platform() = 0;
  // A picture the backend can decode.
  virtual std::span<const std::uint8_t> picture() const = 0;

  // Before each case; a backend that is cheap to make may be made anew here.
  virtual void beginCase() {}
  // Cases this backend is known to fail, each with the fault it has.
  virtual std::map<std::string, std::string> expectedFailures() const { return {}; }
  // What the cases did that a caller of the contract must not do, as far as the
  // backend can tell; each is a failure of the case.
  virtual std::vector<std::string> callerMistakes() { return {}; }

  // The loop. pumpUntil runs the backend's event loop until `done` holds or `bound` has
  // passed, and says which; pumpPending handles what is pending and waits for nothing;
  // stall keeps the loop from running for a while, as a slow handler would. Presses
  // made by press() and click(late) are never taken for the second of a double click.
  virtual bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = Patience) = 0;
  virtual void pumpPending() = 0;
  // Handles everything the system will report of what has happened so far (one round
  // trip to a display server, say); a case checks that nothing was reported after it.
  virtual void settle() = 0;
  virtual void stall(std::chrono::milliseconds duration) = 0;

  // The native window of the given title, as the system holds it now.
  virtual bool windowExists(std::u16string_view title) = 0;
  virtual std::optional<platform::PixelRect> nativeRect(std::u16string_view title) = 0;
  virtual bool mapped(std::u16string_view title) = 0;
  // Starts counting the native moves and resizes of the window; one move-and-resize
  // counts once. False: the driver cannot count them here.
  virtual bool countMoves(std::u16string_view title) = 0;
  virtual int movesCounted() = 0;
  // Whether a window of no area is simply unmapped here (X11), rather than shown empty.
  virtual bool zeroSizeIsUnmapped() const = 0;
  // Whether createWindow decodes the picture, and so can refuse one.
  virtual bool decodesPicture() const = 0;
  // What screen() should say: the primary monitor of the screen the backend is to use,
  // as the run made it or as the system tells it apart from the backend's own way of
  // asking. None where the driver does not know it.
  virtual std::optional<platform::PixelRect> primaryMonitor() const { return std::nullopt; }

  // Input on the window of the given title, at a point of its client area. Each returns
  // false if this driver cannot make that input; the case then says so.
  virtual bool press(Button button, std::int16_t shift, int x, int y) = 0;
  virtual bool release(Button button, std::int16_t shift, int x, int y) = 0;
  // The pointer moves with the buttons pressed and not yet released still held.
  virtual bool move(int x, int y) = 0;
  // A press and its release, soon after the last press and near it (`late`: once the
  // system's double-click time has passed since). Cannot be made by every driver.
  virtual bool click(Button button, int x, int y, bool late) = 0;
  // A whole double click as the system makes it: press, release, press, release.
  virtual bool doubleClick(Button button, int x, int y) = 0;
  // The distance in pixels beyond which two presses are not a double click.
  virtual int doubleClickDistance() const = 0;
  // A key pressed and released with the shift keys held; `repeats` extra downs as the
  // system makes when the key is held.
  virtual bool key(Key key, std::int16_t shift, int repeats = 0) = 0;
  virtual bool altF4() = 0;
  // The system's own close (a window manager's, the system menu's).
  virtual bool closeFromSystem() = 0;
  // Moves and resizes the window as a window manager would.
  virtual bool moveFromOutside(std::u16string_view title, const platform::PixelRect& rect) = 0;
  // The signals that end a run where there are signals (SIGTERM, SIGINT, SIGHUP), each
  // with its name; none where there are none.
  virtual std::vector<std::pair<int, std::string>> closingSignals() const = 0;

  // Whether the system routes this driver's input, so that a window a box disables gets
  // none of it (posted messages, say, reach a disabled window all the same).
  virtual bool inputFollowsModality() const = 0;
  // A click on the window made for the system to deliver later: the loop does not run.
  // False: this driver's input is delivered as it is made.
  virtual bool clickQueued(Button button, int x, int y) = 0;

  // Boxes. whenBoxOpens arranges for `inside` to run once a box of ours is up, from
  // inside that box's loop; a box still open long after is closed, so that no case
  // hangs. openBox reads the open box; answer presses the button that answers `code`.
  virtual void whenBoxOpens(std::function<void()> inside) = 0;
  virtual std::optional<BoxView> openBox() = 0;
  virtual bool answer(int code) = 0;
  // Whether the box's loop is the backend's own (quit() can end it); in the simulated
  // backend a box is its test's script.
  virtual bool boxLoopIsBackends() const = 0;
};

}  // namespace quenlow::conformance
