// The contract's cases against the simulated backend. Its clock is virtual, so the loop
// is the clock advancing; input and boxes are what its tests hand it, so there is no
// system under it to make input its own way, and the cases that need one say so.
#include <algorithm>
#include <memory>
#include <optional>

#include "driver.hpp"
#include "platform/sim/sim_platform.hpp"
#include "suite.hpp"

namespace quenlow::conformance {
extern const std::uint8_t Picture[];
extern const std::size_t PictureSize;

namespace {

using platform::PixelRect;
using platform::sim::BoxRecord;

// A monitor beside the first, as the primary one may be.
constexpr platform::ScreenInfo Screen{.left = 1920, .width = 1920, .height = 1080};

class SimDriver final : public Driver {
 public:
  std::string name() const override { return "sim"; }
  platform::Platform& platform() override { return *sim_; }
  // Each case gets a backend of its own: one case's misuse stays its own.
  void beginCase() override {
    sim_ = std::make_unique<platform::sim::SimPlatform>(Screen);
    misuseSeen_ = 0;
    held_ = 0;
  }
  std::span<const std::uint8_t> picture() const override { return {Picture, PictureSize}; }

  std::vector<std::string> callerMistakes() override {
    std::vector<std::string> fresh(sim_->misuse().begin() + static_cast<std::ptrdiff_t>(misuseSeen_),
                                   sim_->misuse().end());
    misuseSeen_ = sim_->misuse().size();
    return fresh;
  }

  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) override {
    const auto end = sim_->now() + bound;
    while (!done()) {
      if (sim_->now() >= end) return false;
      sim_->advance(1ms);
    }
    return true;
  }
  void pumpPending() override {}
  void settle() override {}
  void stall(std::chrono::milliseconds duration) override { sim_->stall(duration); }

  bool windowExists(std::u16string_view title) override { return sim_->windowExists() && sim_->windowTitle() == title; }
  std::optional<PixelRect> nativeRect(std::u16string_view title) override {
    if (!windowExists(title)) return std::nullopt;
    return sim_->windowRect();
  }
  bool mapped(std::u16string_view title) override { return windowExists(title) && sim_->mapped(); }
  bool countMoves(std::u16string_view) override {
    movesAtStart_ = sim_->nativeMoves();
    return true;
  }
  int movesCounted() override { return sim_->nativeMoves() - movesAtStart_; }
  // It models X11's rule, the stricter one.
  bool zeroSizeIsUnmapped() const override { return true; }
  bool decodesPicture() const override { return false; }
  std::optional<PixelRect> primaryMonitor() const override {
    return PixelRect{Screen.left, Screen.top, Screen.width, Screen.height};
  }

  bool press(Button button, std::int16_t shift, int x, int y) override {
    const auto code = codeOf(button);
    if (!code) return false;
    sim_->press(*code, shift, x, y);
    held_ = static_cast<std::int16_t>(held_ | *code);
    return true;
  }
  bool release(Button button, std::int16_t shift, int x, int y) override {
    const auto code = codeOf(button);
    if (!code) return false;
    sim_->release(*code, shift, x, y);
    held_ = static_cast<std::int16_t>(held_ & ~*code);
    return true;
  }
  bool move(int x, int y) override {
    sim_->move(x, y, held_);
    return true;
  }
  // It has no double-click time of its own: its tests say which press is a second one.
  bool click(Button, int, int, bool) override { return false; }
  bool doubleClick(Button button, int x, int y) override {
    const auto code = codeOf(button);
    if (!code) return false;
    sim_->doubleClick(*code, x, y);
    return true;
  }
  int doubleClickDistance() const override { return 4; }
  // It has no keyboard: its tests hand it codes.
  bool key(Key, std::int16_t, int) override { return false; }
  bool altF4() override { return false; }
  bool closeFromSystem() override {
    sim_->close();
    return true;
  }
  bool moveFromOutside(std::u16string_view, const PixelRect& rect) override {
    sim_->moveResize(rect);
    return true;
  }
  std::vector<std::pair<int, std::string>> closingSignals() const override { return {}; }

  // Its input goes to the sink as it is made, box or no box.
  bool inputFollowsModality() const override { return false; }
  bool clickQueued(Button, int, int) override { return false; }

  // A box is its script: it runs `inside`, then lets the clock run, as a user who has
  // not answered yet, until an answer comes or the bound passes.
  void whenBoxOpens(std::function<void()> inside) override {
    sim_->onBox([this, inside](const BoxRecord& record) {
      sim_->onBox(nullptr);
      open_ = BoxView{record.title, record.text, std::nullopt, std::nullopt, std::nullopt};
      answer_.reset();
      inside();
      pumpUntil([&] { return answer_.has_value(); }, Patience);
      open_.reset();
      return answer_.value_or(0);
    });
  }
  std::optional<BoxView> openBox() override { return sim_->boxesOpen() > 0 ? open_ : std::nullopt; }
  bool answer(int code) override {
    if (!open_) return false;
    answer_ = code;
    return true;
  }
  bool boxLoopIsBackends() const override { return false; }

 private:
  static std::optional<std::int16_t> codeOf(Button button) {
    switch (button) {
      case Button::Left: return platform::LeftButton;
      case Button::Right: return platform::RightButton;
      case Button::Middle: return platform::MiddleButton;
      // Which code an extra button gets is a system's backend's choice; the simulated one
      // has no such buttons.
      default: return std::nullopt;
    }
  }

  std::unique_ptr<platform::sim::SimPlatform> sim_ = std::make_unique<platform::sim::SimPlatform>(Screen);
  std::size_t misuseSeen_ = 0;
  int movesAtStart_ = 0;
  std::int16_t held_ = 0;
  std::optional<BoxView> open_;
  std::optional<int> answer_;
};

}  // namespace
}  // namespace quenlow::conformance

int main(int argc, char** argv) {
  quenlow::conformance::SimDriver driver;
  return quenlow::conformance::runContract(driver, argc, argv);
}
