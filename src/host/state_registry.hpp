#pragma once
// Managed states, registered once per type and looked up by type.
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>

namespace wrenly::host {

class StateRegistry {
public:
  // A second registration of the same type is refused (start-up treats it as fatal).
  template <class T>
  std::expected<void, std::string> manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = states_.emplace(std::type_index(typeid(T)), std::move(state));
    if (!inserted)
      return std::unexpected(std::string("state type registered twice: ") + typeid(T).name());
    return {};
  }

  // The registered state, or null when none of that type exists.
  template <class T>
  std::shared_ptr<T> try_get() const {
    std::lock_guard lock(mutex_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Callers rely on run() having registered every state before any command arrives.
  template <class T>
  T& get() const {
    auto p = try_get<T>();
    if (!p) throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *p;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return states_.size();
  }

private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace wrenly::host
