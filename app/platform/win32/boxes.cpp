// Message boxes: Windows' own, owned by the window, centred on it, and ended with the run.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {
namespace {

// The dialog class Windows' message boxes are made of.
constexpr wchar_t BoxClassName[] = L"#32770";

// Windows centres a message box on the screen's work area; the program's boxes belong
// on their window, so the box is moved there as it is first activated, before it shows.
LRESULT CALLBACK boxHookProcedure(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const auto box = reinterpret_cast<HWND>(wParam);
    const HWND owner = GetWindow(box, GW_OWNER);
    Window* const window = windowOf(owner);
    if (window != nullptr && window->process.boxes.hook != nullptr) {
      const PixelRect ours = windowRect(owner);
      const PixelRect its = windowRect(box);
      MONITORINFO monitor{};
      monitor.cbSize = sizeof monitor;
      GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &monitor);
      const RECT work = monitor.rcWork;
      const int left = std::clamp(ours.left + (ours.width - its.width) / 2, static_cast<int>(work.left),
                                  std::max<int>(work.left, work.right - its.width));
      const int top = std::clamp(ours.top + (ours.height - its.height) / 2, static_cast<int>(work.top),
                                 std::max<int>(work.top, work.bottom - its.height));
      SetWindowPos(box, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      // Once placed it is the user's; a later activation must not move it back.
      const HHOOK hook = window->process.boxes.hook;
      window->process.boxes.hook = nullptr;
      UnhookWindowsHookEx(hook);
    }
  }
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

BOOL CALLBACK endBox(HWND box, LPARAM lParam) {
  const HWND window = reinterpret_cast<const Process*>(lParam)->windowHandle();
  wchar_t name[std::size(BoxClassName) + 1] = {};
  if (GetClassNameW(box, name, static_cast<int>(std::size(name))) != 0 && std::wcscmp(name, BoxClassName) == 0 &&
      (window == nullptr || GetWindow(box, GW_OWNER) == window)) {
    EndDialog(box, 0);
  }
  return TRUE;
}

}  // namespace

// The manifest asks for version 6 of the common controls, so a box's buttons are
// theirs, and the first box would load them while the user waits (about 40 ms under
// Wine, most of its click-to-box time). Loading them now, under the same activation
// context, leaves only the box itself to that click.
void prepareMessageBoxes(Process& process) {
  if (process.boxes.commonControls == nullptr) process.boxes.commonControls = LoadLibraryW(L"comctl32.dll");
}

int showMessageBox(Process& process, const MessageBoxRequest& request) {
  if (process.quitting) return 0;
  Boxes& boxes = process.boxes;
  const std::wstring text = wide(request.text);
  const std::wstring title = wide(request.title);
  const HWND window = process.windowHandle();
  if (window != nullptr) boxes.hook = SetWindowsHookExW(WH_CBT, boxHookProcedure, nullptr, GetCurrentThreadId());
  ++boxes.open;
  const int answer = MessageBoxW(window, text.c_str(), title.c_str(), request.flags);
  --boxes.open;
  if (boxes.hook != nullptr) {
    UnhookWindowsHookEx(boxes.hook);
    boxes.hook = nullptr;
  }
  return answer;
}

void endMessageBoxes(Process& process) {
  if (process.boxes.open > 0) EnumThreadWindows(GetCurrentThreadId(), endBox, reinterpret_cast<LPARAM>(&process));
}

void releaseMessageBoxes(Boxes& boxes) {
  if (boxes.commonControls != nullptr) FreeLibrary(boxes.commonControls);
  boxes.commonControls = nullptr;
}

}  // namespace quenlow::platform::win32
