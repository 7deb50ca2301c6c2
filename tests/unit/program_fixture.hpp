// Runs the real program, Form1 and its handlers, on the simulated platform.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "call_log.hpp"
#include "program/project.hpp"
#include "runtime/run.hpp"

namespace quenlow::testing {

using runtime::Member;
using runtime::RunState;
using namespace std::chrono_literals;

// Holds one simulated platform and one run of the program for each test. A test first prepares the
// simulator, for instance with a size limit or a call that must fail, then calls start(), which
// creates the run. The accessors go through that run, so they need start() first.
class ProgramTest : public ::testing::Test {
 protected:
  explicit ProgramTest(platform::ScreenInfo screen = {.width = 1920, .height = 1080}) : sim(screen) {}

  void start() {
    run = std::make_unique<runtime::Run>(project(), sim, &sim);
    run->start();
  }

  runtime::Form& form() { return *run->form(); }
  const runtime::Geometry& geometry() { return form().geometry(); }
  bool timerEnabled() { return form().timers().front()->enabled(); }

  // Sets a geometry value through the form's own member, as a handler would.
  void write(Member member, float value) {
    // A failed ASSERT or FAIL leaves only this function; the calling test goes on.
    switch (member) {
      case Member::SetLeft: ASSERT_EQ(form().setLeft(value), 0); break;
      case Member::SetTop: ASSERT_EQ(form().setTop(value), 0); break;
      case Member::SetWidth: ASSERT_EQ(form().setWidth(value), 0); break;
      case Member::SetHeight: ASSERT_EQ(form().setHeight(value), 0); break;
      default: FAIL() << "not a geometry write";
    }
  }

  // The message is evaluated only when the check fails, so front() is never called on an empty
  // list.
  void TearDown() override { EXPECT_TRUE(sim.misuse().empty()) << sim.misuse().front(); }

  // Declared before the run, which refers to it and is therefore destroyed first.
  LoggedSim sim;
  std::unique_ptr<runtime::Run> run;
};

inline std::string show(const std::u16string& text) {
  std::string out;
  for (const char16_t c : text) {
    if (c == u'\r') out += "\\r";
    else if (c == u'\n') out += "\\n";
    else if (c < 0x80) out += static_cast<char>(c);
    else out += "\\u" + std::to_string(static_cast<unsigned>(c));
  }
  return out;
}

}  // namespace quenlow::testing
