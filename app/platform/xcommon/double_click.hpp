// Which press of a button is the second of a double click, for the backends whose
// system reports presses alone. As on Windows: the second press of one button, soon
// enough after the first and near enough to it, is a double click, and the press
// after that starts over.
#pragma once

#include <chrono>
#include <cstdint>

namespace quenlow::platform::xcommon {

class DoubleClickJudge {
 public:
  struct Limits {
    // Milliseconds between the two presses, less than which they are one double click.
    std::uint32_t interval = 0;
    // How far, either way, the second may be from the first.
    double distance = 0;
  };

  // A press of `button` (nonzero) at the server's `time`, at a root position: true
  // when it is the second of a double click.
  bool press(int button, std::uint32_t time, double x, double y, const Limits& limits);
  // The next press is a first one (a new window).
  void forget() { last_ = {}; }

 private:
  struct Press {
    int button = 0;
    std::uint32_t time = 0;
    double x = 0;
    double y = 0;
  };
  Press last_;
};

// Where no toolkit's settings say otherwise (the x11 backend): two presses of one
// button at most this far apart in time and in pixels, each way, are a double click.
// Qt's defaults, which the program has on X under the Qt backend too.
inline constexpr std::chrono::milliseconds DoubleClickTime{400};
inline constexpr int DoubleClickDistance = 5;

}  // namespace quenlow::platform::xcommon
