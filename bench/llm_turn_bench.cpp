// The cloud client's own cost for one agent turn against a loopback server: the whole
// chat_completion_turn body (key and base URL lookup, message objects, tool definitions, request
// JSON, a new HTTP client, the round trip, reading and parsing the reply, the tool calls) compared
// with a bare libcurl POST of the same bytes to the same server, and with the server's own time
// inside its handler. Medians over many turns.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include "gates/agent_settings.hpp"
#include "gates/keychain.hpp"
#include "models/llm.hpp"
#include "models/local_inference.hpp"

namespace llm = wrenly::llm;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kWarmup = 200;
constexpr int kTurns = 3000;

// Never consulted: the key and base URL come from the environment.
class NoStore : public wrenly::keychain::CredentialStore {
public:
  std::expected<std::string, std::string> get(std::string_view) override { return std::string(); }
  std::expected<void, std::string> store(std::string_view, std::string_view) override { return {}; }
  std::expected<void, std::string> remove(std::string_view) override { return {}; }
};

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median, p10, p90;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
  return {at(0.5), at(0.1), at(0.9)};
}

// A conversation of an agent loop a few turns in: a 12 KB system context, the user's request,
// two assistant tool-call messages and their tool results.
std::vector<llm::ChatMessage> conversation() {
  std::vector<llm::ChatMessage> m;
  m.push_back({"user", "Find the largest files in my project and tell me which ones I can delete.", {}, {}});
  for (int i = 0; i < 2; ++i) {
    const std::string id = "call_" + std::to_string(i);
    m.push_back({"assistant", "", {}, std::vector<llm::AgentToolCall>{{id, "shell_run", R"({"command":"du -ah . | sort -rh | head -50"})"}}});
    std::string out = R"({"state":"completed","success":true,"stdout":")";
    for (int k = 0; k < 50; ++k) out += "12M\\t./build/obj/file_" + std::to_string(k) + ".o\\n";
    out += R"(","stderr":"","exit_code":0,"cwd":"/home/user/project","duration_ms":41})";
    m.push_back({"tool", out, id, {}});
  }
  return m;
}

const std::string kReply =
    R"({"id":"chatcmpl-1","object":"chat.completion","model":"deepseek-chat","choices":[{"index":0,"finish_reason":"tool_calls",)"
    R"("message":{"role":"assistant","content":"I will look at the build folder next.","tool_calls":[)"
    R"({"id":"call_2","type":"function","function":{"name":"fs_list","arguments":"{\"path\":\"build\"}"}},)"
    R"({"id":"call_3","type":"function","function":{"name":"shell_run","arguments":"{\"command\":\"git status --short\"}"}}]}}],)"
    R"("usage":{"prompt_tokens":4200,"completion_tokens":60,"total_tokens":4260}})";

std::size_t sink(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// The bare round trip: a fresh handle per call, as the client makes one per call.
double bare_post(const std::string& url, const std::string& body) {
  const auto start = Clock::now();
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
  std::string got;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, sink);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
  if (curl_easy_perform(h) != CURLE_OK) std::fprintf(stderr, "bare POST failed\n");
  curl_slist_free_all(headers);
  curl_easy_cleanup(h);
  return us(Clock::now() - start);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);

  httplib::Server server;
  std::mutex mutex;
  std::vector<double> server_us;
  std::string last_body;
  server.Post("/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    const auto start = Clock::now();
    res.set_content(kReply, "application/json");
    const double spent = us(Clock::now() - start);
    std::lock_guard lock(mutex);
    server_us.push_back(spent);
    last_body = req.body;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  ::setenv("CLOUD_API_BASE_URL", base.c_str(), 1);
  ::setenv("CLOUD_API_KEY", "sk-bench", 1);
  for (const char* v : {"DeepSeek_API_KEY", "DEEPSEEK_API_KEY", "deepseek_api_key", "OPENAI_API_KEY", "OPENAI_BASE_URL",
                        "OPENAI_API_BASE_URL"})
    ::unsetenv(v);

  wrenly::agent_settings::AgentSettingsState settings{wrenly::agent_settings::default_settings()};
  wrenly::local_inference::EmbeddedLlmState embedded;
  NoStore store;
  const llm::Services services{.store = &store};
  const std::string system_context(12'000, 'k');
  const auto messages = conversation();

  auto one_turn = [&] {
    llm::ChatRequest r;
    r.provider = "cloud";
    r.model = "deepseek-chat";
    r.messages = messages;
    r.system_context = system_context;
    const auto start = Clock::now();
    auto turn = llm::chat_completion_turn(std::move(r), settings, embedded, services);
    const std::string page_reply = llm::to_json(*turn).dump();  // what the command hands to the page
    const double spent = us(Clock::now() - start);
    if (!turn || turn->tool_calls.size() != 2 || page_reply.empty()) {
      std::fprintf(stderr, "turn failed: %s\n", turn ? "wrong reply" : turn.error().c_str());
      std::exit(1);
    }
    return spent;
  };

  one_turn();
  std::string request_body;
  {
    std::lock_guard lock(mutex);
    request_body = last_body;
  }
  const std::string url = base + "/chat/completions";

  for (int i = 0; i < kWarmup; ++i) {
    one_turn();
    bare_post(url, request_body);
  }
  {
    std::lock_guard lock(mutex);
    server_us.clear();
  }
  // Interleaved so that both see the same machine state.
  std::vector<double> turn_us, bare_us;
  for (int i = 0; i < kTurns; ++i) {
    turn_us.push_back(one_turn());
    bare_us.push_back(bare_post(url, request_body));
  }

  // The client's CPU work alone, without the network: message objects and request JSON out,
  // reply parsed and tool calls read.
  std::vector<double> cpu_us;
  for (int i = 0; i < kTurns; ++i) {
    const auto start = Clock::now();
    json msgs = llm::build_api_messages(messages, system_context);
    json body = {{"messages", std::move(msgs)}, {"model", "deepseek-chat"}, {"stream", false},
                 {"tool_choice", "auto"}, {"tools", llm::agent_tool_definitions()}};
    std::string text = llm::dump_compact(body);
    auto parsed = llm::parse_reply_json(kReply);
    volatile std::size_t keep = text.size() + parsed->size();
    (void)keep;
    cpu_us.push_back(us(Clock::now() - start));
  }

  server.stop();
  loop.join();

  std::vector<double> srv;
  {
    std::lock_guard lock(mutex);
    srv = server_us;
  }
  const Stats t = stats(turn_us), b = stats(bare_us), s = stats(srv), c = stats(cpu_us);
  std::vector<double> diff;
  for (int i = 0; i < kTurns; ++i) diff.push_back(turn_us[i] - bare_us[i]);
  const Stats d = stats(diff);

  std::printf("llm_turn_bench: %d turns, request body %zu bytes, reply %zu bytes\n", kTurns, request_body.size(),
              kReply.size());
  std::printf("  full turn (chat_completion_turn)     median %8.1f us  p10 %8.1f  p90 %8.1f\n", t.median, t.p10, t.p90);
  std::printf("  bare libcurl POST, same bytes        median %8.1f us  p10 %8.1f  p90 %8.1f\n", b.median, b.p10, b.p90);
  std::printf("  server handler time                  median %8.1f us\n", s.median);
  std::printf("  client overhead over the round trip  median %8.1f us  p10 %8.1f  p90 %8.1f  (target < 2000)\n",
              d.median, d.p10, d.p90);
  std::printf("  turn minus server handler time       median %8.1f us\n", t.median - s.median);
  std::printf("  client CPU work alone                median %8.1f us\n", c.median);
  return d.median < 2000.0 ? 0 : 1;
}
