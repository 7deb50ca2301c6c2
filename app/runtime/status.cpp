/*
 * Turns failed member calls and raised floating-point flags into RuntimeError exceptions.
 * checkStatus hands a failing status to the four-argument constructor, which takes its number from
 * errorNumber and builds its message from the two name lookups and the hex code. checkFloat reads
 * the thread's floating-point flags and clearFloatFlags resets them, so a sum has to be computed
 * between the two calls, or flags left by earlier work are blamed on it.
 */
#include "runtime/status.hpp"

#include <cfenv>
#include <cstdio>

#include "runtime/form.hpp"

namespace quenlow::runtime {
namespace {

std::u16string hex(Status status) {
  // The unsigned cast prints a negative status as its bit pattern: StatusFail gives 0x80004005,
  // ten characters and a terminator, which fit the 16.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(status));
  return std::u16string(buffer, buffer + std::char_traits<char>::length(buffer));
}

std::string narrow(std::u16string_view text) { return toUtf8(text); }

}  // namespace

int errorNumber(Status status) {
  constexpr unsigned FacilityControl = 0x0A;
  const auto code = static_cast<std::uint32_t>(status);
  // The mask drops the sign bit: 0x800A000B has facility 0x0A and yields 11, while StatusFail has
  // facility 0 and comes back whole, as -2147467259.
  if (((code >> 16) & 0x7FF) == FacilityControl) return static_cast<int>(code & 0xFFFF);
  return status;
}

std::u16string_view memberName(Member member) {
  switch (member) {
    case Member::GetLeft: return u"Left (read)";
    case Member::SetLeft: return u"Left (write)";
    case Member::GetTop: return u"Top (read)";
    case Member::SetTop: return u"Top (write)";
    case Member::GetWidth: return u"Width (read)";
    case Member::SetWidth: return u"Width (write)";
    case Member::GetHeight: return u"Height (read)";
    case Member::SetHeight: return u"Height (write)";
    case Member::SetEnabled: return u"Enabled (write)";
  }
  return u"?";
}

std::u16string_view interfaceName(Interface interface) {
  switch (interface) {
    case Interface::Form: return u"Form";
    case Interface::Timer: return u"Timer";
  }
  return u"?";
}

// The base is initialised before the members, so narrow reads the description before it is moved
// from.
RuntimeError::RuntimeError(int number, std::u16string description)
    : std::runtime_error(narrow(description)), number_(number), description_(std::move(description)) {}

RuntimeError::RuntimeError(Status status, std::u16string object, Interface interface, Member member)
    : RuntimeError(errorNumber(status), u"Method '" + std::u16string(memberName(member)) + u"' of object '" + object +
                                            u"' (interface " + std::u16string(interfaceName(interface)) +
                                            u") failed: " + hex(status)) {
  status_ = status;
  // Moved only here, since the message built for the delegated constructor had to read the name
  // first.
  object_ = std::move(object);
  hasMember_ = true;
  interface_ = interface;
  member_ = member;
}

void checkStatus(Status status, const Object& object, Interface interface, Member member) {
  if (failed(status)) throw RuntimeError(status, object.name(), interface, member);
}

float checkFloat(float sum) {
  // One sum raises one error; where several flags are up the invalid operation is
  // the root cause.
  const int raised = std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  // Testing does not lower a flag: after a throw it stays up until clearFloatFlags runs.
  if (raised & FE_INVALID) throw RuntimeError(error::InvalidOperation, u"Invalid floating-point operation");
  if (raised & FE_DIVBYZERO) throw RuntimeError(error::DivisionByZero, u"Division by zero");
  if (raised & FE_OVERFLOW) throw RuntimeError(error::Overflow, u"Overflow");
  return sum;
}

void clearFloatFlags() { std::feclearexcept(FE_ALL_EXCEPT); }

}  // namespace quenlow::runtime
