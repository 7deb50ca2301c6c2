// The window's class and the window itself, made with its picture and gone with it.
#include <string>

#include "platform/win32/state.hpp"

namespace quenlow::platform::win32 {

void registerWindowClass(Process& process) {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  // No CS_HREDRAW or CS_VREDRAW: the picture is anchored at the top-left corner, so
  // a resize only needs the uncovered strips painted, not the whole window.
  windowClass.style = CS_DBLCLKS;
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = process.instance;
  windowClass.hIcon = LoadIconW(process.instance, MAKEINTRESOURCEW(1));
  windowClass.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  windowClass.lpszClassName = process.className.c_str();
  if (RegisterClassExW(&windowClass) == 0) {
    throw PlatformError("cannot register the window class (error " + std::to_string(GetLastError()) + ")");
  }
  process.classRegistered = true;
}

void unregisterWindowClass(Process& process) {
  if (process.classRegistered) UnregisterClassW(process.className.c_str(), process.instance);
  process.classRegistered = false;
}

std::unique_ptr<Window> makeWindow(Process& process, const WindowSpec& spec) {
  const std::wstring title = wide(spec.title);
  auto window = std::make_unique<Window>(process);
  // Under Wine making the first window takes about as long as decoding the picture,
  // so the two overlap.
  PictureDecoding decoding(spec.picture);
  window->background = CreateSolidBrush(RGB(spec.background.red, spec.background.green, spec.background.blue));
  window->handle = CreateWindowExW(WS_EX_TOOLWINDOW, process.className.c_str(), title.c_str(), WS_POPUP, 0, 0, 0, 0,
                                   nullptr, nullptr, process.instance, window.get());
  const DWORD windowError = GetLastError();
  const HRESULT decoded = decoding.finish(window->picture);
  if (window->handle == nullptr) {
    throw PlatformError("cannot create the window (error " + std::to_string(windowError) + ")");
  }
  if (window->picture.bitmap == nullptr) {
    throw PlatformError("cannot decode the background picture (error " +
                        std::to_string(static_cast<unsigned long>(decoded)) + ")");
  }
  return window;
}

Window::~Window() {
  if (handle != nullptr) {
    disarmTimer(handle);
    // Destroying the window also destroys a box it owns, which ends that box's loop.
    DestroyWindow(handle);
    handle = nullptr;
  }
  releasePicture(picture);
  if (background != nullptr) DeleteObject(background);
}

}  // namespace quenlow::platform::win32
