// What the tests see of the runtime's member calls: a log of each one and failures
// injected into any of them. With the simulated platform it makes the harness the
// unit tests run the program in.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_platform.hpp"
#include "runtime/form.hpp"

namespace quenlow::testing {

struct CallRecord {
  std::u16string object;
  runtime::Member member = runtime::Member::GetLeft;
  // The value read, or the value the window holds after a write.
  float value = 0.0f;
  runtime::Status status = runtime::StatusOk;
};

class CallLog : public runtime::CallHook {
 public:
  runtime::Status before(const runtime::MemberCall& call) override;
  void after(const runtime::MemberCall& call) override;

  // Failures: the n-th call (from 1) of `member`, or the n-th member call of all.
  void failCall(runtime::Member member, int occurrence, runtime::Status status);
  void failNthCall(int n, runtime::Status status);

  const std::vector<CallRecord>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  struct Failure {
    std::optional<runtime::Member> member;
    int occurrence = 0;
    runtime::Status status = runtime::StatusOk;
  };

  std::vector<Failure> failures_;
  int callCount_ = 0;
  std::vector<int> memberCounts_ = std::vector<int>(16, 0);
  std::vector<CallRecord> calls_;
};

// The simulated platform together with the log of the calls the program makes on it:
// one object to hand to a run as both its platform and its call hook. Any misuse of the
// platform fails the running test at the call that made it.
class LoggedSim final : public platform::sim::SimPlatform, public CallLog {
 public:
  LoggedSim();
  explicit LoggedSim(platform::ScreenInfo screen);

  // Forgets the calls and the boxes seen so far.
  void clearLog() {
    clearCalls();
    clearBoxes();
  }
};

}  // namespace quenlow::testing
