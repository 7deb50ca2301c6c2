/*
 * With no start procedure, the run begins with Form1; the descriptor is built once, on the first
 * call.
 */
#include "program/project.hpp"

#include "program/form1.hpp"

namespace quenlow {

const runtime::ProjectDescription& project() {
  static const runtime::ProjectDescription descriptor{
      .name = u"Quenlow",
      .startProcedure = nullptr,
      .startupForm = &form1Description(),
      .locale = 0x0409,
      .threads = 1,
      .helpFile = {},
  };
  return descriptor;
}

}  // namespace quenlow
