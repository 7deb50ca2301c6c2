// Which of the window's input a box of ours lets through, for both X11 backends. Qt's
// modality knows only Qt's windows (the x11 backend's window is a raw X one), and drops
// what the user did before the box appeared (the Qt backend's): each backend judges
// the window's input itself, by the X server's time of each event, against the
// server's times at which the box was mapped and hidden again (the order of arrival
// does not tell: a window manager's click-to-focus grab holds presses back).
//
// Implements: input made before the box showed goes through, in order, also when it
// arrives while the box is up or after; input made while it showed is dropped;
// input made once it is gone goes through again; while one of those times is still
// on its way from the server, input waits so that its order is kept. Does not
// implement: asking the server for its times, or what the input means.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace quenlow::platform::xcommon {

class InputGate {
 public:
  enum class Verdict { Pass, Drop, Hold };

  // The first of the boxes shown at once is about to be mapped; the server's time
  // of that moment is on its way. True when this was the first, whose time is wanted.
  bool boxShowing();
  // The last of them is gone from the screen; its time is on its way. True when this
  // was the last, whose time is wanted.
  bool boxHidden();
  // The server's time for the oldest boxShowing() or boxHidden() still unanswered:
  // the server answers them in the order they were asked. True when it was the last
  // box's unmap and no box shows or is on its way since: from this time on the window
  // may have the keyboard back.
  bool timeArrived(std::uint32_t time);
  // Judges one event by the server's time it was made at. `held` says whether
  // events are already waiting, which keeps a later one behind them.
  Verdict judge(std::uint32_t time, bool held) const;
  // Whether a time is still on its way: held input is judged again once it is not.
  bool waiting() const { return !awaited_.empty(); }

 private:
  enum class Moment { Shown, Hidden };

  struct Interval {
    std::uint32_t from;
    std::uint32_t until;
  };

  int shown_ = 0;
  std::deque<Moment> awaited_;
  // Every time boxes showed, from and until; input made then is the boxes'. Input
  // made in one box may reach the window only after the next has shown, so an interval
  // long past is never forgotten: it drops only input made in it.
  std::vector<Interval> past_;
  // Since when boxes show now, once the server has said.
  std::optional<std::uint32_t> shownAt_;
};

}  // namespace quenlow::platform::xcommon
