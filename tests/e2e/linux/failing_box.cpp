// Preloaded into the program: the first message box it asks for cannot be shown,
// every later one can, so that the program's own run-time error box comes up as
// it would after any failure in a handler.
//
// The program finds its boxes library's entry with dlsym(); this answers that one
// look-up with an entry of its own and passes every other on.
#include <dlfcn.h>

#include <cstring>

#include "platform/x11/boxes_abi.h"

namespace {

const QuenlowBoxes* real = nullptr;
QuenlowBoxes wrapped{};
bool failed = false;

int show(const QuenlowBoxRequest* request) {
  if (!failed) {
    failed = true;
    return 0;
  }
  return real->show(request);
}

const QuenlowBoxes* entry(int abi) { return abi == QUENLOW_BOXES_ABI ? &wrapped : nullptr; }

using Lookup = void* (*)(void*, const char*);

Lookup realLookup() {
  static Lookup lookup = nullptr;
  if (lookup == nullptr) lookup = reinterpret_cast<Lookup>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.34"));
  if (lookup == nullptr) lookup = reinterpret_cast<Lookup>(dlvsym(RTLD_NEXT, "dlsym", "GLIBC_2.2.5"));
  return lookup;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void* dlsym(void* handle, const char* name) noexcept {
  void* found = realLookup()(handle, name);
  if (found == nullptr || std::strcmp(name, "quenlow_boxes") != 0) return found;
  real = reinterpret_cast<decltype(&quenlow_boxes)>(found)(QUENLOW_BOXES_ABI);
  if (real == nullptr) return found;
  wrapped = *real;
  wrapped.show = &show;
  return reinterpret_cast<void*>(&entry);
}
