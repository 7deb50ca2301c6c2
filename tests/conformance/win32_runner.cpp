// The contract's cases against the Win32 backend, cross-built beside Quenlow.exe and run
// under Wine by tests/e2e/wine. Input is posted to the window as the system would
// deliver it, with the thread's key state set to match, so that Windows' own handling
// (TranslateMessage, DefWindowProc's Alt+F4) still runs; the window and its boxes are
// read through the Win32 API.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "driver.hpp"
#include "suite.hpp"

namespace quenlow::conformance {
// Drives the Win32 backend on the thread that owns its windows, so plain thread-wide calls reach
// everything: windows are found by enumerating the thread's top-level windows, and a hook and two
// timers are set on the thread as well. An input method finds the window titled WindowTitle, sets
// the key state, posts the messages, pumps them until the queue is empty and then clears the key
// state. A modal box runs its own loop, so the case's code for it is started from a timer that
// polls for the box, with a second timer to end a box that stays open. The timer callbacks are
// static and reach the driver through the global active.
extern const std::uint8_t Picture[];
extern const std::size_t PictureSize;

namespace {

using platform::PixelRect;

// The window class Windows gives its dialogs, message boxes among them; it tells a box from a
// form.
constexpr wchar_t BoxClassName[] = L"#32770";

// Copies unit by unit, which loses nothing since wchar_t is 16 bits on Windows: a surrogate pair
// stays two units.
std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string narrow16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring className(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// The buffer has one more unit than the reported length, for the terminator. The final resize
// keeps just what was copied, so the terminator goes and a window without text gives an empty
// string.
std::wstring windowText(HWND window) {
  const int length = GetWindowTextLengthW(window);
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
  return text;
}

// In screen coordinates, with the frame. Right and bottom are exclusive, so left 10 and right 110
// give a width of 100. A failed call leaves the zeros r began with.
PixelRect rectOf(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// What searchThread looks for and where it leaves the result. With box set, the title is ignored
// and a visible box matches; otherwise a window that is not a box matches by its exact title.
struct Search {
  std::wstring title;
  bool box = false;
  HWND found = nullptr;
};

BOOL CALLBACK searchThread(HWND window, LPARAM lParam) {
  auto& search = *reinterpret_cast<Search*>(lParam);
  const bool isBox = className(window) == BoxClassName;
  // A form matches even while hidden, so that mapped() can tell a hidden window from a missing
  // one. A box must be visible, and a box that bears the form's title is not taken for the form.
  if (search.box ? isBox && IsWindowVisible(window) : !isBox && windowText(window) == search.title) {
    search.found = window;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
  }
  return TRUE;
}

// Sees windows of the calling thread alone, so it has to be called on the thread that made them.
// Null when nothing matches.
HWND formWindow(std::u16string_view title) {
  Search search{wide(title), false, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), searchThread, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND openBoxWindow() {
  Search search{L"", true, nullptr};
  EnumThreadWindows(GetCurrentThreadId(), searchThread, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// The box's message: the longest text among its static controls that are not its icon.
BOOL CALLBACK searchText(HWND child, LPARAM lParam) {
  auto& text = *reinterpret_cast<std::wstring*>(lParam);
  // Class names are compared without case, as Windows itself does. SS_ICON is 3, a value within
  // the style's type bits and not a flag, so all of its bits are compared: left-aligned text has
  // type 0, and 0 & 3 is not 3, so it passes.
  if (_wcsicmp(className(child).c_str(), L"Static") == 0 && (GetWindowLongW(child, GWL_STYLE) & SS_ICON) != SS_ICON) {
    const std::wstring its = windowText(child);
    if (its.size() > text.size()) text = its;
  }
  return TRUE;
}

// Counts the moves and resizes Windows makes of one window, whoever asks for them.
HWND countedWindow = nullptr;
// Set to zero by countMoves and raised by the hook, on the same thread, so it needs no lock.
int nativeMoves = 0;
HHOOK moveHook = nullptr;

// Sees messages sent to the thread's windows before their procedures do. WM_WINDOWPOSCHANGED is
// sent and not posted, so the message loop would not see it.
LRESULT CALLBACK moveHookProcedure(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HC_ACTION) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (message->message == WM_WINDOWPOSCHANGED && message->hwnd == countedWindow) {
      const auto* position = reinterpret_cast<const WINDOWPOS*>(message->lParam);
      // Skips a change that neither moves nor resizes, such as one of stacking order or
      // visibility. One that does both counts once.
      if ((position->flags & (SWP_NOMOVE | SWP_NOSIZE)) != (SWP_NOMOVE | SWP_NOSIZE)) ++nativeMoves;
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

class Win32Driver;
// The driver the timer procedures work on, as a thread timer passes them no pointer of ours. Holds
// one driver at a time; null makes poll do nothing.
Win32Driver* active = nullptr;
// Without a window SetTimer makes up an id and returns it, and that id is the one KillTimer needs.
constexpr UINT_PTR NoTimer = 0;

class Win32Driver final : public Driver {
 public:
  Win32Driver() : platform_(platform::createPlatform(platform::ProgramInfo{u"Quenlow"})) { active = this; }
  // The hook goes first, then active is cleared so that a poll still pending finds no driver.
  ~Win32Driver() override {
    if (moveHook != nullptr) UnhookWindowsHookEx(moveHook);
    active = nullptr;
  }
  Win32Driver(const Win32Driver&) = delete;
  Win32Driver& operator=(const Win32Driver&) = delete;

  std::string name() const override { return "win32"; }
  platform::Platform& platform() override { return *platform_; }
  std::span<const std::uint8_t> picture() const override { return {Picture, PictureSize}; }

  // Tests done before the clock, so a condition that already holds succeeds whatever the bound. It
  // is tested again right after pumping, which saves a wait when a message just handled has met
  // it.
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      pumpPending();
      if (done()) return true;
      // Sleeps for at most 5 ms, less if a message arrives. MWMO_INPUTAVAILABLE also wakes it for
      // input that was already in the queue, which would otherwise wait out the time.
      MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
  }
  // As the backend's own loop does: TranslateMessage makes the characters of the keys.
  void pumpPending() override {
    MSG message;
    // The null window takes messages of all the thread's windows and those of the thread itself,
    // thread timers included, so poll and guard can run from here too.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Not ours to take: the loop of the backend that is running sees it again.
        PostQuitMessage(static_cast<int>(message.wParam));
        break;
      }
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  void settle() override {
    pumpPending();
    pumpPending();
  }
  // Spins without pumping, so messages pile up in the queue as they do while a program is busy.
  void stall(std::chrono::milliseconds duration) override {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) {
    }
  }

  bool windowExists(std::u16string_view title) override { return formWindow(title) != nullptr; }
  std::optional<PixelRect> nativeRect(std::u16string_view title) override {
    HWND window = formWindow(title);
    if (window == nullptr) return std::nullopt;
    return rectOf(window);
  }
  bool mapped(std::u16string_view title) override {
    HWND window = formWindow(title);
    return window != nullptr && IsWindowVisible(window);
  }
  // Restarts the count for this window. The hook is installed once and kept for later calls; being
  // for this thread, it needs no module handle.
  bool countMoves(std::u16string_view title) override {
    countedWindow = formWindow(title);
    nativeMoves = 0;
    if (moveHook == nullptr)
      moveHook = SetWindowsHookExW(WH_CALLWNDPROC, moveHookProcedure, nullptr, GetCurrentThreadId());
    return countedWindow != nullptr && moveHook != nullptr;
  }
  int movesCounted() override { return nativeMoves; }
  // Windows shows a window of no size; it shows nothing of it.
  bool zeroSizeIsUnmapped() const override { return false; }
  bool decodesPicture() const override { return true; }

  bool press(Button button, std::int16_t shift, int x, int y) override { return mouse(button, shift, x, y, Press); }
  bool release(Button button, std::int16_t shift, int x, int y) override { return mouse(button, shift, x, y, Release); }
  // The position is relative to the client area. Buttons still held from earlier presses go along
  // in held_, so a move between press and release arrives as a drag.
  bool move(int x, int y) override {
    HWND window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    PostMessageW(window, WM_MOUSEMOVE, held_, MAKELPARAM(x, y));
    pumpPending();
    return true;
  }
  // Windows makes double clicks of real input only: posted presses are never timed.
  bool click(Button, int, int, bool) override { return false; }
  // The order Windows itself uses: the second press is replaced by the double-click message, and
  // each of the two has its release.
  bool doubleClick(Button button, int x, int y) override {
    return mouse(button, 0, x, y, Press) && mouse(button, 0, x, y, Release) && mouse(button, 0, x, y, Double) &&
           mouse(button, 0, x, y, Release);
  }
  // The metric is the full width of an area centred on the first click, so half of it lies to each
  // side: 4 gives 2.
  int doubleClickDistance() const override { return GetSystemMetrics(SM_CXDOUBLECLK) / 2; }

  // Builds the key's lParam as the keyboard would: repeat count 1, scan code from bit 16, extended
  // key in bit 24, Alt in bit 29. Left with scan code 0x4B goes down as 0x014B0001, repeats as
  // 0x414B0001 and comes up as 0xC14B0001. Shift and Control are seen in the key state alone; no
  // messages of their own are posted for them.
  bool key(Key key, std::int16_t shift, int repeats) override {
    HWND window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    const UINT vk = virtualKey(key);
    const bool extended = key == Key::Left;
    const bool alt = (shift & platform::AltKey) != 0;
    const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC)) << 16;
    const LPARAM flags = scan | (extended ? 1 << 24 : 0) | (alt ? 1 << 29 : 0);
    // Has to come before pumping, since TranslateMessage reads this state to choose the character.
    setKeys(shift, vk, true);
    // The first round is the press itself, so 0 repeats post one message and 2 post three.
    for (int i = 0; i <= repeats; ++i) {
      // A repeat says the key was down before it.
      PostMessageW(window, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, 1 | flags | (i > 0 ? 1 << 30 : 0));
      pumpPending();
    }
    // When the release is handled the key is already up, but the modifiers are still held.
    setKeys(shift, vk, false);
    PostMessageW(window, alt ? WM_SYSKEYUP : WM_KEYUP, vk,
                 static_cast<LPARAM>(1 | flags | (1 << 30) | static_cast<LPARAM>(1u << 31)));
    pumpPending();
    setKeys(0, 0, false);
    return true;
  }
  // DefWindowProc turns it into the system's close, as on a real keyboard.
  bool altF4() override { return key(Key::F4, platform::AltKey, 0); }
  // Posts the close and returns without pumping, so the window is still there until the caller
  // pumps.
  bool closeFromSystem() override {
    HWND window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
  }
  bool moveFromOutside(std::u16string_view title, const PixelRect& rect) override {
    HWND window = formWindow(title);
    if (window == nullptr) return false;
    // Takes effect before the call returns. The flags leave stacking order and activation alone,
    // so just the rectangle changes.
    SetWindowPos(window, nullptr, rect.left, rect.top, rect.width, rect.height, SWP_NOZORDER | SWP_NOACTIVATE);
    return true;
  }
  std::vector<std::pair<int, std::string>> closingSignals() const override { return {}; }

  // Posted messages reach a window a box has disabled, which the system's input does not.
  bool inputFollowsModality() const override { return false; }
  bool clickQueued(Button, int, int) override { return false; }
  // The monitor that holds the virtual screen's origin, which is the primary one.
  std::optional<PixelRect> primaryMonitor() const override {
    MONITORINFO info{};
    // GetMonitorInfoW fails unless the size is set first.
    info.cbSize = sizeof info;
    if (GetMonitorInfoW(MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &info) == 0) return std::nullopt;
    const RECT& r = info.rcMonitor;
    return PixelRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  }

  // To be called before the box is asked for, as the call that shows a box does not return until
  // it is closed.
  void whenBoxOpens(std::function<void()> inside) override {
    inside_ = std::move(inside);
    // A thread timer's procedure runs from whichever loop is running: the box's.
    pollTimer_ = SetTimer(nullptr, NoTimer, 5, &Win32Driver::poll);
  }
  std::optional<BoxView> openBox() override {
    HWND box = openBoxWindow();
    if (box == nullptr) return std::nullopt;
    std::wstring text;
    EnumChildWindows(box, searchText, reinterpret_cast<LPARAM>(&text));
    HWND form = formWindow(WindowTitle);
    return BoxView{narrow16(windowText(box)), narrow16(text), rectOf(box),
                   form != nullptr && GetWindow(box, GW_OWNER) == form, form != nullptr && !IsWindowEnabled(form)};
  }
  // The code is the button's control id, which in a message box is also the value it returns, such
  // as IDOK. False when no box is open or it has no such button.
  bool answer(int code) override {
    HWND box = openBoxWindow();
    HWND button = box != nullptr ? GetDlgItem(box, code) : nullptr;
    if (button == nullptr) return false;
    SendMessageW(button, BM_CLICK, 0, 0);
    return true;
  }
  bool boxLoopIsBackends() const override { return true; }

 private:
  enum Action { Press, Release, Double };

  static void CALLBACK poll(HWND, UINT, UINT_PTR, DWORD) {
    if (active == nullptr || openBoxWindow() == nullptr) return;
    // Stopped before inside runs: inside may pump, and the next tick would start it a second time.
    KillTimer(nullptr, active->pollTimer_);
    // A box the case fails to close must not hang the run.
    active->guardTimer_ = SetTimer(nullptr, NoTimer, static_cast<UINT>(Patience.count()), &Win32Driver::guard);
    // Moved into a local, so inside may call whenBoxOpens for a further box without replacing the
    // function that is running.
    const std::function<void()> inside = std::move(active->inside_);
    if (inside) inside();
  }
  // A thread timer repeats until killed, so it ends itself first. If a box is open, EndDialog
  // makes its call return 0.
  static void CALLBACK guard(HWND, UINT, UINT_PTR id, DWORD) {
    KillTimer(nullptr, id);
    if (HWND box = openBoxWindow()) EndDialog(box, 0);
  }

  // Letters and digits are their own key codes, letters in upper case. 'A' names the key; whether
  // it types a or A comes from Shift in the key state.
  static UINT virtualKey(Key key) {
    switch (key) {
      case Key::A: return 'A';
      case Key::Digit5: return '5';
      case Key::Keypad5: return VK_NUMPAD5;
      case Key::F4: return VK_F4;
      case Key::F5: return VK_F5;
      case Key::Return: return VK_RETURN;
      case Key::Escape: return VK_ESCAPE;
      case Key::Left: return VK_LEFT;
      case Key::Comma: return VK_OEM_COMMA;
      case Key::Control: return VK_CONTROL;
    }
    return 0;
  }

  // The thread's key state as the system would have it with these keys held.
  static void setKeys(std::int16_t shift, UINT vk, bool keyDown) {
    // One byte per key code: the high bit 0x80 means down, the low bit 0x01 toggled on. Keys not
    // set below count as up, since the whole table is replaced.
    BYTE state[256] = {};
    // Num Lock on, as it is where the keypad types digits (VK_NUMPAD5 and not VK_CLEAR).
    state[VK_NUMLOCK] = 0x01;
    const auto hold = [&](UINT key) { state[key] = 0x80; };
    // Both the general code and the left-hand one, as a real key sets the two and code may ask for
    // either.
    if (shift & platform::ShiftKey) hold(VK_SHIFT), hold(VK_LSHIFT);
    if (shift & platform::ControlKey) hold(VK_CONTROL), hold(VK_LCONTROL);
    if (shift & platform::AltKey) hold(VK_MENU), hold(VK_LMENU);
    if (keyDown && vk != 0) {
      hold(vk);
      if (vk == VK_CONTROL) hold(VK_LCONTROL);
    }
    SetKeyboardState(state);
  }

  static WPARAM buttonFlag(Button button) {
    switch (button) {
      case Button::Left: return MK_LBUTTON;
      case Button::Right: return MK_RBUTTON;
      case Button::Middle: return MK_MBUTTON;
      case Button::Extra1: return MK_XBUTTON1;
      case Button::Extra2: return MK_XBUTTON2;
    }
    return 0;
  }

  // Left pressed with Shift gives wParam 0x05, MK_LBUTTON with MK_SHIFT; its release gives 0x04,
  // as the button is no longer held by then.
  bool mouse(Button button, std::int16_t shift, int x, int y, Action action) {
    HWND window = formWindow(WindowTitle);
    if (window == nullptr) return false;
    // Indexed by the button's value, so the rows must keep the order of Button. The two extra
    // buttons share their messages and are told apart by the high word of wParam.
    static const UINT messages[][3] = {{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK},
                                       {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_RBUTTONDBLCLK},
                                       {WM_MBUTTONDOWN, WM_MBUTTONUP, WM_MBUTTONDBLCLK},
                                       {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK},
                                       {WM_XBUTTONDOWN, WM_XBUTTONUP, WM_XBUTTONDBLCLK}};
    const auto index = static_cast<std::size_t>(button);
    const UINT message = messages[index][action == Press ? 0 : action == Release ? 1 : 2];
    held_ = action == Release ? held_ & ~buttonFlag(button) : held_ | buttonFlag(button);
    WPARAM keys = held_;
    if (shift & platform::ShiftKey) keys |= MK_SHIFT;
    if (shift & platform::ControlKey) keys |= MK_CONTROL;
    WPARAM wParam = keys;
    if (button == Button::Extra1 || button == Button::Extra2) {
      // The low word keeps the held keys and the high word names the button: Extra2 alone is
      // 0x00020040.
      wParam = MAKEWPARAM(keys, button == Button::Extra1 ? XBUTTON1 : XBUTTON2);
    }
    setKeys(shift, 0, false);
    // The casts keep the low 16 bits, so a point left of or above the client area survives: -3
    // travels as 0xFFFD and is read back as -3.
    PostMessageW(window, message, wParam, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    pumpPending();
    setKeys(0, 0, false);
    return true;
  }

  std::unique_ptr<platform::Platform> platform_;
  // The MK_ flags of buttons pressed and not yet released, kept from one call to the next.
  WPARAM held_ = 0;
  std::function<void()> inside_;
  UINT_PTR pollTimer_ = 0;
  UINT_PTR guardTimer_ = 0;
};

}  // namespace
}  // namespace quenlow::conformance

// A failure to create the platform ends here with exit code 1 in place of an unhandled exception.
int main(int argc, char** argv) {
  try {
    quenlow::conformance::Win32Driver driver;
    return quenlow::conformance::runContract(driver, argc, argv);
  } catch (const std::exception& error) {
    std::printf("the runner could not start: %s\n", error.what());
    return 1;
  }
}
