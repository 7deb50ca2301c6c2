// Keeps every report of a backend, in order, in a form a check can compare and print.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace quenlow::conformance {

struct Report {
  enum class Kind { Tick, Press, Release, DoubleClick, Move, Key, Geometry, Close };
  Kind kind = Kind::Tick;
  platform::MouseEvent mouse;
  platform::KeyEvent key;
  platform::PixelRect rect;
};

std::string describe(const Report& report);
std::string describe(const platform::PixelRect& rect);

class RecordingSink final : public platform::EventSink {
 public:
  RecordingSink() = default;
  RecordingSink(const RecordingSink&) = delete;
  RecordingSink& operator=(const RecordingSink&) = delete;
  virtual ~RecordingSink() = default;

  void timerDue() noexcept override;
  void mousePressed(const platform::MouseEvent& event) noexcept override { add(Report::Kind::Press, event); }
  void mouseReleased(const platform::MouseEvent& event) noexcept override { add(Report::Kind::Release, event); }
  void mouseDoubleClicked(const platform::MouseEvent& event) noexcept override {
    add(Report::Kind::DoubleClick, event);
  }
  void mouseMoved(const platform::MouseEvent& event) noexcept override { add(Report::Kind::Move, event); }
  void keyEvent(const platform::KeyEvent& event) noexcept override;
  void geometryChanged(const platform::PixelRect& rect) noexcept override;
  void closeRequested() noexcept override;

  // Ticks are counted, not kept: a case that waits for ticks would otherwise fill the log.
  int ticks() const { return ticks_; }
  int closes() const;
  const std::vector<Report>& reports() const { return reports_; }
  std::vector<Report> of(Report::Kind kind) const;
  // Every report but ticks, joined for a message.
  std::string text() const;
  void clear() { reports_.clear(); }
  // Between cases: the ticks too.
  void reset() {
    reports_.clear();
    ticks_ = 0;
    onTick = nullptr;
  }
  // Runs at each tick, after it is counted; a case closes a box from here.
  std::function<void(int tick)> onTick;

 private:
  void add(Report::Kind kind, const platform::MouseEvent& event);

  int ticks_ = 0;
  std::vector<Report> reports_;
};

}  // namespace quenlow::conformance
