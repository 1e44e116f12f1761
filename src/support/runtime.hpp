#pragma once
// Worker threads: a serial lane (FIFO, one task at a time) and a fixed pool. Tasks that throw
// are the submitter's concern; the workers catch and drop what escapes.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wrenly::support {

class ThreadPool {
public:
  ThreadPool(unsigned threads, std::string name);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  // Blocks until no task is queued or running.
  void wait_idle();

private:
  void work();
  std::string name_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  unsigned busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// One thread, tasks in submission order.
class SerialLane : public ThreadPool {
public:
  explicit SerialLane(std::string name) : ThreadPool(1, std::move(name)) {}
};

}  // namespace wrenly::support
