/*
 * Turns a backend's callbacks into a log that the contract's cases query and print. Each callback
 * but the timer's appends one Report holding its kind and whatever payload goes with it, so
 * arrival order is kept. Ticks only raise a counter and run the case's hook. The queries filter or
 * format the log without changing it.
 */
#include "recording_sink.hpp"

namespace quenlow::conformance {

// A 300 by 200 rectangle at 60, 70 reads "60,70 300x200".
std::string describe(const platform::PixelRect& rect) {
  return std::to_string(rect.left) + "," + std::to_string(rect.top) + " " + std::to_string(rect.width) + "x" +
         std::to_string(rect.height);
}

std::string describe(const Report& report) {
  const auto mouse = [&](const char* kind) {
    return std::string(kind) + " " + std::to_string(report.mouse.button) + " shift " +
           std::to_string(report.mouse.shift) + " at " + std::to_string(report.mouse.x) + "," +
           std::to_string(report.mouse.y);
  };
  switch (report.kind) {
    case Report::Kind::Tick: return "tick";
    case Report::Kind::Press: return mouse("press");
    case Report::Kind::Release: return mouse("release");
    case Report::Kind::DoubleClick: return mouse("double");
    case Report::Kind::Move: return mouse("move");
    case Report::Kind::Key: {
      const char* action = report.key.action == platform::KeyAction::Down ? "down"
                           : report.key.action == platform::KeyAction::Up ? "up"
                                                                          : "press";
      // The number is a key code for down and up but a character for press: the cases expect 65,
      // 97, 65 from an unshifted A.
      return std::string("key ") + action + " " + std::to_string(report.key.key) + " shift " +
             std::to_string(report.key.shift);
    }
    case Report::Kind::Geometry: return "geometry " + describe(report.rect);
    case Report::Kind::Close: return "close";
  }
  return "?";
}

void RecordingSink::timerDue() noexcept {
  ++ticks_;
  // Calling an empty std::function throws, which would end the program in this noexcept method.
  if (onTick) onTick(ticks_);
}

void RecordingSink::keyEvent(const platform::KeyEvent& event) noexcept {
  Report report;
  report.kind = Report::Kind::Key;
  report.key = event;
  reports_.push_back(report);
}

void RecordingSink::geometryChanged(const platform::PixelRect& rect) noexcept {
  Report report;
  report.kind = Report::Kind::Geometry;
  report.rect = rect;
  reports_.push_back(report);
}

void RecordingSink::closeRequested() noexcept {
  Report report;
  report.kind = Report::Kind::Close;
  reports_.push_back(report);
}

void RecordingSink::add(Report::Kind kind, const platform::MouseEvent& event) {
  Report report;
  report.kind = kind;
  report.mouse = event;
  reports_.push_back(report);
}

// Counted from the log, so clear() returns it to zero while ticks() keeps its count.
int RecordingSink::closes() const { return static_cast<int>(of(Report::Kind::Close).size()); }

std::vector<Report> RecordingSink::of(Report::Kind kind) const {
  // Holds copies, so a result stays valid after clear().
  std::vector<Report> out;
  for (const Report& report : reports_) {
    if (report.kind == kind) out.push_back(report);
  }
  return out;
}

std::string RecordingSink::text() const {
  std::string all;
  for (const Report& report : reports_) all += (all.empty() ? "" : "; ") + describe(report);
  return all.empty() ? "nothing" : all;
}

}  // namespace quenlow::conformance
