#pragma once
// Work for the GTK thread. post() queues strictly in order (replies and events share the queue);
// call() waits for a result, or runs at once when already on the main thread.
#include <functional>
#include <future>
#include <type_traits>

namespace wrenly::host::main_thread {

// Marks the calling thread as the main thread (once, before the loop runs).
void adopt_current();
bool is_current();
void post(std::function<void()> fn);

template <class Fn>
auto call(Fn&& fn) -> std::invoke_result_t<Fn> {
  using R = std::invoke_result_t<Fn>;
  if (is_current()) return fn();
  std::promise<R> promise;
  auto future = promise.get_future();
  post([&] {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        promise.set_value();
      } else {
        promise.set_value(fn());
      }
    } catch (...) {
      promise.set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace wrenly::host::main_thread
