// The boxes under Qt's loop; see open_boxes.hpp.
#include "platform/xcommon/open_boxes.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace quenlow::platform::xcommon {

// Draws boxes ahead of need and runs the real ones modally, one possibly inside another. run()
// lists a box in open_ for as long as its exec() lasts, and contains() and closeAll() work on that
// list.
void warmUpBoxes(std::u16string_view name, std::span<const std::uint32_t> styles) {
  for (const std::uint32_t flags : styles) {
    const std::unique_ptr<MessageBox> box = MessageBox::make(MessageBoxRequest{name, flags, name}, nullptr, {});
    if (!box) continue;
    box->adjustSize();
    static_cast<void>(box->grab());
  }
}

int OpenBoxes::run(const MessageBoxRequest& request, QWindow* owner, std::optional<QPoint> centre,
                   std::function<void(WId)> showing, std::function<void()> hidden) {
  const std::unique_ptr<MessageBox> box = MessageBox::make(request, owner, centre);
  if (!box) return 0;
  box->onShowAndHide(std::move(showing), std::move(hidden));
  open_.push_back(box.get());
  box->exec();
  // Looked up by pointer, and before the box is destroyed, so that open_ never holds a dangling
  // one.
  open_.erase(std::find(open_.begin(), open_.end(), box.get()));
  return box->answer();
}

bool OpenBoxes::contains(WId window) const {
  return std::any_of(open_.begin(), open_.end(), [window](const MessageBox* box) { return box->winId() == window; });
}

void OpenBoxes::closeAll() {
  // done() only ends the box's loop; run() erases the entry after exec() returns, so open_ keeps
  // its elements during this walk.
  for (MessageBox* box : open_) box->done(0);
}

}  // namespace quenlow::platform::xcommon
