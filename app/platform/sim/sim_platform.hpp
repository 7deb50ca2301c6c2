// The simulated platform: a real backend that runs entirely in memory and
// deterministically, for tests.
//
// Implements: a virtual monotonic clock the test advances, a screen of chosen size
// and DPI, message boxes answered by script and recorded, a box that fails to show,
// platform adjustments (rounding to whole pixels, a size limit), moves and resizes
// from outside, mouse and key input with any codes, and the platform closing the
// window. It also checks the runtime's use of the platform against the rules the
// contract gives the runtime (platform.hpp, above Platform and at each call): one
// window at a time, nothing of the window's without one, no negative size, no
// rectangle the window cannot hold or shows already, the timer started only while
// stopped and stopped only while running, the boxes prepared once, a window never
// without a picture, no box after quit(). It records any misuse, telling an observer at
// once if it has one. A call can be made to throw, as a backend's would when memory
// runs out (not the four the contract says do not throw).
//
// Does not implement: drawing (the picture is neither decoded nor looked into).
// It knows nothing of the runtime: the log of the runtime's member calls and the
// failures injected into them are the tests' (tests/support).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::platform::sim {

using namespace std::chrono_literals;

struct BoxRecord {
  std::u16string text;
  std::uint32_t flags = 0;
  std::u16string title;
  int answer = 0;
  // Virtual time at which the box opened.
  std::chrono::milliseconds openedAt{};
};

class SimPlatform : public Platform {
 public:
  // Runs while a box is open; may drive the platform (advance the clock, press
  // buttons, close the window) and returns the code of the button that closes it.
  using BoxScript = std::function<int(const BoxRecord& box)>;
  using MisuseObserver = std::function<void(const std::string& what)>;

  explicit SimPlatform(ScreenInfo screen = {.width = 1920, .height = 1080});
  ~SimPlatform() override;

  // Platform
  void setEventSink(EventSink* sink) override { sink_ = sink; }
  ScreenInfo screen() const override;
  void createWindow(const WindowSpec& spec) override;
  void destroyWindow() override;
  std::optional<PixelRect> fitWindowRect(const PixelRect& rect) const override;
  std::optional<PixelRect> setWindowGeometry(const PixelRect& rect) override;
  void showWindow() override;
  void prepareMessageBoxes(std::span<const std::uint32_t> styles) override;
  void startTimer(std::chrono::milliseconds interval) override;
  void stopTimer() override;
  int showMessageBox(const MessageBoxRequest& request) override;
  void runEventLoop() override;
  void quit() override { quit_ = true; }

  // The clock. advance() delivers every tick that comes due on the way, one at a
  // time and on time; stall() is a busy loop that comes back late: it delivers one
  // tick for all that came due meanwhile and keeps the timer's phase.
  void advance(std::chrono::milliseconds by);
  void stall(std::chrono::milliseconds by);
  // Advances to each next due time until `ticks` ticks have come or the timer stops.
  void tick(int ticks = 1);
  // A tick that a real event loop had already queued when the timer was stopped or
  // the run ended: delivered whether or not the timer runs.
  void queuedTick() { deliverTick(); }
  std::chrono::milliseconds now() const { return now_; }

  // Message boxes. A box takes the script's answer if there is a script, else the
  // next queued answer, else its default button (as Return would).
  void onBox(BoxScript script) { boxScript_ = std::move(script); }
  void answer(int code) { answers_.push_back(code); }
  void failNextBox() { failNextBox_ = true; }

  // Adjustments the platform makes to what the runtime writes.
  void roundToPixels(bool on) { roundToPixels_ = on; }
  void limitSize(int maxWidth, int maxHeight) { sizeLimit_ = {maxWidth, maxHeight}; }

  // From outside.
  void moveResize(const PixelRect& rect);
  void press(std::int16_t button, std::int16_t shift = 0, int x = 1, int y = 1);
  void release(std::int16_t button, std::int16_t shift = 0, int x = 1, int y = 1);
  void click(int x = 1, int y = 1);
  // A whole double click: press, release, second press, release.
  void doubleClick(std::int16_t button, int x = 1, int y = 1);
  // Only the second press of a double click.
  void secondPress(std::int16_t button, int x = 1, int y = 1);
  void move(int x, int y, std::int16_t buttons = 0);
  void key(KeyAction action, std::int32_t key);
  void close();
  // What runs as the event loop; without one the loop returns at once.
  void onEventLoop(std::function<void()> loop) { loop_ = std::move(loop); }

  // Inspection.
  std::vector<BoxRecord> boxes() const { return boxes_; }
  void clearBoxes() { boxes_.clear(); }
  bool windowExists() const { return windowExists_; }
  bool windowShown() const { return windowShown_; }
  // On X11 a window with a zero dimension cannot be mapped.
  bool mapped() const { return windowExists_ && windowShown_ && rect_.width > 0 && rect_.height > 0; }
  PixelRect windowRect() const { return rect_; }
  // How often the native window has been moved or resized.
  int nativeMoves() const { return nativeMoves_; }
  // The styles the runtime asked to have ready, once it has, and when.
  const std::optional<std::vector<std::uint32_t>>& preparedStyles() const { return preparedStyles_; }
  std::chrono::milliseconds preparedAt() const { return preparedAt_; }
  std::u16string windowTitle() const { return title_; }
  std::size_t pictureSize() const { return pictureSize_; }
  bool timerRunning() const { return interval_.has_value(); }
  int ticksDelivered() const { return ticks_; }
  int boxesOpen() const { return boxesOpen_; }
  bool quitCalled() const { return quit_; }
  const std::vector<std::string>& misuse() const { return misuse_; }
  void onMisuse(MisuseObserver observer) { misuseObserver_ = std::move(observer); }

  // The next call of the Platform member named `call` ("createWindow", say) throws
  // `error` instead of doing anything.
  void throwOnNext(const std::string& call, std::exception_ptr error) { throwOnNext_[call] = std::move(error); }

 private:
  void deliverTick();
  void misuse(std::string what);
  void throwIfArmed(const std::string& call) const;

  ScreenInfo screen_;
  EventSink* sink_ = nullptr;
  std::chrono::milliseconds now_{0};
  std::optional<std::chrono::milliseconds> interval_;
  std::chrono::milliseconds nextDue_{0};
  int ticks_ = 0;

  bool windowExists_ = false;
  bool windowShown_ = false;
  PixelRect rect_{};
  int nativeMoves_ = 0;
  std::optional<std::vector<std::uint32_t>> preparedStyles_;
  std::chrono::milliseconds preparedAt_{};
  std::u16string title_;
  std::size_t pictureSize_ = 0;

  BoxScript boxScript_;
  std::deque<int> answers_;
  bool failNextBox_ = false;
  int boxesOpen_ = 0;

  bool roundToPixels_ = false;
  std::optional<std::pair<int, int>> sizeLimit_;

  std::function<void()> loop_;
  bool quit_ = false;
  std::vector<BoxRecord> boxes_;
  std::vector<std::string> misuse_;
  MisuseObserver misuseObserver_;
  mutable std::map<std::string, std::exception_ptr> throwOnNext_;
};

}  // namespace quenlow::platform::sim
