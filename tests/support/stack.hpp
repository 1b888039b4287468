// Runs a function on a thread with a stack of a given size and reports how
// much of that stack it used: the stack is painted with a pattern first and
// the bytes still untouched counted afterwards. A guard page below the stack turns an
// overflow into a crash instead of a silent overwrite.
#pragma once

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace zel::test {

inline size_t StackUsed(size_t stackSize, const std::function<void()>& fn) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  void* map = ::mmap(nullptr, stackSize + page, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) throw std::runtime_error("mmap failed");
  ::mprotect(map, page, PROT_NONE);
  auto* stack = static_cast<unsigned char*>(map) + page;
  constexpr unsigned char kPaint = 0xA5;
  std::memset(stack, kPaint, stackSize);

  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstack(&attr, stack, stackSize);
  pthread_t thread;
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  int rc = ::pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&fn));
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    ::munmap(map, stackSize + page);
    throw std::runtime_error("pthread_create failed");
  }
  ::pthread_join(thread, nullptr);
  size_t untouched = 0;
  while (untouched < stackSize && stack[untouched] == kPaint) ++untouched;
  ::munmap(map, stackSize + page);
  return stackSize - untouched;
}

}  // namespace zel::test
