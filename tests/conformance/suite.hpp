// The contract's cases (app/platform/platform.hpp), written once for every backend. A
// backend is done when its runner passes them all.
#pragma once

#include <vector>

#include "check.hpp"

namespace quenlow::conformance {

// The title of every window the cases make; drivers find the native window by it.
inline constexpr char16_t WindowTitle[] = u"Conformance";

// In the order they run: the cases that call quit() come last, since the contract says
// nothing of a backend after it.
const std::vector<Case>& contractCases();

// Runs the contract's cases against the driver's backend; main() of each runner.
int runContract(Driver& driver, int argc, char** argv);

}  // namespace quenlow::conformance
