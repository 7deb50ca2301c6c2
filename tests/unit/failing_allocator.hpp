// Makes the next allocation of the test program fail with std::bad_alloc, as it would
// when memory runs out, so that a handler can be caught in the middle of joining a text.
#pragma once

namespace quenlow::testing {

// Only the one allocation fails; every later one succeeds again.
void failNextAllocation();

}  // namespace quenlow::testing
