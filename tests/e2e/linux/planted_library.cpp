// A library put where a program that resolved its boxes library against the
// working folder would load it: its constructor leaves a mark, which nothing of
// the program may ever make.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace {

__attribute__((constructor)) void planted() {
  const char* mark = std::getenv("QUENLOW_PLANTED_MARK");
  if (mark == nullptr) return;
  const int fd = open(mark, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}

}  // namespace
