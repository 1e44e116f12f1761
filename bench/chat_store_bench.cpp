// Cost of the chat store commands as the store grows: save_chat_session and get_chat_store on
// stores of 50, 100 and 200 chats of 200 messages each, with message lengths like real chats.
// Usage: chat_store_bench [runs]   (default 15 runs per figure; prints medians in ms)
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "chats/chat_history.hpp"
#include "host/app_handle.hpp"

namespace {

namespace ch = wrenly::chat_history;
namespace fs = std::filesystem;

class BenchApp : public wrenly::host::AppHandle {
public:
  explicit BenchApp(fs::path data) : data_(std::move(data)) {}
  wrenly::host::StateRegistry& states() override { return states_; }
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  wrenly::host::Window* window(std::string_view) override { return nullptr; }
  std::expected<fs::path, std::string> app_data_dir() const override { return data_; }
  std::expected<fs::path, std::string> app_cache_dir() const override { return data_; }
  fs::path resource_dir() const override { return {}; }
  std::expected<void, std::string> open_url(std::string_view) override { return {}; }
  void request_exit(int) override {}
  void request_restart() override {}

private:
  fs::path data_;
  wrenly::host::StateRegistry states_;
};

// Text that looks like chat: words, punctuation, line breaks, some code with quotes and
// backslashes, now and then a non-ASCII character.
class TextMaker {
public:
  explicit TextMaker(unsigned seed) : rng_(seed) {}

  std::string text(std::size_t target) {
    static const char* words[] = {
        "the",    "file",   "folder", "command", "output", "please", "run",    "check",
        "config", "error",  "build",  "install", "package", "script", "line",  "value",
        "with",   "and",    "from",   "into",    "server", "branch", "commit", "test",
        "résumé", "naïve",  "path",   "process", "memory", "disk",   "update", "version"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::uniform_int_distribution<int> roll(0, 99);
    std::string out;
    out.reserve(target + 32);
    while (out.size() < target) {
      int r = roll(rng_);
      if (r < 3) out += "\n\n";
      else if (r < 5) out += "\n```sh\nls -la \"$HOME\" | grep '\\.conf'\n```\n";
      else if (r < 6) out += " \U0001F999";
      else {
        if (!out.empty() && out.back() != '\n') out += ' ';
        out += words[pick(rng_)];
        if (r > 92) out += ',';
        if (r == 99) out += '.';
      }
    }
    return out;
  }

  // Log-normal lengths, clamped: most messages short, a few long.
  std::size_t length(double median, double sigma, std::size_t lo, std::size_t hi) {
    std::lognormal_distribution<double> d(std::log(median), sigma);
    return std::clamp(static_cast<std::size_t>(d(rng_)), lo, hi);
  }

  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

private:
  std::mt19937 rng_;
};

std::vector<ch::StoredChatMessage> make_messages(TextMaker& t, int count) {
  std::vector<ch::StoredChatMessage> out;
  out.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    ch::StoredChatMessage m;
    if (i % 2 == 0) {
      m.role = "user";
      m.text = t.text(t.length(90, 0.7, 8, 1500));
    } else {
      m.role = "assistant";
      m.text = t.text(t.length(450, 0.8, 40, 6000));
      if (t.chance(15)) {
        m.command_executed = "ls -la ~/projects";
        ch::StoredCommandResult r;
        r.success = true;
        r.stdout_text = t.text(t.length(300, 0.9, 0, 8000));
        r.status_code = 0;
        r.cwd = "/home/user/projects";
        r.state = "completed";
        r.duration_ms = 42;
        m.command_result = std::move(r);
      }
    }
    out.push_back(std::move(m));
  }
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class Fn>
double time_ms(Fn&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

void fail(const char* what, const wrenly::error::WrenlyError& e) {
  std::fprintf(stderr, "%s failed: %s (%s)\n", what, e.message.c_str(),
               e.detail.value_or("").c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int messages_per_chat = 200;

  std::string base = (fs::temp_directory_path() / "wrenly-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = base;

  std::printf("chat store: N chats x %d messages, median of %d runs, ms\n", messages_per_chat,
              runs);
  std::printf("%6s %8s %7s %7s | %10s %10s | %10s %10s\n", "chats", "file MB", "parse", "write",
              "get cold", "save cold", "get warm", "save warm");

  for (int chats : {50, 100, 200}) {
    TextMaker maker(7);
    ch::ChatStore store;
    for (int i = 0; i < chats; ++i) {
      ch::ChatSession s;
      s.id = fmt::format("chat-{}", 1700000000 + i);
      s.created_at = s.updated_at = 1700000000 + static_cast<std::uint64_t>(i);
      s.messages = make_messages(maker, messages_per_chat);
      s.title = ch::title_for(s.messages);
      store.sessions.push_back(std::move(s));
    }
    store.active_id = store.sessions.front().id;
    const std::string text = ch::write_store(store);

    // Two folders holding the same store: switching between them makes every command read and
    // parse its file (cold); repeating commands on one folder is the running program (warm).
    BenchApp one(root / fmt::format("a{}", chats)), two(root / fmt::format("b{}", chats));
    for (BenchApp* app : {&one, &two}) {
      auto dir = ch::chats_dir(*app);
      if (!dir) fail("chats_dir", dir.error());
      if (auto saved = ch::save_store(*dir, store); !saved) fail("save_store", saved.error());
    }

    // The page saves the chat it shows, with all its messages.
    const auto& shown = store.sessions[static_cast<std::size_t>(chats / 2)];
    auto save_shown = [&](BenchApp& app) {
      auto copy = shown.messages;
      if (auto s = ch::save_chat_session(app, shown.id, std::move(copy)); !s)
        fail("save_chat_session", s.error());
    };
    auto list = [&](BenchApp& app) {
      if (auto s = ch::get_chat_store(app); !s) fail("get_chat_store", s.error());
    };

    std::vector<double> parse, write, get_cold, save_cold, get_warm, save_warm;
    for (int r = 0; r < runs; ++r) {
      parse.push_back(time_ms([&] {
        if (!ch::parse_store(text)) std::exit(1);
      }));
      write.push_back(time_ms([&] {
        if (ch::write_store(store).empty()) std::exit(1);
      }));
      get_cold.push_back(time_ms([&] { list(r % 2 ? one : two); }));
      save_cold.push_back(time_ms([&] { save_shown(r % 2 ? two : one); }));
      list(one);  // the process now knows this file
      get_warm.push_back(time_ms([&] { list(one); }));
      save_warm.push_back(time_ms([&] { save_shown(one); }));
    }
    std::printf("%6d %8.1f %7.1f %7.1f | %10.1f %10.1f | %10.1f %10.1f\n", chats,
                static_cast<double>(text.size()) / (1024.0 * 1024.0), median(parse),
                median(write), median(get_cold), median(save_cold), median(get_warm),
                median(save_warm));
  }
  std::printf(
      "parse/write: the text forms alone. get/save: the whole commands get_chat_store and\n"
      "save_chat_session (read the file, check it, change, write a temp file, fsync, rename).\n"
      "cold: the file is not the one the process last wrote, so it is parsed; warm: it is.\n");

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
