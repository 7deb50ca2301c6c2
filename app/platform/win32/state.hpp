// What the Win32 backend's files share, and nothing outside this folder sees.
//
// Implements: the state the backend holds for the whole run (Process: the window
// class, the sink, the timer, the boxes, the run's end) apart from the state of one
// window (Window: its handle, its picture, what it holds), which is made with the
// window and goes with it, so that a new window starts from nothing; and what each of
// the folder's files offers the others, under that file's name.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

namespace quenlow::platform::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide strings are UTF-16");

inline std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The decoded picture, a bitmap selected into a DC of its own while the window lives.
struct Picture {
  HBITMAP bitmap = nullptr;
  HDC dc = nullptr;
  HGDIOBJ dcDefault = nullptr;
  SIZE size{};
};

// The periodic timer outlives a window: started before one exists, it is armed on it
// once it does.
struct Timer {
  bool running = false;
  bool periodRaised = false;
  UINT intervalMs = 0;
  LONGLONG interval = 0;  // in performance-counter units, as is deadline
  LONGLONG deadline = 0;
};

struct Boxes {
  // The common controls the boxes' buttons come from, loaded once the opening is over.
  HMODULE commonControls = nullptr;
  // Centres the next message box on the window, then removes itself.
  HHOOK hook = nullptr;
  int open = 0;
};

struct Window;

struct Process {
  Process() = default;
  // Ends the window, the system clock's finer period, the class and the common controls.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Null while there is no window (or once Windows has destroyed it).
  HWND windowHandle() const;

  HINSTANCE instance = nullptr;
  std::wstring className;
  bool classRegistered = false;
  EventSink* sink = nullptr;
  Timer timer;
  Boxes boxes;
  bool quitting = false;
  std::unique_ptr<Window> window;
};

struct Window {
  explicit Window(Process& owner) : process(owner) {}
  // Destroys the native window, if Windows has not, and its GDI objects.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Process& process;
  HWND handle = nullptr;
  Picture picture;
  HBRUSH background = nullptr;
  // What the window holds as far as the runtime knows: a WM_WINDOWPOSCHANGED that
  // reports anything else came from outside.
  PixelRect known{};
  bool applying = false;
  // The runtime has shown the window; it is visible only while it also has area.
  bool shown = false;
};

// One of the window's messages, as its procedure got it.
struct Message {
  HWND window;
  UINT id;
  WPARAM wParam;
  LPARAM lParam;
};
// What a file answers a message it handles: null where Windows' own handling answers
// it (after the file has done its part).
using Answer = std::optional<LRESULT>;

// window.cpp
void registerWindowClass(Process& process);
void unregisterWindowClass(Process& process);
std::unique_ptr<Window> makeWindow(Process& process, const WindowSpec& spec);

// messages.cpp
LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Our window's state, or null for a window that is not ours.
Window* windowOf(HWND window);

// paint.cpp
Answer paintMessage(Window& window, const Message& message);

// geometry.cpp
PixelRect windowRect(HWND window);
std::optional<PixelRect> fitWindowRect(const PixelRect& rect);
std::optional<PixelRect> setWindowGeometry(Window& window, const PixelRect& rect);
void showWindow(Window& window);
Answer geometryMessage(Window& window, const Message& message);

// input.cpp
Answer mouseButtonMessage(Window& window, const Message& message);
Answer mouseMoveMessage(Window& window, const Message& message);
Answer keyMessage(Window& window, const Message& message);

// picture.cpp: the picture decoded on a thread of its own while the window is made.
struct PictureJob {
  std::span<const std::uint8_t> bytes;
  HBITMAP bitmap = nullptr;
  SIZE size{};
  HRESULT result = E_FAIL;
};
class PictureDecoding {
 public:
  // Starts the thread; should none be made, finish() decodes.
  explicit PictureDecoding(std::span<const std::uint8_t> bytes);
  // Waits for the thread, if finish() has not, since it works on this object.
  ~PictureDecoding();
  PictureDecoding(const PictureDecoding&) = delete;
  PictureDecoding& operator=(const PictureDecoding&) = delete;
  // Waits for the decoding and hands `picture` the bitmap; the decoding's result.
  HRESULT finish(Picture& picture);

 private:
  void join();
  PictureJob job_;
  HANDLE thread_ = nullptr;
};
void releasePicture(Picture& picture);

// timer.cpp
void startTimer(Process& process, std::chrono::milliseconds interval);
void stopTimer(Process& process);
// Arms the running timer on a new window.
void armTimer(Process& process);
void disarmTimer(HWND window);
void releasePeriod(Timer& timer);
Answer timerMessage(Window& window, const Message& message);

// boxes.cpp
void prepareMessageBoxes(Process& process);
int showMessageBox(Process& process, const MessageBoxRequest& request);
// Ends the message boxes open on this thread: the window's, or any while there is none.
void endMessageBoxes(Process& process);
void releaseMessageBoxes(Boxes& boxes);

// loop.cpp
void runEventLoop();
void quit(Process& process);
Answer sessionMessage(Window& window, const Message& message);

// screen.cpp
ScreenInfo primaryScreen();

}  // namespace quenlow::platform::win32
