// Cost of the chat store commands as the store grows: save_chat_session and get_chat_store on
// stores of 50, 100 and 200 chats of 200 messages each, with message lengths like real chats,
// each beside its floor measured in the same run, and the text forms beside the library.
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
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "host/responder.hpp"
#include "support/fsutil.hpp"

namespace {

namespace ch = wrenly::chat_history;
namespace fs = std::filesystem;

// Builds chat stores of three sizes from seeded random text, saves each under two stub apps, and
// times the chat commands, the text forms and a plain file read and write in interleaved rounds.
// The stub app supplies only a folder and a state registry; its window, event and exit calls do
// nothing. Calls within a round depend on their order, since which folder was used last decides
// whether a command is measured cold or warm. Medians go into one table per size, and a summary
// line for the largest store comes last.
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

  // Appends whole pieces until the size in bytes reaches target, so the result can run past it by
  // part of a piece; a target of 0 gives an empty string.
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
      // Of the 100 equally likely rolls, 3 give a paragraph break, 2 a shell block, 1 an emoji and
      // the other 94 a word.
      int r = roll(rng_);
      if (r < 3) out += "\n\n";
      else if (r < 5) out += "\n```sh\nls -la \"$HOME\" | grep '\\.conf'\n```\n";
      else if (r < 6) out += " \U0001F999";
      else {
        // No space at the start of the text or of a line; the emoji piece brings its own.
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
    // The median of a log-normal is exp of its first parameter, hence the log. With median 90 and
    // sigma 0.7, about two thirds of the draws fall between 45 and 181, as exp(0.7) is about 2.
    std::lognormal_distribution<double> d(std::log(median), sigma);
    return std::clamp(static_cast<std::size_t>(d(rng_)), lo, hi);
  }

  // True for the draws 0 to percent - 1, so 15 means 15 in 100. It advances the same generator as
  // the text, so adding or moving a call changes everything generated after it.
  bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }

private:
  std::mt19937 rng_;
};

// Even positions are user messages and odd ones assistant replies, so 200 messages hold 100 of
// each, and about 15 of the replies carry a command with its result.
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

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper of
// the two middle values, 15 samples give v[7], and an empty vector is not allowed.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Drops whatever fn returns, so each timed lambda checks its own result and that check is part of
// the time.
template <class Fn>
double time_ms(Fn&& fn) {
  auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// Does not return, so callers can use the result they tested on the very next line.
void fail(const char* what, const wrenly::error::WrenlyError& e) {
  std::fprintf(stderr, "%s failed: %s (%s)\n", what, e.message.c_str(),
               e.detail.value_or("").c_str());
  std::exit(1);
}

// The library way of doing what the hand-written text forms do.
nlohmann::ordered_json library_form(const ch::ChatStore& st) {
  nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
  for (const auto& s : st.sessions) sessions.push_back(ch::to_json(s));
  // active_id goes in as null first, so the key is present without an active chat and keeps its
  // place before sessions, since ordered_json writes keys in insertion order.
  nlohmann::ordered_json j = {{"version", st.version}, {"active_id", nullptr}};
  if (st.active_id) j["active_id"] = *st.active_id;
  j["sessions"] = std::move(sessions);
  return j;
}

// One printed line. The ratio is ms over floor_ms, so a figure that beats what it is compared with
// shows below 1.
struct Row {
  std::string figure;
  double ms;
  std::string floor_name;
  double floor_ms;
};

void print_table(const char* title, const std::vector<Row>& rows) {
  std::printf("\n%s\n", title);
  std::printf("  %-34s %9s   %-30s %9s %7s\n", "figure", "ms", "floor", "ms", "ratio");
  for (const auto& r : rows)
    std::printf("  %-34s %9.2f   %-30s %9.2f %6.2fx\n", r.figure.c_str(), r.ms, r.floor_name.c_str(),
                r.floor_ms, r.ms / r.floor_ms);
}

}  // namespace

int main(int argc, char** argv) {
  // atoi yields 0 for text that is not a number, and the max raises that to one run, which median
  // needs.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int messages_per_chat = 200;

  // mkdtemp overwrites the X characters in place, so this has to be a mutable string, and root is
  // taken from it only afterwards.
  std::string base = (fs::temp_directory_path() / "wrenly-bench-XXXXXX").string();
  if (!mkdtemp(base.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path root = base;

  wrenly::host::CommandTable table;
  ch::register_commands(table);
  // Looked up once, outside the timed calls, so the search by name is not part of the as-sent
  // figure.
  const wrenly::host::CommandSpec* save_command = table.find("save_chat_session");

  std::string summary;
  std::printf("chat store: N chats x %d messages, median of %d runs\n", messages_per_chat, runs);
  for (int chats : {50, 100, 200}) {
    // Seeding anew for each size makes runs repeatable and the stores nested: the first 50 chats
    // of the 100-chat store are those of the 50-chat one.
    TextMaker maker(7);
    ch::ChatStore store;
    for (int i = 0; i < chats; ++i) {
      ch::ChatSession s;
      s.id = fmt::format("chat-{}", 1700000000 + i);
      s.created_at = s.updated_at = 1700000000 + static_cast<std::uint64_t>(i);
      s.messages = make_messages(maker, messages_per_chat);
      // Derived from the messages, so they must be filled in first.
      s.title = ch::title_for(s.messages);
      store.sessions.push_back(std::move(s));
    }
    store.active_id = store.sessions.front().id;
    // Serialised once and used three ways: as the content of the floor file, as the input of both
    // parsers, and for the size in the table title.
    const std::string text = ch::write_store(store);

    // Two folders holding the same store: switching between them makes every command read and
    // parse its file (cold); repeating commands on one folder is the running program (warm).
    BenchApp one(root / fmt::format("a{}", chats)), two(root / fmt::format("b{}", chats));
    for (BenchApp* app : {&one, &two}) {
      auto dir = ch::chats_dir(*app);
      if (!dir) fail("chats_dir", dir.error());
      if (auto saved = ch::save_store(*dir, store); !saved) fail("save_store", saved.error());
    }
    const fs::path floor_file = root / fmt::format("floor{}.json", chats);
    if (!wrenly::support::fs::write_file_atomic(floor_file, text)) std::exit(1);

    // The page saves the chat it shows, with all its messages.
    const auto& shown = store.sessions[static_cast<std::size_t>(chats / 2)];
    // The copy is made inside the timed call. It is what gets moved away, so shown stays intact
    // for the next save.
    auto save_shown = [&](BenchApp& app) {
      auto copy = shown.messages;
      if (auto s = ch::save_chat_session(app, shown.id, std::move(copy)); !s)
        fail("save_chat_session", s.error());
    };
    auto list = [&](BenchApp& app) {
      if (auto s = ch::get_chat_store(app); !s) fail("get_chat_store", s.error());
    };
    // The same save as the page sends it: the arguments as JSON objects, decoded by the table.
    wrenly::support::args::Payload payload;
    // Built once per store size, before the timed rounds, so the figure starts from finished JSON
    // objects and leaves out the cost of making them.
    payload.json = {{"id", shown.id}, {"messages", nlohmann::json::array()}};
    for (const auto& m : shown.messages) payload.json["messages"].push_back(nlohmann::json(ch::to_json(m)));
    auto save_through_table = [&](BenchApp& app) {
      bool ok = false;
      // ok stays false unless the responder is called before run_now returns, so a missing answer
      // ends the benchmark just as a failed one does.
      wrenly::host::Responder responder([&](bool good, nlohmann::ordered_json) { ok = good; });
      wrenly::host::Dispatcher::run_now(*save_command, app, payload, responder);
      if (!ok) std::exit(1);
    };

    std::vector<double> floor, parse, lib_parse, write, lib_write, get_cold, save_cold, get_warm,
        save_warm, save_again, save_table;
    // Each round adds one sample to each figure and each floor, so a slow spell of the machine
    // falls on both sides of a ratio.
    for (int r = 0; r < runs; ++r) {
      // The read result is unwrapped twice: the first test catches a failed read, the second a
      // read that gave no content.
      floor.push_back(time_ms([&] {
        auto bytes = wrenly::support::fs::read_file(floor_file);
        if (!bytes || !*bytes || !wrenly::support::fs::write_file_atomic(floor_file, **bytes))
          std::exit(1);
      }));
      parse.push_back(time_ms([&] {
        if (!ch::parse_store(text)) std::exit(1);
      }));
      lib_parse.push_back(time_ms([&] {
        if (nlohmann::json::parse(text).is_discarded()) std::exit(1);
      }));
      write.push_back(time_ms([&] {
        if (ch::write_store(store).empty()) std::exit(1);
      }));
      // Building the JSON tree is timed along with the dump, since write_store also starts from
      // the store itself.
      lib_write.push_back(time_ms([&] {
        if (library_form(store).dump(2).empty()) std::exit(1);
      }));
      get_cold.push_back(time_ms([&] { list(r % 2 ? one : two); }));
      // Saves to the folder the call above did not use: round 0 lists two and saves to one, round
      // 1 the reverse.
      save_cold.push_back(time_ms([&] { save_shown(r % 2 ? two : one); }));
      // Needed after odd rounds, whose save went to two; without it the next line would time a
      // change of folder.
      list(one);  // the process now knows this file
      get_warm.push_back(time_ms([&] { list(one); }));
      save_warm.push_back(time_ms([&] { save_shown(one); }));
      // Must follow the save above with nothing in between, as the write just made is what this
      // figure is about.
      save_again.push_back(time_ms([&] { save_shown(one); }));
      // Reads the file again after the two saves, untimed, so that the as-sent save does not
      // become another save right after one.
      list(one);
      save_table.push_back(time_ms([&] { save_through_table(one); }));
    }

    // The six command rows share this floor; the last two rows are set against the matching
    // library call instead.
    const double f = median(floor);
    const std::string floor_name = "read + durable write";
    print_table(fmt::format("{} chats, {:.1f} MB", chats, static_cast<double>(text.size()) / (1024.0 * 1024.0)).c_str(),
                {{"get_chat_store, cold", median(get_cold), floor_name, f},
                 {"get_chat_store, warm", median(get_warm), floor_name, f},
                 {"save_chat_session, cold", median(save_cold), floor_name, f},
                 {"save_chat_session, warm", median(save_warm), floor_name, f},
                 {"save_chat_session, right after one", median(save_again), floor_name, f},
                 {"save_chat_session, warm, as sent", median(save_table), floor_name, f},
                 {"parse_store", median(parse), "nlohmann::json::parse", median(lib_parse)},
                 {"write_store", median(write), "ordered_json dump(2)", median(lib_write)}});
    // Kept for the end of the output. The fields are tab-separated: figure, value, floor, unit,
    // then 50 ms as the upper bound on the value and dashes for the two bounds not set. Without a
    // size of 200 in the loop, summary stays empty and nothing is printed for it.
    if (chats == 200)
      summary = fmt::format("TABLE\tchat save at 200 chats x 200 messages, median\t{:.3f}\t{:.3f}\tms\t50\t-\t-\n",
                            median(save_table), f);
  }
  std::printf(
      "\nfloor: reading the store file and writing the same bytes durably (temp file, fsync,\n"
      "rename), the least a save must do. cold: the file is not the one the process last saw, so\n"
      "it is read and parsed; warm: it is. \"right after one\": the file was written a moment\n"
      "ago, too soon for its stamp to vouch for it unless that write outlasted a clock tick.\n"
      "\"as sent\": the save with its messages as JSON objects, decoded by the command table as a\n"
      "page call is. The last two rows put the hand-written text forms beside the library calls\n"
      "they replace.\n");

  std::fputs(summary.c_str(), stdout);

  std::error_code ec;
  // With the error_code overload a failed clean-up does not throw, and the exit status stays 0.
  fs::remove_all(root, ec);
  return 0;
}
