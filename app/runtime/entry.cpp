// The run on the backend linked into the executable. Kept apart from the rest of the
// runtime so that the tests, which bring their own platform, link no backend.
#include "runtime/run.hpp"

namespace quenlow::runtime {

int run(const ProjectDescription& project) {
  try {
    const std::unique_ptr<platform::Platform> platform = platform::createPlatform(platform::ProgramInfo{project.name});
    return run(project, *platform);
  } catch (...) {
    // Only the backend's start fails here (no display, no memory): the run lets nothing out.
    return startFailed(project.name);
  }
}

}  // namespace quenlow::runtime
