// The run on the backend linked into the executable. Kept apart from the rest of the
// runtime so that the tests, which bring their own platform, link no backend.
#include <iostream>

#include "runtime/run.hpp"

namespace quenlow::runtime {

int run(const ProjectDescription& project) {
  try {
    const std::unique_ptr<platform::Platform> platform = platform::createPlatform(platform::ProgramInfo{project.name});
    return run(project, *platform);
  } catch (const platform::PlatformError& error) {
    std::cerr << toUtf8(project.name) << ": " << error.what() << std::endl;
    return StartFailureExit;
  }
}

}  // namespace quenlow::runtime
