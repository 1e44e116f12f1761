// Native cost of one large page call: reading a 118 KiB chat save as the bridge does (checks,
// one parse) and decoding its arguments by the command's table.
// Usage: page_message_bench [runs]   (default 200; prints medians in ms)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/command_table.hpp"
#include "host/page_message.hpp"
#include "core/lib.hpp"

namespace {

// Takes its own copy, since sorting reorders it. An even count gives the upper middle value: with
// 200 runs, index 100, the 101st smallest. The list must not be empty.
double median(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// Times each run by itself, so a stray slow one barely moves the median. The elapsed time is
// computed before push_back stores it, so growing the vector is not counted.
template <class Fn>
double time_ms(int runs, Fn&& fn) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median(std::move(t));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
  nlohmann::json messages = nlohmann::json::array();
  // 51 repeats of 38 or 39 bytes over 60 messages make 118,830 bytes of text; roles and JSON
  // punctuation bring that to about 118 KiB.
  for (int i = 0; i < 60; ++i) {
    std::string text;
    for (int k = 0; k < 51; ++k) text += "Line " + std::to_string(i) + " of a long exchange, with text. ";
    messages.push_back({{"role", i % 2 ? "assistant" : "user"}, {"text", text}});
  }
  const std::string message = nlohmann::json{{"cmd", "save_chat_session"}, {"args", {{"id", "chat-1"}, {"messages", messages}}}}.dump();

  wrenly::host::CommandTable table;
  wrenly::lib::register_commands(table);
  const auto* spec = table.find("save_chat_session");
  auto call = wrenly::host::parse_page_call(message);
  // The timed calls below discard their results, so an unknown command or a refused message has to
  // stop the run here.
  if (!spec || !call) return 1;

  const double read = time_ms(runs, [&] { (void)wrenly::host::parse_page_call(message); });
  // Reuses the payload parsed above, so this figure leaves parsing out.
  const double decode = time_ms(runs, [&] { (void)wrenly::support::args::decode(spec->name, spec->args, call->payload); });
  std::printf("page call of %.0f KiB: read (checks and one parse) %.3f ms; decode save_chat_session arguments %.3f ms\n",
              message.size() / 1024.0, read, decode);
  return 0;
}
