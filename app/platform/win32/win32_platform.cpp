// The Win32 backend: Form1 as a frameless tool window (WS_POPUP, WS_EX_TOOLWINDOW: no
// frame, no title bar, no task-bar entry), its picture decoded by WIC's JPEG decoder
// and painted unscaled from the top-left corner, the periodic timer on
// SetTimer paced by the performance counter (with the system clock at 1 ms only while
// it runs), message boxes owned by the window and centred on it, and the close
// requests Windows sends (WM_CLOSE, Alt+F4, logoff). The window stays hidden while it
// has no area, which an X server under Wine cannot show.
//
// It does not decide anything: what a click is, what a tick does and how the run
// ends are the runtime's. It makes one window at a time and no other kind, and it
// reads the logical DPI once: the manifest makes the program system-DPI-aware, so a
// later change of the display's scaling is not followed.
//
// This file hands each of the contract's calls to the file whose job it is; state.hpp
// says which file offers what, and holds the state they share.
#include <string>

#include "platform/win32/state.hpp"

namespace quenlow::platform {
namespace win32 {
namespace {

class Win32Platform final : public Platform {
 public:
  explicit Win32Platform(const ProgramInfo& program) {
    process_.instance = GetModuleHandleW(nullptr);
    process_.className = wide(program.name) + L"Form";
    // Should either throw, process_ ends what was made.
    registerWindowClass(process_);
    if (GetSystemMetrics(SM_CXSCREEN) <= 0 || GetSystemMetrics(SM_CYSCREEN) <= 0) {
      throw PlatformError("no screen to open a window on");
    }
  }

  void setEventSink(EventSink* sink) override { process_.sink = sink; }

  ScreenInfo screen() const override { return primaryScreen(); }

  void createWindow(const WindowSpec& spec) override {
    destroyWindow();
    process_.window = makeWindow(process_, spec);
    armTimer(process_);
  }

  void destroyWindow() override { process_.window.reset(); }

  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override { return win32::fitWindowRect(rect); }

  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override {
    if (process_.window == nullptr) return std::nullopt;
    return win32::setWindowGeometry(*process_.window, rect);
  }

  void showWindow() override {
    if (process_.window != nullptr) win32::showWindow(*process_.window);
  }

  void startTimer(std::chrono::milliseconds interval) override { win32::startTimer(process_, interval); }
  void stopTimer() override { win32::stopTimer(process_); }

  void prepareMessageBoxes(std::span<const std::uint32_t>) override { win32::prepareMessageBoxes(process_); }
  int showMessageBox(const MessageBoxRequest& request) override { return win32::showMessageBox(process_, request); }

  void runEventLoop() override { win32::runEventLoop(); }
  void quit() override { win32::quit(process_); }

 private:
  Process process_;
};

}  // namespace

HWND Process::windowHandle() const { return window != nullptr ? window->handle : nullptr; }

Process::~Process() {
  window.reset();
  releasePeriod(timer);
  unregisterWindowClass(*this);
  releaseMessageBoxes(boxes);
}

}  // namespace win32

std::unique_ptr<Platform> createPlatform(const ProgramInfo& program) {
  return std::make_unique<win32::Win32Platform>(program);
}

}  // namespace quenlow::platform
