// Replaces the global operator new and delete of the unit tests. Memory comes from
// malloc and goes back to free, so the sanitizers still see every allocation.
#include "failing_allocator.hpp"

#include <cstdlib>
#include <new>

namespace {
bool failNext = false;
}  // namespace

namespace quenlow::testing {
void failNextAllocation() { failNext = true; }
}  // namespace quenlow::testing

void* operator new(std::size_t size) {
  if (failNext) {
    failNext = false;
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}

void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t /*size*/) noexcept { std::free(memory); }
