// A framework small enough to build for every backend, MinGW included, where GoogleTest
// is not at hand: named cases, checks that keep their file and line, skips that say why.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quenlow::conformance {

class Driver;
class RecordingSink;

// What a case is handed: the backend under test, reached through its driver, and the
// sink every report of the backend goes to.
struct Context {
  Driver& driver;
  RecordingSink& sink;
};

struct Case {
  const char* name;
  std::function<void(Context&)> run;
};

// Records a failed check against the case that runs, with the caller's file and line;
// the case goes on, so that one run shows every check that fails. (The builtins, not
// std::source_location, which the style check's clang-tidy cannot read yet.)
bool check(bool ok, const std::string& what, const char* file = __builtin_FILE(), int line = __builtin_LINE());

// Ends the case as not run, for a reason: a capability its driver lacks on this backend.
[[noreturn]] void skip(const std::string& why);

// Notes that one row of a case's table was left out, and why; the case still counts.
void note(const std::string& what);

// Runs the cases named on the command line (all when none), in order, and prints one
// line for each and a summary. Cases a driver expects to fail are marked so; one of
// them that passes is a failure too, so that its mark is taken off. Returns the exit
// status.
int runCases(Driver& driver, RecordingSink& sink, const std::vector<Case>& cases, int argc, char** argv);

}  // namespace quenlow::conformance
