// Statuses, run-time errors and the two checks every handler makes: the status
// check after a member call and the floating-point test before a write.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/utf8.hpp"

namespace quenlow::runtime {

// A member call's result: negative is a failure (an HRESULT).
using Status = std::int32_t;

inline constexpr Status StatusOk = 0;
inline constexpr Status StatusFail = static_cast<Status>(0x80004005);  // E_FAIL
inline constexpr Status StatusInvalidArgument = static_cast<Status>(0x80070057);  // E_INVALIDARG

constexpr bool failed(Status status) { return status < 0; }

// The members of the runtime's objects, each of which a failure names.
enum class Member : std::uint8_t {
  GetLeft,
  SetLeft,
  GetTop,
  SetTop,
  GetWidth,
  SetWidth,
  GetHeight,
  SetHeight,
  SetEnabled,
};

std::u16string_view memberName(Member member);

// The identity of an object's interface, as a failure reports it.
enum class Interface : std::uint8_t { Form, Timer };

std::u16string_view interfaceName(Interface interface);

// The run-time error number a failure status is reported as: errors of the
// runtime's own facility carry their number in the low word; any other failure is
// reported by its whole code.
int errorNumber(Status status);

// Error numbers of the run-time errors this runtime raises.
namespace error {
inline constexpr int InvalidOperation = 5;
inline constexpr int Overflow = 6;
inline constexpr int OutOfMemory = 7;
inline constexpr std::u16string_view OutOfMemoryText = u"Out of memory";
// A box the system cannot show is, there, a lack of memory or resources.
inline constexpr int MessageBoxFailed = OutOfMemory;
inline constexpr int DivisionByZero = 11;
// Any other failure that leaves a handler.
inline constexpr int Internal = 51;
inline constexpr std::u16string_view InternalText = u"Internal error";
}  // namespace error

class Object;

// A run-time error. Nothing in the program traps one: it unwinds the handler
// (RAII frees its temporaries and its hold on the window) up to the runtime.
class RuntimeError : public std::runtime_error {
 public:
  RuntimeError(int number, std::u16string description);
  // A failed member call, as the status check raises it.
  RuntimeError(Status status, std::u16string object, Interface interface, Member member);

  int number() const { return number_; }
  const std::u16string& description() const { return description_; }
  // Set for failed member calls only.
  Status status() const { return status_; }
  const std::u16string& object() const { return object_; }
  bool hasMember() const { return hasMember_; }
  Interface interface() const { return interface_; }
  Member member() const { return member_; }

 private:
  int number_;
  std::u16string description_;
  Status status_ = StatusOk;
  std::u16string object_;
  bool hasMember_ = false;
  Interface interface_ = Interface::Form;
  Member member_ = Member::GetLeft;
};

// Raises a failed member call as a run-time error; returns for any other status.
void checkStatus(Status status, const Object& object, Interface interface, Member member);

// The floating-point test of a sum that is about to be written: raises a
// floating-point run-time error if the computation since the last geometry read or
// write flagged an invalid operation, a division by zero or an overflow, and
// otherwise hands the sum back. Denormals, underflow and inexact results pass.
//
// The caller computes the sum in the argument itself, so the addition is sequenced
// after the read that cleared the flags and before this test.
float checkFloat(float sum);

// Clears the floating-point exception flags. The geometry members call it after
// every read and write.
void clearFloatFlags();

// UTF-8 for the places outside the program that want it (stderr).
using platform::toUtf8;

}  // namespace quenlow::runtime
