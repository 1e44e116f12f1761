// The cloud client's own cost for one agent turn against a loopback server: the whole
// chat_completion_turn body (key and base URL, message objects, tool definitions, request JSON,
// the round trip on the client's kept connection, reading and parsing the reply, the tool
// calls, the reply the page gets) beside a direct libcurl POST of the same bytes to the same
// server in the same run. The key comes from the environment, or from the Secret Service with
// the client's kept reads, or from the Secret Service read at every turn (what the kept reads
// save). Medians over many turns, interleaved with the direct requests.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
namespace keychain = wrenly::keychain;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

namespace {

constexpr int kWarmup = 200;
constexpr int kTurns = 2000;
constexpr int kTurnsReadEachTime = 300;  // each one waits for two D-Bus round trips
constexpr double kTargetUs = 1000.0;

double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

// A conversation of an agent loop a few turns in: a system context, the user's request, two
// assistant tool-call messages and their tool results; about 10 KB of request with the tools.
std::vector<llm::ChatMessage> conversation() {
  std::vector<llm::ChatMessage> m;
  m.push_back({"user", "Find the largest files in my project and tell me which ones I can delete.", {}, {}});
  for (int i = 0; i < 2; ++i) {
    const std::string id = "call_" + std::to_string(i);
    m.push_back({"assistant", "", {}, std::vector<llm::AgentToolCall>{{id, "shell_run", R"({"command":"du -ah . | sort -rh | head -50"})"}}});
    std::string out = R"({"state":"completed","success":true,"stdout":")";
    for (int k = 0; k < 40; ++k) out += "12M\\t./build/obj/file_" + std::to_string(k) + ".o\\n";
    out += R"(","stderr":"","exit_code":0,"cwd":"/home/user/project","duration_ms":41})";
    m.push_back({"tool", out, id, {}});
  }
  return m;
}
const std::string kSystemContext(5'300, 'k');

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

// The floor: the same POST straight through libcurl, on one handle kept from call to call (so
// on one kept connection, as the client does).
class DirectPost {
public:
  DirectPost() : handle_(curl_easy_init()) {}
  ~DirectPost() { curl_easy_cleanup(handle_); }
  double operator()(const std::string& url, const std::string& body) {
    const auto start = Clock::now();
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "Content-Type: application/json");
    headers = curl_slist_append(headers, "Expect:");
    headers = curl_slist_append(headers, "Authorization: Bearer sk-bench");
    std::string got;
    curl_easy_reset(handle_);
    curl_easy_setopt(handle_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(handle_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &got);
    if (curl_easy_perform(handle_) != CURLE_OK || got.size() != kReply.size()) {
      std::fprintf(stderr, "direct POST failed\n");
      std::exit(2);
    }
    curl_slist_free_all(headers);
    return us(Clock::now() - start);
  }

private:
  CURL* handle_;
};

struct Row {
  std::string name;
  double median, p90, floor_median, overhead_median;
};

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);

  httplib::Server server;
  // As provider front ends do: without it, the reply's header and body segments wait on the
  // client's delayed acknowledgement (40 ms) once a connection is reused.
  server.set_tcp_nodelay(true);
  std::mutex mutex;
  std::string last_body;
  server.Post("/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    res.set_content(kReply, "application/json");
    std::lock_guard lock(mutex);
    last_body = req.body;
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  const std::string url = base + "/chat/completions";

  for (const char* v : {"DeepSeek_API_KEY", "DEEPSEEK_API_KEY", "deepseek_api_key", "OPENAI_API_KEY", "CLOUD_API_KEY",
                        "CLOUD_API_BASE_URL", "OPENAI_BASE_URL", "OPENAI_API_BASE_URL"})
    ::unsetenv(v);

  wrenly::agent_settings::AgentSettingsState settings{wrenly::agent_settings::default_settings()};
  wrenly::local_inference::EmbeddedLlmState embedded;
  const auto messages = conversation();

  auto one_turn = [&](const llm::Services& services) {
    llm::ChatRequest r;
    r.provider = "cloud";
    r.model = "deepseek-chat";
    r.messages = messages;
    r.system_context = kSystemContext;
    const auto start = Clock::now();
    auto turn = llm::chat_completion_turn(std::move(r), settings, embedded, services);
    const std::string page_reply = turn ? llm::to_json(*turn).dump() : std::string();
    const double spent = us(Clock::now() - start);
    if (!turn || turn->tool_calls.size() != 2 || page_reply.empty()) {
      std::fprintf(stderr, "turn failed: %s\n", turn ? "wrong reply" : turn.error().c_str());
      std::exit(2);
    }
    return spent;
  };

  DirectPost direct;
  std::string request_body;
  auto measure = [&](const std::string& name, const llm::Services& services, int turns) {
    one_turn(services);
    {
      std::lock_guard lock(mutex);
      request_body = last_body;
    }
    for (int i = 0; i < std::min(kWarmup, turns); ++i) {
      one_turn(services);
      direct(url, request_body);
    }
    std::vector<double> turn_us, floor_us, diff;
    for (int i = 0; i < turns; ++i) {
      turn_us.push_back(one_turn(services));
      floor_us.push_back(direct(url, request_body));
      diff.push_back(turn_us.back() - floor_us.back());
    }
    return Row{name, quantile(turn_us, 0.5), quantile(turn_us, 0.9), quantile(floor_us, 0.5), quantile(diff, 0.5)};
  };

  std::vector<Row> rows;
  ::setenv("CLOUD_API_BASE_URL", base.c_str(), 1);
  ::setenv("CLOUD_API_KEY", "sk-bench", 1);
  rows.push_back(measure("key in the environment", llm::Services{}, kTurns));
  ::unsetenv("CLOUD_API_BASE_URL");
  ::unsetenv("CLOUD_API_KEY");

  // Only in a private session (scripts/with-session.sh): the benchmark writes the key and base
  // URL into the default keyring.
  const bool private_keyring = std::getenv("WRENLY_SESSION_INNER") || std::getenv("WRENLY_TEST_KEYRING");
  bool keyring = private_keyring && keychain::store_credential(keychain::kLlmApiKey, "sk-bench") &&
                 keychain::store_credential(keychain::kCloudApiBaseUrl, base);
  if (keyring) {
    rows.push_back(measure("key and base URL in the Secret Service, kept", llm::Services{}, kTurns));
    rows.push_back(measure("key and base URL in the Secret Service, read each turn",
                           llm::Services{.store = &keychain::system_store()}, kTurnsReadEachTime));
    (void)keychain::delete_credential(keychain::kLlmApiKey);
    (void)keychain::delete_credential(keychain::kCloudApiBaseUrl);
  }

  server.stop();
  loop.join();

  std::printf("llm_turn_bench: request body %zu bytes, reply %zu bytes; floor = a direct libcurl POST of the same "
              "bytes on a kept connection, interleaved\n",
              request_body.size(), kReply.size());
  std::printf("  %-55s %10s %10s %10s %10s %7s\n", "chat_completion_turn", "median us", "p90 us", "floor us",
              "overhead", "ratio");
  bool within = true;
  for (const auto& r : rows) {
    std::printf("  %-55s %10.1f %10.1f %10.1f %10.1f %6.2fx\n", r.name.c_str(), r.median, r.p90, r.floor_median,
                r.overhead_median, r.median / r.floor_median);
    if (r.name.find("read each turn") == std::string::npos && r.overhead_median >= kTargetUs) within = false;
  }
  std::printf("TABLE\tmodel turn over its loopback round trip, median\t%.3f\t%.3f\tms\t-\t-\t2\n",
              rows.front().median / 1000.0, rows.front().floor_median / 1000.0);
  if (!keyring)
    std::printf("  (Secret Service rows skipped: %s)\n",
                private_keyring ? "the keyring refused the write" : "run inside scripts/with-session.sh");
  std::printf("  target: overhead under %.0f us with the key in the environment and kept from the Secret Service\n",
              kTargetUs);
  return within ? 0 : 1;
}
