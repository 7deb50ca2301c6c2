/*
 * Keeps a record of member calls and lets a test make chosen ones fail. before() counts the call,
 * looks for an injected failure that fits and appends the record with the resulting status;
 * after() then corrects the value in that last record. Misuse reported by the simulated platform
 * goes to failTest(), which fails the running test.
 */
#include "call_log.hpp"

#include <gtest/gtest.h>

namespace quenlow::testing {
namespace {

void failTest(const std::string& what) { ADD_FAILURE() << "the platform was misused: " << what; }

}  // namespace

LoggedSim::LoggedSim() { onMisuse(failTest); }

LoggedSim::LoggedSim(platform::ScreenInfo screen) : SimPlatform(screen) { onMisuse(failTest); }

runtime::Status CallLog::before(const runtime::MemberCall& call) {
  ++callCount_;
  const int nth = ++memberCounts_.at(static_cast<std::size_t>(call.member));
  runtime::Status status = runtime::StatusOk;
  for (const Failure& failure : failures_) {
    const bool hit = failure.member ? (*failure.member == call.member && failure.occurrence == nth)
                                    : failure.occurrence == callCount_;
    // The loop runs on, so of several matching failures the one added last wins.
    if (hit) status = failure.status;
  }
  calls_.push_back(CallRecord{call.object->name(), call.member, call.value, status});
  return status;
}

void CallLog::after(const runtime::MemberCall& call) {
  // The record made in before() is the last one; fill in what was read or is now held.
  if (!calls_.empty()) calls_.back().value = call.value;
}

void CallLog::failCall(runtime::Member member, int occurrence, runtime::Status status) {
  failures_.push_back(Failure{member, occurrence, status});
}

void CallLog::failNthCall(int n, runtime::Status status) { failures_.push_back(Failure{std::nullopt, n, status}); }

}  // namespace quenlow::testing
