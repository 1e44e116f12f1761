/*
 * Checks the embedded-model commands from two sides: through a command table with a fake app, as a
 * caller would reach them, and by calling the worker and state functions directly. Tests that need
 * answers install a fake engine first; the others rely on none being present and expect the
 * not-enabled replies. The worker thread is shared by the whole process, while each command test
 * gets its own state object, so a recorded model path does not carry over between tests.
 */
#include "models/local_inference.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <thread>

#include "command_call.hpp"
#include "core/error.hpp"
#include "fake_app.hpp"
#include "fake_engine.hpp"

namespace li = wrenly::local_inference;
using namespace std::chrono_literals;
using nlohmann::json;
using wrenly::testing::FakeEngine;
using wrenly::testing::InstalledEngine;

namespace {

// Compared as a whole string, so key order and spacing count as well as the wording.
const std::string kNotEnabled =
    R"({"code":"llm","message":"Embedded GGUF inference is not enabled in this build.","detail":"Rebuild with the embedded-llm feature enabled. Or use Ollama.","retryable":true})";

// Names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return names;
  while (dirent* e = readdir(dir)) {
    // Skips the "." and ".." entries, which are not thread ids.
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  closedir(dir);
  return names;
}

// Demands exactly one match, so a second worker fails the check just as a missing one does. Linux
// keeps at most 15 characters of a thread name, so a longer kWorkerThreadName would not compare
// equal.
bool worker_thread_running() {
  auto names = thread_names();
  return std::count(names.begin(), names.end(), li::kWorkerThreadName) == 1;
}

// Throws from inside the callback given to with(), so the exception leaves while the state is
// being accessed. It is caught here because only the after-effect on the state matters.
void poison(li::EmbeddedLlmState& state) {
  try {
    (void)state.with([](auto&) -> int { throw std::runtime_error("boom"); });
  } catch (const std::runtime_error&) {
  }
}

class Commands : public ::testing::Test {
protected:
  Commands() {
    // state_ is declared last but is already built here, since member initializers run before the
    // constructor body.
    li::register_commands(table_);
    (void)app_.states().manage(state_);
  }
  wrenly::testing::CallOutcome call(const std::string& name, json args = json::object()) {
    return wrenly::testing::call_command(table_, app_, name, std::move(args));
  }
  wrenly::host::CommandTable table_;
  wrenly::testing::FakeApp app_;
  std::shared_ptr<li::EmbeddedLlmState> state_ = std::make_shared<li::EmbeddedLlmState>();
};

// Kept first: the worker is one per process, so only the first test sees it not yet started.
TEST_F(Commands, UnloadBeforeAnyCompletionStartsTheWorkerAndAnswersNull) {
  // Only printed if the thread check fails, so the test also passes when the worker was already
  // running.
  const bool before = li::worker_started();
  auto unload = call("embedded_llm_unload");
  ASSERT_TRUE(unload.ok);
  EXPECT_EQ(unload.dump(), "null");
  EXPECT_TRUE(li::worker_started());
  EXPECT_TRUE(worker_thread_running()) << "worker started before: " << before;
  EXPECT_EQ(call("embedded_llm_status").value["modelPath"], nullptr);
}

TEST_F(Commands, StatusWithoutAnEngineSaysSo) {
  for (const char* name : {"embedded_llm_status", "embedded_llm_complete", "embedded_llm_unload"})
    EXPECT_EQ(table_.find(name)->lane, wrenly::host::Lane::Command) << name;
  auto status = call("embedded_llm_status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.dump(),
            R"({"available":false,"loaded":false,"modelPath":null,"message":"Build without embedded-llm feature. Use Ollama or rebuild with the embedded-llm feature enabled."})");
}

TEST_F(Commands, CompleteWithoutAnEngineFailsAsNotEnabledAndRecordsNothing) {
  auto out = call("embedded_llm_complete", {{"ggufPath", "/models/m.gguf"}, {"prompt", "hi"}, {"maxTokens", nullptr}});
  ASSERT_FALSE(out.ok);
  EXPECT_EQ(out.rejection(), kNotEnabled);
  EXPECT_EQ(call("embedded_llm_status").value["modelPath"], nullptr);
  EXPECT_TRUE(worker_thread_running());
}

TEST_F(Commands, CompleteKeepsTheBudgetInRangeAndRecordsTheTrimmedPath) {
  // Pads the reply so trimming would show: prompt " p " gains two spaces on each side and comes
  // back with three.
  auto engine = std::make_shared<FakeEngine>([](const FakeEngine::Call& c) { return "  " + c.prompt + "  "; });
  InstalledEngine installed(engine);
  struct Case {
    json max_tokens;
    std::uint32_t asked;
  } cases[] = {{nullptr, 128}, {4, 16}, {4096, 512}, {100, 100}, {16, 16}, {512, 512}};
  for (const auto& c : cases) {
    auto out = call("embedded_llm_complete", {{"ggufPath", "  /models/m.gguf \n"}, {"prompt", " p "}, {"maxTokens", c.max_tokens}});
    ASSERT_TRUE(out.ok) << out.rejection();
    EXPECT_EQ(out.dump(), R"("   p   ")");  // the reply is not trimmed
    EXPECT_EQ(engine->calls().back().max_tokens, c.asked) << c.max_tokens;
  }
  EXPECT_EQ(engine->calls().back().model, "/models/m.gguf");
  EXPECT_EQ(engine->calls().back().prompt, " p ");
  EXPECT_EQ(call("embedded_llm_status").dump(),
            R"({"available":true,"loaded":true,"modelPath":"/models/m.gguf","message":"fake engine"})");

  // A negative budget is refused as an invalid argument, not raised to 16.
  auto bad = call("embedded_llm_complete", {{"ggufPath", "m"}, {"prompt", "p"}, {"maxTokens", -1}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.rejection(), "invalid args `maxTokens` for command `embedded_llm_complete`: invalid value: integer `-1`, expected u32");

  ASSERT_TRUE(call("embedded_llm_unload").ok);
  EXPECT_EQ(engine->unloads, 1);
  EXPECT_EQ(call("embedded_llm_status").dump(),
            R"({"available":true,"loaded":false,"modelPath":null,"message":"fake engine"})");
}

TEST_F(Commands, AFailedCompletionLeavesTheRecordedPathAlone) {
  auto engine = std::make_shared<FakeEngine>([](const FakeEngine::Call& c) -> std::expected<std::string, std::string> {
    if (c.prompt == "fail") return std::unexpected(std::string("engine says no"));
    return std::string("ok");
  });
  InstalledEngine installed(engine);
  ASSERT_TRUE(call("embedded_llm_complete", {{"ggufPath", "/a.gguf"}, {"prompt", "x"}}).ok);
  // The engine's own error text reaches the caller unchanged, and /b.gguf must not replace the
  // path from the earlier success.
  auto failed = call("embedded_llm_complete", {{"ggufPath", "/b.gguf"}, {"prompt", "fail"}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.rejection(), "engine says no");
  EXPECT_EQ(call("embedded_llm_status").value["modelPath"], "/a.gguf");
}

TEST(Worker, ServesOneRequestAtATimeInOrderAndEachCallerGetsItsOwnAnswer) {
  auto engine = std::make_shared<FakeEngine>([](const FakeEngine::Call& c) { return "answer to " + c.prompt; });
  engine->delay = 30ms;
  InstalledEngine installed(engine);
  // Declared after the installed engine, so destroyed before it. Futures from std::async wait in
  // their destructor, so a failed assertion can't leave callers running past the engine's
  // lifetime.
  std::vector<std::future<std::expected<std::string, std::string>>> answers;
  for (int i = 0; i < 4; ++i) {
    answers.push_back(std::async(std::launch::async, [i] { return li::complete_with_gguf("/m.gguf", "q" + std::to_string(i), 32); }));
    // Callers start 5 ms apart against a 30 ms engine delay, so q1 to q3 should arrive while q0 is
    // still being answered and have to queue. Without the pause their order would be up to the
    // scheduler.
    std::this_thread::sleep_for(5ms);  // arrival order q0, q1, q2, q3
  }
  for (int i = 0; i < 4; ++i) {
    auto a = answers[i].get();
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "answer to q" + std::to_string(i));
  }
  auto calls = engine->calls();
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[i].prompt, "q" + std::to_string(i));
  EXPECT_EQ(engine->most_at_once(), 1);
  EXPECT_TRUE(worker_thread_running());
}

TEST(Worker, AnEngineThatThrowsLeavesTheCallerAnErrorAndTheWorkerServing) {
  auto engine = std::make_shared<FakeEngine>([](const FakeEngine::Call& c) -> std::expected<std::string, std::string> {
    if (c.prompt == "throw") throw std::runtime_error("engine crashed");
    return std::string("fine");
  });
  InstalledEngine installed(engine);
  // The caller gets a general worker error, not the exception's "engine crashed" text.
  EXPECT_EQ(li::complete_with_gguf("/m.gguf", "throw", 16).error(),
            R"({"code":"internal","message":"Embedded inference worker did not respond.","retryable":true})");
  // A second request shows that the exception did not end the worker's loop.
  EXPECT_EQ(li::complete_with_gguf("/m.gguf", "next", 16).value(), "fine");
}

TEST(State, APoisonedLockReadsAsNoPathAndStoresNothing) {
  li::EmbeddedLlmState state;
  li::record_loaded(state, "/m.gguf");
  EXPECT_EQ(li::embedded_llm_status(state)["modelPath"], "/m.gguf");
  poison(state);
  li::record_loaded(state, "/other.gguf");
  // Null rules out both paths: the new one was not stored, and the one recorded before the
  // poisoning can no longer be read.
  EXPECT_EQ(li::embedded_llm_status(state)["modelPath"], nullptr);
  li::embedded_llm_unload(state);  // still answers
}

}  // namespace
