// The simulated platform; see sim_platform.hpp for what it does and does not do.
#include "platform/sim/sim_platform.hpp"

#include <algorithm>

namespace quenlow::platform::sim {

// Plays the window system in memory, on a simulated clock that advance, stall and tick move
// forward. Calls made by the program under test update the window, timer and box records; one made
// out of order is noted as misuse and then carried out all the same. Many of them first throw an
// exception armed under their name. The input and close methods go the other way and hand events
// to the sink, dropping them when there is none. The clock, the interval and the next due time
// together decide when the sink gets a tick.
SimPlatform::SimPlatform(ScreenInfo screen) : screen_(screen) {}

SimPlatform::~SimPlatform() = default;

// Stored before the observer runs, so the record stays even if the observer throws.
void SimPlatform::misuse(std::string what) {
  misuse_.push_back(std::move(what));
  if (misuseObserver_) misuseObserver_(misuse_.back());
}

void SimPlatform::throwIfArmed(const std::string& call) const {
  const auto armed = throwOnNext_.find(call);
  if (armed == throwOnNext_.end()) return;
  // Copied out because erasing destroys the entry. The entry goes before the throw, so an armed
  // exception strikes once and a retry goes through.
  const std::exception_ptr error = armed->second;
  throwOnNext_.erase(armed);
  std::rethrow_exception(error);
}

ScreenInfo SimPlatform::screen() const {
  throwIfArmed("screen");
  return screen_;
}

void SimPlatform::createWindow(const WindowSpec& spec) {
  throwIfArmed("createWindow");
  if (windowExists_) misuse("createWindow: a window exists already");
  // What a picture holds is the backend's to decode; that there is one, the runtime's to see to.
  if (spec.picture.empty()) misuse("createWindow: no picture");
  // A new window starts hidden at the origin without area, whatever the last one held.
  windowExists_ = true;
  windowShown_ = false;
  rect_ = {};
  title_ = spec.title;
  pictureSize_ = spec.picture.size();
}

// The timer is left as it is, and the title and rectangle stay readable until the next
// createWindow().
void SimPlatform::destroyWindow() {
  if (!windowExists_) misuse("destroyWindow: no window");
  windowExists_ = false;
  windowShown_ = false;
}

// An empty result means the rectangle fits as it stands. With a limit of 800 by 600, 1000 by 500
// becomes 800 by 500 at the same position.
std::optional<PixelRect> SimPlatform::fitWindowRect(const PixelRect& rect) const {
  PixelRect fitted = rect;
  bool adjusted = roundToPixels_;
  if (sizeLimit_) {
    // Compared before clamping, since afterwards nothing would exceed the limit.
    if (fitted.width > sizeLimit_->first || fitted.height > sizeLimit_->second) adjusted = true;
    fitted.width = std::min(fitted.width, sizeLimit_->first);
    fitted.height = std::min(fitted.height, sizeLimit_->second);
  }
  if (adjusted) return fitted;
  return std::nullopt;
}

std::optional<PixelRect> SimPlatform::setWindowGeometry(const PixelRect& rect) {
  throwIfArmed("setWindowGeometry");
  if (!windowExists_) misuse("setWindowGeometry: no window");
  if (rect.width < 0 || rect.height < 0) misuse("setWindowGeometry: a negative size");
  // The values are compared because roundToPixels_ makes fitWindowRect() return a rectangle even
  // when nothing changed.
  if (const auto fitted = fitWindowRect(rect); fitted && *fitted != rect) {
    misuse("setWindowGeometry: a rectangle the window cannot hold");
  }
  if (rect == rect_) misuse("setWindowGeometry: the rectangle the window shows already");
  rect_ = rect;
  ++nativeMoves_;
  return std::nullopt;
}

void SimPlatform::prepareMessageBoxes(std::span<const std::uint32_t> styles) {
  throwIfArmed("prepareMessageBoxes");
  if (!windowExists_) misuse("prepareMessageBoxes: no window");
  if (preparedStyles_) misuse("prepareMessageBoxes: called again");
  preparedStyles_.emplace(styles.begin(), styles.end());
  preparedAt_ = now_;
}

void SimPlatform::showWindow() {
  throwIfArmed("showWindow");
  if (!windowExists_) misuse("showWindow: no window");
  windowShown_ = true;
}

void SimPlatform::startTimer(std::chrono::milliseconds interval) {
  throwIfArmed("startTimer");
  if (!windowExists_) misuse("startTimer: no window");
  if (interval_) misuse("startTimer: the timer runs already");
  interval_ = interval;
  // The first tick comes a full interval after the start, not at once.
  nextDue_ = now_ + interval;
}

void SimPlatform::stopTimer() {
  if (!interval_) misuse("stopTimer: the timer is not running");
  // An empty interval is what marks the timer as stopped; nextDue_ goes stale but is not read
  // until startTimer() sets it again.
  interval_.reset();
}

int SimPlatform::showMessageBox(const MessageBoxRequest& request) {
  throwIfArmed("showMessageBox");
  if (quit_) misuse("showMessageBox: after quit()");
  BoxRecord box{std::u16string(request.text), request.flags, std::u16string(request.title), 0, now_};
  // An index, not a reference: a script may show a further box, and the growing vector would move
  // the records.
  const std::size_t index = boxes_.size();
  boxes_.push_back(box);
  // Fails one box only. Its record stays with answer 0, and neither the script nor the queued
  // answers are used up.
  if (failNextBox_) {
    failNextBox_ = false;
    return 0;
  }
  ++boxesOpen_;
  int answer = 0;
  if (boxScript_) {
    // A copy: the script may replace itself.
    const BoxScript script = boxScript_;
    answer = script(box);
  } else if (!answers_.empty()) {
    answer = answers_.front();
    answers_.pop_front();
  } else {
    // The default button: Yes for Yes/No (no default-button bits), else the first.
    answer = (request.flags & box::ButtonsMask) == box::YesNo ? box::Yes : box::Ok;
  }
  --boxesOpen_;
  boxes_[index].answer = answer;
  return answer;
}

void SimPlatform::runEventLoop() {
  if (loop_) loop_();
}

void SimPlatform::deliverTick() {
  // Counted before delivery and even without a sink.
  ++ticks_;
  if (sink_) sink_->timerDue();
}

void SimPlatform::advance(std::chrono::milliseconds by) {
  const auto target = now_ + by;
  // The interval is tested anew each turn, since a tick's handler may stop the timer. With 40 ms
  // due at 40, advancing from 0 by 100 ticks at 40 and 80 and leaves 120 due.
  while (interval_ && nextDue_ <= target) {
    now_ = nextDue_;
    // Moved on before delivery, so that a handler that restarts the timer has the last word on the
    // next due time.
    nextDue_ += *interval_;
    deliverTick();
  }
  // A handler may itself have moved the clock past the target; it must not run backwards.
  now_ = std::max(now_, target);
}

// With 40 ms due at 40, stalling from 0 by 130 gives one tick at 130 and leaves 160 due.
void SimPlatform::stall(std::chrono::milliseconds by) {
  now_ += by;
  if (interval_ && nextDue_ <= now_) {
    // Every due time that passed collapses into one tick; the next keeps the phase.
    while (nextDue_ <= now_) nextDue_ += *interval_;
    deliverTick();
  }
}

void SimPlatform::tick(int ticks) {
  // Each step goes exactly to the next due time, and the loop ends early if a handler stops the
  // timer.
  for (int i = 0; i < ticks && interval_; ++i) advance(nextDue_ - now_);
}

void SimPlatform::moveResize(const PixelRect& rect) {
  // Stored before the report, so a handler that sets the same rectangle again is noted as misuse.
  rect_ = rect;
  if (sink_) sink_->geometryChanged(rect);
}

void SimPlatform::press(std::int16_t button, std::int16_t shift, int x, int y) {
  if (sink_) sink_->mousePressed(MouseEvent{button, shift, x, y});
}

void SimPlatform::release(std::int16_t button, std::int16_t shift, int x, int y) {
  if (sink_) sink_->mouseReleased(MouseEvent{button, shift, x, y});
}

void SimPlatform::click(int x, int y) {
  press(LeftButton, 0, x, y);
  release(LeftButton, 0, x, y);
}

void SimPlatform::doubleClick(std::int16_t button, int x, int y) {
  press(button, 0, x, y);
  release(button, 0, x, y);
  // The second press is reported as a double click in place of a press, not in addition to one.
  secondPress(button, x, y);
  release(button, 0, x, y);
}

void SimPlatform::secondPress(std::int16_t button, int x, int y) {
  if (sink_) sink_->mouseDoubleClicked(MouseEvent{button, 0, x, y});
}

void SimPlatform::move(int x, int y, std::int16_t buttons) {
  if (sink_) sink_->mouseMoved(MouseEvent{buttons, 0, x, y});
}

void SimPlatform::key(KeyAction action, std::int32_t key) {
  if (sink_) sink_->keyEvent(KeyEvent{action, key, 0});
}

// Only asks: the window stays until the program destroys it.
void SimPlatform::close() {
  if (sink_) sink_->closeRequested();
}

}  // namespace quenlow::platform::sim
