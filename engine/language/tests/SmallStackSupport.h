// Runs a test's work on a thread with a small stack: 1 MiB, the smallest a
// caller of the engine is expected to give it; deep trees must not need more.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>

namespace smallstack {

// The tests run instrumented, where frames are larger than in a release build.
// Under clang's AddressSanitizer at -O0 the expression trees' recursion needs
// between 1.5 and 2 times the stack it needs under GCC's (a tree just below
// the depth limit overflows 1.5 MiB and fits 2), so there the same depth is
// given twice the room: the depth limits are still held to what 1 MiB carries
// under GCC's instrumentation.
inline size_t SmallStackSize() {
#if defined(__clang__) && defined(__has_feature)
#if __has_feature(address_sanitizer)
  return size_t(2) << 20;
#endif
#endif
  return size_t(1) << 20;
}

inline void OnSmallStack(const std::function<void()>& F) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, SmallStackSize());
  pthread_t thread;
  auto body = [](void* Arg) -> void* {
    try {
      (*static_cast<const std::function<void()>*>(Arg))();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, body, const_cast<std::function<void()>*>(&F)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

}  // namespace smallstack
