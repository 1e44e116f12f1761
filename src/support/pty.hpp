#pragma once
// A program running on the child side of a pseudo-terminal. Every descriptor is close-on-exec,
// the child gets a fresh session with the terminal as its controlling tty, default signal
// dispositions and an empty signal mask, and sees only the descriptors 0, 1 and 2.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::support::pty {

struct SpawnOptions {
  std::string program;            // looked up through PATH when it holds no slash
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path cwd;      // empty: the parent's working directory
  std::vector<std::string> env;   // the child's whole environment, "NAME=value" each
  unsigned short rows = 24;
  unsigned short cols = 120;
  // The terminal hands input to the child byte for byte as written: no line discipline editing
  // (so lines of any length pass), no echo, carriage returns kept. Ctrl-C still interrupts.
  bool plain_input = false;
};

// Which step failed: opening the terminal, or starting the program on it.
enum class Stage { Open, Spawn };

struct SpawnError {
  Stage stage;
  std::string message;  // the system's error text
};

class Pty {
public:
  static std::expected<std::shared_ptr<Pty>, SpawnError> spawn(const SpawnOptions& options);

  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  pid_t pid() const { return pid_; }

  // Writes every byte, waiting for room at most `limit` in all. Errors are system texts.
  std::expected<void, std::string> write_all(std::string_view bytes,
                                             std::chrono::milliseconds limit);

  // Blocks until output arrives or the terminal ends. 0 means the end: the child side is closed
  // (EIO), or close() was called. Errors are system texts.
  std::expected<std::size_t, std::string> read(char* buffer, std::size_t size);

  // What is waiting now, at most `size` bytes, without blocking: 0 when nothing is (the end of
  // the terminal shows on the next read()). Errors are system texts.
  std::expected<std::size_t, std::string> read_waiting(char* buffer, std::size_t size);

  std::expected<void, std::string> resize(unsigned short rows, unsigned short cols);

  // For a terminal started with plain_input: sets that mode again if the child has changed it.
  // One query when nothing changed; failures are ignored.
  void restore_plain_input();

  // Hangs up the child's process group (SIGHUP) and ends reading; the reader's reap() finishes
  // the job. Safe to call more than once and after the child has ended.
  void kill();

  // Ends reading without signalling the child; the terminal closes when the last holder lets go,
  // which hangs up the child.
  void close();

  // Waits for the child to end, at most `grace`, then kills its group with SIGKILL and waits for
  // it. Answers the raw wait status; only the first call waits, later ones answer the same.
  std::optional<int> reap(std::chrono::milliseconds grace);

  // True once reap() has collected the child.
  bool reaped() const { return reaped_.load(); }

private:
  Pty(int master, int wake, pid_t pid, bool plain_input)
      : master_(master), wake_(wake), pid_(pid), plain_input_(plain_input) {}

  int master_ = -1;
  int wake_ = -1;  // eventfd that ends a blocked read()
  pid_t pid_ = -1;
  bool plain_input_ = false;
  std::atomic<bool> closing_{false};
  std::atomic<bool> reaped_{false};
  std::mutex reap_mutex_;
  std::optional<int> status_;
};

}  // namespace wrenly::support::pty
