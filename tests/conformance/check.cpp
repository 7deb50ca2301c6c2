// The framework's runner: one line for each case, a summary, an exit status.
#include "check.hpp"

#include <cstdio>
#include <exception>
#include <set>

#include "driver.hpp"
#include "recording_sink.hpp"

namespace quenlow::conformance {
namespace {

// Runs the conformance cases one after another against a driver and turns what each one records
// into a verdict line, a tally and an exit status. While a case runs, a file-level pointer names
// its outcome, and failed checks and notes are appended there. A skip unwinds the case by
// exception instead. The verdict is chosen only after the case has ended, from its failures, its
// skip reason and the driver's list of expected failures.
struct Skipped {
  std::string why;
};

struct Outcome {
  std::vector<std::string> failures;
  std::vector<std::string> notes;
};

Outcome* current = nullptr;

// Flushed line by line, so that what was already reported survives a crash in a later case.
void print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

// A failure is recorded without throwing, so the case runs on and can gather several; the result
// is returned for a caller that must stop. Outside a case nothing is recorded.
bool check(bool ok, const std::string& what, const char* file, int line) {
  if (!ok && current != nullptr)
    current->failures.push_back(std::string(file) + ":" + std::to_string(line) + ": " + what);
  return ok;
}

void skip(const std::string& why) { throw Skipped{why}; }

void note(const std::string& what) {
  if (current != nullptr) current->notes.push_back(what);
}

int runCases(Driver& driver, RecordingSink& sink, const std::vector<Case>& cases, int argc, char** argv) {
  std::set<std::string> wanted;
  for (int i = 1; i < argc; ++i) wanted.insert(argv[i]);
  const std::map<std::string, std::string> expected = driver.expectedFailures();
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  int expectedFailed = 0;
  for (const Case& c : cases) {
    if (!wanted.empty() && !wanted.contains(c.name)) continue;
    Outcome outcome;
    current = &outcome;
    std::string skippedWhy;
    driver.beginCase();
    driver.platform().setEventSink(&sink);
    sink.reset();
    try {
      Context context{driver, sink};
      c.run(context);
    } catch (const Skipped& s) {
      skippedWhy = s.why;
    } catch (const std::exception& error) {
      check(false, std::string("an exception escaped: ") + error.what());
    } catch (...) {
      check(false, "an exception escaped");
    }
    // The callback may refer to locals of the case that has just returned.
    sink.onTick = nullptr;
    // This must come before current is cleared, or check would drop these failures.
    for (const std::string& mistake : driver.callerMistakes()) check(false, "the case misused the backend: " + mistake);
    current = nullptr;
    const auto known = expected.find(c.name);
    for (const std::string& line : outcome.notes) print("  note: " + line);
    for (const std::string& line : outcome.failures) print("  " + line);
    // A failure outweighs a skip: a case that fails one check and then skips is reported as FAIL
    // or XFAIL.
    if (!skippedWhy.empty() && outcome.failures.empty()) {
      print(std::string("SKIP ") + c.name + " (skipped: " + skippedWhy + ")");
      ++skipped;
    } else if (known != expected.end()) {
      // A marked case that passes counts as failed, so a stale mark cannot go unnoticed.
      if (outcome.failures.empty()) {
        print(std::string("FAIL ") + c.name + " passes, though marked to fail on " + driver.name() +
              " for: " + known->second);
        ++failed;
      } else {
        print(std::string("XFAIL ") + c.name + " (known fault: " + known->second + ")");
        ++expectedFailed;
      }
    } else if (outcome.failures.empty()) {
      print(std::string("PASS ") + c.name);
      ++passed;
    } else {
      print(std::string("FAIL ") + c.name);
      ++failed;
    }
  }
  // A lone misspelt name runs no case, yet gives 1 failed and exit status 1.
  for (const std::string& name : wanted) {
    bool found = false;
    for (const Case& c : cases) found = found || name == c.name;
    if (!found) {
      print("FAIL no case is named " + name);
      ++failed;
    }
  }
  print(driver.name() + ": " + std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " +
        std::to_string(skipped) + " skipped, " + std::to_string(expectedFailed) + " known to fail");
  return failed == 0 ? 0 : 1;
}

}  // namespace quenlow::conformance
