#pragma once
// An inference engine for tests of the embedded-model worker: scripted answers, a record of the
// requests in the order the worker served them, optional slowness, and the most requests it ever
// saw running at once.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "models/local_inference.hpp"

namespace wrenly::testing {

class FakeEngine : public local_inference::Engine {
public:
  struct Call {
    std::string model;
    std::string prompt;
    std::uint32_t max_tokens = 0;
  };
  using Answer = std::function<std::expected<std::string, std::string>(const Call&)>;

  explicit FakeEngine(Answer answer = {}) : answer_(std::move(answer)) {}

  bool available() const override { return true; }
  bool loaded() const override { return loaded_; }
  std::string status_message() const override { return "fake engine"; }

  std::expected<std::string, std::string> complete(const std::filesystem::path& model, const std::string& prompt,
                                                   std::uint32_t max_tokens) override {
    const int now = ++running_;
    int seen = most_at_once_.load();
    while (now > seen && !most_at_once_.compare_exchange_weak(seen, now)) {
    }
    Call call{model.string(), prompt, max_tokens};
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
    }
    if (delay.count() > 0) std::this_thread::sleep_for(delay);
    --running_;
    loaded_ = true;
    if (answer_) return answer_(call);
    return std::string("ok");
  }
  void unload() override {
    loaded_ = false;
    ++unloads;
  }

  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int most_at_once() const { return most_at_once_; }

  std::chrono::milliseconds delay{0};
  std::atomic<int> unloads{0};

private:
  Answer answer_;
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::atomic<int> running_{0};
  std::atomic<int> most_at_once_{0};
  std::atomic<bool> loaded_{false};
};

// Puts an engine behind the worker for one scope.
class InstalledEngine {
public:
  explicit InstalledEngine(std::shared_ptr<local_inference::Engine> engine) { local_inference::install_engine(std::move(engine)); }
  ~InstalledEngine() { local_inference::install_engine(nullptr); }
  InstalledEngine(const InstalledEngine&) = delete;
  InstalledEngine& operator=(const InstalledEngine&) = delete;
};

}  // namespace wrenly::testing
