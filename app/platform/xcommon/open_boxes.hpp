// The boxes under Qt's loop, for both X11 backends: made ready before the first is
// asked for, run one inside another, and closed all at once when the run ends.
//
// Implements: the warm-up, a box run on its own loop until it answers, and the list
// of those open, innermost last. Does not implement: the box itself
// (message_box.hpp), where it is centred or whom it belongs to, nor the window's
// input while it shows; the backends decide those.
#pragma once

#include <QWindow>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/platform.hpp"
#include "platform/xcommon/message_box.hpp"

namespace quenlow::platform::xcommon {

// The first box would load the style, the font database and the icons, and shape and
// draw its text, while the user waits for it: draws a box of each style offscreen, so
// that all of that is in Qt's caches. Nothing is shown; a style without a button set
// is passed over.
void warmUpBoxes(std::u16string_view name, std::span<const std::uint32_t> styles);

class OpenBoxes {
 public:
  // Runs the box for `request` (MessageBox::make()) on its own loop until it closes,
  // and returns its answer: 0 for flags without a button set, and for a box that
  // closeAll() closed. `showing` and `hidden` are told as it is mapped and unmapped
  // (MessageBox::onShowAndHide()).
  int run(const MessageBoxRequest& request, QWindow* owner, std::optional<QPoint> centre,
          std::function<void(WId)> showing, std::function<void()> hidden);
  // Whether an X window is one of the open boxes'.
  bool contains(WId window) const;
  // Closes every open box, each answering 0; their run()s return once the loop gets back
  // to them.
  void closeAll();

 private:
  std::vector<MessageBox*> open_;
};

}  // namespace quenlow::platform::xcommon
