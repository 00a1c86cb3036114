// Runs a callable on a thread with a small native stack, so that a walk that recurses once per
// level of nesting overflows at a modest depth and a test of deep input stays fast.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <exception>
#include <functional>
#include <stdexcept>

namespace vorn::testing {

inline constexpr std::size_t kSmallStack = 256 * 1024;

// Calls `work` on a new thread with `stack_bytes` of stack and waits for it; an exception it
// throws is rethrown here.
inline void on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  struct Call {
    const std::function<void()>* work;
    std::exception_ptr error;
  } call{&work, nullptr};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  const auto run = [](void* argument) -> void* {
    auto* c = static_cast<Call*>(argument);
    try {
      (*c->work)();
    } catch (...) {
      c->error = std::current_exception();
    }
    return nullptr;
  };
  const int created = pthread_create(&thread, &attributes, run, &call);
  pthread_attr_destroy(&attributes);
  if (created != 0) throw std::runtime_error("cannot start a thread");
  pthread_join(thread, nullptr);
  if (call.error) std::rethrow_exception(call.error);
}

// on_thread_with_stack with kSmallStack.
inline void on_small_stack(const std::function<void()>& work) { on_thread_with_stack(kSmallStack, work); }

}  // namespace vorn::testing
