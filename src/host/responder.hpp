#pragma once
// Settles one pending page call exactly once, from any thread.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace wrenly::host {

class Responder {
public:
  // sink(ok, value): value is the result, or the rejection text as a JSON string.
  using Sink = std::function<void(bool ok, nlohmann::ordered_json value)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(nlohmann::ordered_json value) const { settle(true, std::move(value)); }
  void reject(std::string text) const { settle(false, nlohmann::ordered_json(std::move(text))); }
  bool settled() const { return !state_ || state_->done.load(); }

private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    Sink sink;
    std::atomic<bool> done{false};
  };
  void settle(bool ok, nlohmann::ordered_json value) const {
    if (!state_ || state_->done.exchange(true)) return;
    state_->sink(ok, std::move(value));
  }
  std::shared_ptr<State> state_;
};

}  // namespace wrenly::host
