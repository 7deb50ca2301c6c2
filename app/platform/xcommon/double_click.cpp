// The double-click judge; see double_click.hpp.
#include "platform/xcommon/double_click.hpp"

#include <cmath>

namespace quenlow::platform::xcommon {

bool DoubleClickJudge::press(int button, std::uint32_t time, double x, double y, const Limits& limits) {
  // The server's clock wraps after 49 days; the difference is taken as it does.
  const bool second = last_.button != 0 && last_.button == button &&
                      static_cast<std::uint32_t>(time - last_.time) < limits.interval &&
                      std::abs(x - last_.x) <= limits.distance && std::abs(y - last_.y) <= limits.distance;
  last_ = second ? Press{} : Press{button, time, x, y};
  return second;
}

}  // namespace quenlow::platform::xcommon
