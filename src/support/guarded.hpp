#pragma once
// A value behind its own mutex. A section that throws while holding the lock poisons the value:
// later lockers get the poisoned-lock text instead of a half-changed value.
#include <expected>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

namespace wrenly::support {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs fn(T&) under the lock; its result comes back, or the poisoned-lock text.
  template <class Fn>
  auto with(Fn&& fn) -> std::expected<std::invoke_result_t<Fn, T&>, std::string> {
    using R = std::invoke_result_t<Fn, T&>;
    std::lock_guard lock(mutex_);
    if (poisoned_) return std::unexpected(std::string(kPoisonedLock));
    try {
      if constexpr (std::is_void_v<R>) {
        fn(value_);
        return {};
      } else {
        return fn(value_);
      }
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  std::expected<T, std::string> get() {
    return with([](T& v) { return v; });
  }
  std::expected<void, std::string> set(T value) {
    return with([&](T& v) { v = std::move(value); });
  }
  bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace wrenly::support
