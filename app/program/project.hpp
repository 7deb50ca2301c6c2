// The project descriptor the program entry hands to the runtime.
#pragma once

#include "runtime/description.hpp"

namespace quenlow {

const runtime::ProjectDescription& project();

}  // namespace quenlow
