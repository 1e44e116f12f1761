#pragma once
// The pool for blocking work of asynchronous command bodies, and a call that runs a function
// there and waits for its value.
#include <exception>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "support/runtime.hpp"

namespace wrenly::support {

// Created on first use; lives as long as the process.
ThreadPool& blocking_pool();

// Runs fn() on the blocking pool and waits for it. A task that throws, or is dropped without
// running, gives the error text instead of a value.
template <class Fn>
auto run_blocking(Fn fn) -> std::expected<std::invoke_result_t<Fn&>, std::string> {
  using R = std::invoke_result_t<Fn&>;
  static_assert(!std::is_void_v<R>, "run_blocking needs a function with a value");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  blocking_pool().submit([promise, fn = std::move(fn)]() mutable {
    try {
      promise->set_value(fn());
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::unexpected(std::string("the blocking task was cancelled"));
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the blocking task failed: ") + e.what());
  } catch (...) {
    return std::unexpected(std::string("the blocking task failed"));
  }
}

}  // namespace wrenly::support
