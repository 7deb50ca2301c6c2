// The codes a handler uses with message boxes and mouse notifications. They are
// the platform contract's own (platform/codes.hpp), under the runtime's names.
#pragma once

#include "platform/platform.hpp"

namespace quenlow::runtime {

namespace box = platform::box;

using platform::LeftButton;
using platform::MiddleButton;
using platform::RightButton;

}  // namespace quenlow::runtime
