/*
 * Runs the HTTP client against a loopback server and compares what the caller gets back with what
 * the server recorded. Failures are judged by their stage, Send or Read, and by their text; a
 * status such as 503 is still a successful call. The reuse and threading tests hold on to one
 * client, because the kept connection and the shared state are what they check, while elsewhere a
 * fresh client is built per request.
 */
#include "support/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <nlohmann/json.hpp>

#include "loopback_http.hpp"

namespace http = wrenly::support::http;
using namespace std::chrono_literals;
using wrenly::testing::LoopbackServer;
using wrenly::testing::ScriptedReply;
using Stage = http::Failure::Stage;

namespace {

// A failed create becomes an exception, so the test stops there. The value must be moved out
// explicitly because *c is an lvalue.
http::Client client(std::chrono::milliseconds limit = 5s) {
  auto c = http::Client::create(limit);
  if (!c) throw std::runtime_error(c.error());
  return std::move(*c);
}

TEST(HttpClient, PostsJsonWithOnlyTheDefaultHeadersAndTheBearer) {
  LoopbackServer server;
  server.reply({.status = 201, .body = "{\"ok\":true}"});
  const std::string body(2u << 20, 'x');  // past the size where libcurl would ask for 100-continue

  auto r = client().post_json(server.base() + "/v1/chat/completions", body, "sk-test");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, "{\"ok\":true}");

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/v1/chat/completions");
  EXPECT_TRUE(reqs[0].body == body);
  // The whole header set is compared, so an extra header such as Expect fails the test just as a
  // missing one does.
  EXPECT_EQ(reqs[0].headers, server.json_post_headers(body.size(), "sk-test"));
}

TEST(HttpClient, SendsNoAuthorizationWithoutABearer) {
  LoopbackServer server;
  auto r = client().post_json(server.base() + "/api/chat", "{}");
  ASSERT_TRUE(r);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].headers.contains("authorization"));
  EXPECT_FALSE(reqs[0].headers.contains("user-agent"));
  EXPECT_FALSE(reqs[0].headers.contains("expect"));
}

TEST(HttpClient, ErrorStatusesAndRawBytesComeBackAsTheyAre) {
  LoopbackServer server;
  // The length is given because these are raw bytes: five for "busy " and two that are not valid
  // UTF-8, 7 in all.
  server.reply({.status = 503, .body = std::string("busy \xff\xfe", 7), .content_type = "text/plain"});
  auto r = client().post_json(server.base() + "/x", "{}");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->body, std::string("busy \xff\xfe", 7));
}

TEST(HttpClient, RefusesUrlsWithoutAnHttpSchemeBeforeConnecting) {
  LoopbackServer server;
  const std::string host_port = "127.0.0.1:" + std::to_string(server.port());
  // Several of these point at the live server's port, so a request sent in spite of its scheme
  // would raise the count checked at the end.
  const std::vector<std::string> urls = {host_port + "/chat/completions",
                                         "localhost:" + std::to_string(server.port()) + "/x",
                                         "/api/chat",
                                         "",
                                         "ftp://" + host_port + "/x",
                                         "file:///etc/passwd"};
  for (const auto& url : urls) {
    auto r = client().post_json(url, "{}");
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().stage, Stage::Send) << url;
    EXPECT_TRUE(r.error().text.starts_with("invalid URL")) << url << ": " << r.error().text;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, RefusesABearerThatWouldBreakTheHeader) {
  LoopbackServer server;
  // The line break would end the Authorization header and start another one, so nothing may be
  // sent. The error text must not repeat the bearer either.
  auto r = client().post_json(server.base() + "/x", "{}", "sk-1\r\nX-Injected: 1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Send);
  EXPECT_EQ(r.error().text.find("sk-1"), std::string::npos);
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, ARefusedConnectionIsASendFailure) {
  auto r = client().post_json("http://127.0.0.1:" + std::to_string(wrenly::testing::refused_port()) + "/x", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Send);
  EXPECT_NE(r.error().text.find("Couldn't connect"), std::string::npos) << r.error().text;
}

// The limit covers the whole request: waiting for the headers is a send failure, a body that
// stops coming is a read failure; both end near the limit.
TEST(HttpClient, TheTotalLimitEndsASlowReplyWhereverItStalls) {
  LoopbackServer server;
  struct Case {
    ScriptedReply reply;
    Stage stage;
  } cases[] = {
      {{.body = "{}", .delay = 3s}, Stage::Send},
      {{.body = std::string(100, 'a'), .cut_after = 10, .stall = 3s}, Stage::Read},
  };
  // With a limit of 300 ms, the first case has no headers when time runs out, while the second has
  // 10 of its 100 bytes and is waiting for the rest.
  for (const auto& c : cases) {
    server.reply(c.reply);
    const auto start = std::chrono::steady_clock::now();
    auto r = client(300ms).post_json(server.base() + "/x", "{}");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().stage, c.stage) << r.error().text;
    EXPECT_NE(r.error().text.find("timed out"), std::string::npos) << r.error().text;
    // The lower bound leaves 10 ms for timer rounding. The upper one is below the scripted 3 s, so
    // a client that waited for the server would fail.
    EXPECT_GE(elapsed, 290ms);
    EXPECT_LT(elapsed, 2s);
  }
}

TEST(HttpClient, ABodyCutShortIsAReadFailure) {
  LoopbackServer server;
  // There is no stall here, so the failure comes from the short body and not from the time limit.
  server.reply({.body = std::string(100, 'a'), .cut_after = 10});
  auto r = client().post_json(server.base() + "/x", "{}");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, Stage::Read);
  EXPECT_FALSE(r.error().text.empty());
}

TEST(HttpClient, KeepsItsConnectionBetweenRequestsAndLeavesNoBearerBehind) {
  LoopbackServer server(true);
  auto c = client();
  ASSERT_TRUE(c.post_json(server.base() + "/a", "{}", "sk-first"));
  ASSERT_TRUE(c.post_json(server.base() + "/b", "{\"x\":1}"));
  // A request that never leaves does not disturb the connection kept for the next one.
  ASSERT_FALSE(c.post_json("ftp://127.0.0.1/x", "{}"));
  ASSERT_TRUE(c.post_json(server.base() + "/c", "{}", "sk-third", 2s));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Equal remote ports show that the later requests used the first one's connection.
  EXPECT_EQ(reqs[1].remote_port, reqs[0].remote_port);
  EXPECT_EQ(reqs[2].remote_port, reqs[0].remote_port);
  // No bearer was passed for this 7-byte body, so nothing of sk-first may remain in its headers.
  EXPECT_EQ(reqs[1].headers, server.json_post_headers(7));
  EXPECT_EQ(reqs[1].body, "{\"x\":1}");
  EXPECT_EQ(reqs[2].headers, server.json_post_headers(2, "sk-third"));
}

TEST(HttpClient, OneClientServesManyThreadsAtOnce) {
  LoopbackServer server(true);
  // Echoing the body lets a thread tell its own reply from another's, and the delay helps the
  // requests overlap.
  server.reply_with([](const wrenly::testing::RecordedRequest& r) {
    return ScriptedReply{.body = r.body, .delay = 5ms};
  });
  auto c = client();
  std::atomic<int> right{0};
  std::vector<std::thread> threads;
  // Each thread copies t, because the loop changes it. The other captures are references, which
  // stay valid since all threads are joined before the locals go away.
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        const std::string body = "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        auto r = c.post_json(server.base() + "/x", body, "sk-" + std::to_string(t));
        if (r && r->status == 200 && r->body == body) ++right;
      }
    });
  for (auto& th : threads) th.join();
  // 8 threads with 5 requests each make 40; a failed or swapped reply leaves the count short.
  EXPECT_EQ(right, 40);
  for (const auto& r : server.requests()) {
    // The body names its sender, so a bearer mixed up between concurrent requests shows here.
    auto t = nlohmann::json::parse(r.body)["t"].get<int>();
    EXPECT_EQ(r.headers.at("authorization"), "Bearer sk-" + std::to_string(t));
  }
}

TEST(HttpClient, StatusReasonPhrases) {
  EXPECT_EQ(http::status_with_reason(404), "404 Not Found");
  EXPECT_EQ(http::status_with_reason(500), "500 Internal Server Error");
  EXPECT_EQ(http::status_with_reason(429), "429 Too Many Requests");
  // A code without a known phrase gives the number alone, with no trailing space.
  EXPECT_EQ(http::status_with_reason(599), "599");
}

}  // namespace
