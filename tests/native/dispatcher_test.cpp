/*
 * Drives the dispatcher through real lanes with small handlers that stand in for the application's
 * commands. The fixture registers the handlers in a table, and send() dispatches a request and
 * keeps a record that the responder fills from whichever thread settles it. Tests wait on that
 * record, then check the value, the thread name and whether a handler ran. Two gates hold chosen
 * handlers in place, so that a test can look at one lane while another is stuck.
 */
#include "host/dispatcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using wrenly::host::CommandResult;
using wrenly::host::Lane;
using wrenly::host::Responder;
namespace args = wrenly::support::args;

std::string thread_name() {
  // Linux limits a thread name to 16 bytes with its NUL, and the zeroed buffer yields an empty
  // string if the lookup fails.
  char buf[16] = {};
  pthread_getname_np(pthread_self(), buf, sizeof buf);
  return buf;
}

// Blocks handlers until opened.
class Gate {
public:
  void open() {
    {
      // The flag changes under the mutex, so a waiter cannot check it, miss the notification and
      // then sleep forever. The gate never closes again, and later waits pass straight through.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return open_; });
  }

private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool open_ = false;
};

struct Outcome {
  bool ok = false;
  json value;
  std::string thread;
};

// One pending page call: records how it was settled, and how often.
class Call {
public:
  Responder responder() {
    // The callback owns a share of the state, so settling stays valid even if it happens after the
    // Call is gone.
    auto s = state_;
    return Responder([s](bool ok, json value) {
      std::lock_guard lock(s->mutex);
      // Each settlement is counted, so a second one shows in settles() although it overwrites the
      // outcome.
      ++s->settles;
      // thread_name() runs inside the callback and so names the settling thread, not the one that
      // sent the call.
      s->outcome = Outcome{ok, std::move(value), thread_name()};
      s->cv.notify_all();
    });
  }
  // Returns an empty optional when the limit passes, without failing the test itself; callers
  // assert on the result before they read it.
  std::optional<Outcome> wait(std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(state_->mutex);
    state_->cv.wait_for(lock, limit, [&] { return state_->outcome.has_value(); });
    return state_->outcome;
  }
  bool settled() {
    std::lock_guard lock(state_->mutex);
    return state_->outcome.has_value();
  }
  int settles() {
    std::lock_guard lock(state_->mutex);
    return state_->settles;
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<Outcome> outcome;
    int settles = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The text begins with '{', which lets a test show that an error string holding JSON is passed on
// as a string.
const std::string kPayloadText = wrenly::error::into_invoke_err(
    wrenly::error::path_policy("Path is outside the workspace.", "/etc/passwd"));

class DispatcherTest : public ::testing::Test {
protected:
  // The table is filled before the lanes and the dispatcher exist, so no worker can look up a
  // command while commands are still being added.
  DispatcherTest() {
    add("get_window_mode", Lane::Command, {}, [this](const args::Args&) -> CommandResult {
      ++window_mode_runs;
      return json("floating");
    });
    add("append_error_log", Lane::Command,
        {args::text("code"), args::text("message"), args::opt_text("detail"),
         args::opt_text("source")},
        [](const args::Args&) -> CommandResult { return json(); });
    add("load_chat_session", Lane::Command, {args::text("id")},
        [](const args::Args&) -> CommandResult { return std::unexpected(kPayloadText); });
    add("append_agent_audit", Lane::Command, {args::text("kind"), args::text("detail")},
        [this](const args::Args& a) -> CommandResult {
          // running counts the handlers now inside this body. If two overlapped, the second would
          // see 2 here and max_running would keep it.
          const int now = ++running;
          {
            std::lock_guard lock(order_mutex);
            max_running = std::max(max_running, now);
            order.push_back(a.text("detail"));
          }
          // Stretches each run, so that an overlap would have time to show.
          std::this_thread::sleep_for(100us);
          --running;
          return json();
        });
    add("get_chat_store", Lane::Command, {}, [this](const args::Args&) -> CommandResult {
      command_gate.wait();
      return json::object();
    });
    add("get_platform_info", Lane::Command, {},
        [](const args::Args&) -> CommandResult { throw std::runtime_error("boom"); });
    // Throws something that is not a std::exception, so there is no what() text to report.
    add("capture_screen", Lane::Command, {},
        [](const args::Args&) -> CommandResult { throw 42; });
    add("shell_session_run", Lane::Run, {args::text("command")},
        [this](const args::Args& a) -> CommandResult {
          run_gate.wait();
          return json{{"output", a.text("command")}};
        });
    add("check_for_updates", Lane::Async, {args::opt_text("channel")},
        [this](const args::Args&) -> CommandResult {
          ++update_runs;
          return json{{"available", false}};
        });
    add("chat_completion_turn", Lane::Async, {},
        [](const args::Args&) -> CommandResult { return json("reply"); });
    add("chat_completion", Lane::Async, {},
        [](const args::Args&) -> CommandResult { throw std::logic_error("bad state"); });
    lanes = std::make_unique<wrenly::host::Lanes>();
    dispatcher = std::make_unique<wrenly::host::Dispatcher>(table, app, *lanes);
  }

  // The gates open first, because joining a worker that still waits in a handler would never end;
  // this also covers a test that stopped early on a failed assertion. The settle counts are read
  // only after the join, when no late settlement can follow.
  ~DispatcherTest() override {
    command_gate.open();
    run_gate.open();
    dispatcher.reset();
    lanes.reset();  // joins the workers before the table goes away
    for (auto& c : calls) EXPECT_EQ(c->settles(), 1) << "every taken call settles exactly once";
  }

  void add(std::string name, Lane lane, std::vector<args::ArgSpec> specs,
           std::function<CommandResult(const args::Args&)> fn) {
    wrenly::host::CommandSpec spec;
    spec.name = std::move(name);
    spec.lane = lane;
    spec.args = std::move(specs);
    // Drops the AppHandle, which these handlers do not need; they reach the fixture through their
    // captures.
    spec.handler = [fn](wrenly::host::AppHandle&, const args::Args& a) { return fn(a); };
    table.add(std::move(spec));
  }

  // For registered names only, since a declined dispatch fails the expectation. The returned
  // reference stays valid when calls grows, because the vector holds pointers and the Call objects
  // themselves do not move.
  Call& send(const std::string& name, json body = json::object()) {
    calls.push_back(std::make_unique<Call>());
    args::Payload payload;
    payload.json = std::move(body);
    EXPECT_TRUE(dispatcher->dispatch(name, std::move(payload), calls.back()->responder())) << name;
    return *calls.back();
  }

  wrenly::testing::FakeApp app;
  wrenly::host::CommandTable table;
  std::unique_ptr<wrenly::host::Lanes> lanes;
  std::unique_ptr<wrenly::host::Dispatcher> dispatcher;
  std::vector<std::unique_ptr<Call>> calls;

  // command_gate holds get_chat_store and run_gate holds shell_session_run.
  Gate command_gate, run_gate;
  // Atomic because handlers change these on worker threads while the test thread reads the first
  // two.
  std::atomic<int> window_mode_runs{0}, update_runs{0}, running{0};
  // Guards order and max_running.
  std::mutex order_mutex;
  std::vector<std::string> order;
  int max_running = 0;
};

// Names must match exactly: a missing letter, other case, a trailing space and an empty name are
// all declined. The responder is left unsettled, so the caller can still answer the request
// itself.
TEST_F(DispatcherTest, UnknownNamesAreDeclinedUntouched) {
  for (std::string name : {"get_chat_stor", "Get_Chat_Store", "get_window_mode ", "", "GET_WINDOW_MODE"}) {
    Call call;
    Responder r = call.responder();
    EXPECT_FALSE(dispatcher->dispatch(name, {}, r)) << name;
    EXPECT_FALSE(r.settled()) << name;
    // Lets any work that was queued by mistake finish before the check that nothing was settled.
    lanes->wait_idle();
    EXPECT_FALSE(call.settled()) << name;
  }
  EXPECT_EQ(window_mode_runs, 0);
  EXPECT_EQ(wrenly::host::not_found_text("get_chat_stor"), "Command get_chat_stor not found");
  EXPECT_EQ(wrenly::host::not_found_text("Get_Chat_Store"), "Command Get_Chat_Store not found");
}

TEST_F(DispatcherTest, ResultsAndErrorsTravelUnchanged) {
  auto nothing = send("append_error_log",
                      {{"code", "c"}, {"message", "m"}, {"detail", "d"}, {"source", "s"}})
                     .wait();
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->ok);
  EXPECT_TRUE(nothing->value.is_null());
  EXPECT_EQ(nothing->thread, "wrenly-cmd");

  // The command declares no arguments, so the extra keys are ignored.
  auto mode = send("get_window_mode", {{"app", 1}, {"state", "x"}}).wait();
  ASSERT_TRUE(mode);
  EXPECT_TRUE(mode->ok);
  EXPECT_EQ(mode->value, json("floating"));

  auto payload = send("load_chat_session", {{"id", "chat-1"}}).wait();
  ASSERT_TRUE(payload);
  EXPECT_FALSE(payload->ok);
  ASSERT_TRUE(payload->value.is_string());
  EXPECT_EQ(payload->value.get<std::string>(), kPayloadText);
  EXPECT_EQ(payload->value.get<std::string>().front(), '{');

  // An array has no keys, so the lookup of id fails and the handler does not run.
  auto bad = send("load_chat_session", json::array({"chat-1"})).wait();
  ASSERT_TRUE(bad);
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->value, json("invalid args `id` for command `load_chat_session`: command "
                             "load_chat_session missing required key id"));
}

TEST_F(DispatcherTest, AsyncCommandsDecodeInsideTheirTask) {
  // The refusal arrives from the async worker, which shows that arguments are decoded there and
  // not on the thread that dispatched.
  auto rejected = send("check_for_updates", {{"channel", 7}}).wait();
  ASSERT_TRUE(rejected);
  EXPECT_FALSE(rejected->ok);
  EXPECT_EQ(rejected->value, json("invalid args `channel` for command `check_for_updates`: "
                                  "invalid type: integer `7`, expected a string"));
  EXPECT_EQ(rejected->thread, "wrenly-async");
  EXPECT_EQ(update_runs, 0);

  // An explicit null is accepted for an optional text.
  auto ok = send("check_for_updates", {{"channel", nullptr}}).wait();
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->value, json({{"available", false}}));
  EXPECT_EQ(update_runs, 1);
}

// A throwing handler must still settle its call, with the what() text when there is one. The two
// calls after the loop show that the command and async workers survived.
TEST_F(DispatcherTest, EscapingExceptionsRejectAndTheLanesLive) {
  struct Row {
    const char* name;
    const char* text;
  };
  for (const Row& row : {Row{"get_platform_info", "Command get_platform_info failed unexpectedly: boom"},
                         Row{"capture_screen", "Command capture_screen failed unexpectedly."},
                         Row{"chat_completion", "Command chat_completion failed unexpectedly: bad state"}}) {
    auto out = send(row.name).wait();
    ASSERT_TRUE(out) << row.name;
    EXPECT_FALSE(out->ok);
    EXPECT_EQ(out->value, json(row.text));
  }
  auto after = send("get_window_mode").wait();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->ok);
  auto async_after = send("chat_completion_turn").wait();
  ASSERT_TRUE(async_after);
  EXPECT_TRUE(async_after->ok);
}

TEST_F(DispatcherTest, CommandLaneServesWhileARunBlocks) {
  Call& run = send("shell_session_run", {{"command", "sleep 60"}});
  auto mode = send("get_window_mode").wait();
  ASSERT_TRUE(mode) << "a blocked run must not hold up the command lane";
  EXPECT_TRUE(mode->ok);
  // Cannot be a matter of timing: the handler is behind run_gate, which is still closed.
  EXPECT_FALSE(run.settled());

  run_gate.open();
  auto ran = run.wait();
  ASSERT_TRUE(ran);
  EXPECT_TRUE(ran->ok);
  EXPECT_EQ(ran->value, json({{"output", "sleep 60"}}));
  EXPECT_EQ(ran->thread, "wrenly-run");
}

TEST_F(DispatcherTest, CommandLaneRunsOneAtATimeInArrivalOrder) {
  std::vector<std::string> sent;
  for (int i = 0; i < 200; ++i) {
    sent.push_back(std::to_string(i));
    send("append_agent_audit", {{"kind", "k"}, {"detail", sent.back()}});
  }
  lanes->wait_idle();
  for (auto& c : calls) EXPECT_TRUE(c->settled());
  // The equality shows arrival order and the maximum of 1 shows that no two handlers overlapped;
  // neither follows from the other.
  std::lock_guard lock(order_mutex);
  EXPECT_EQ(order, sent);
  EXPECT_EQ(max_running, 1);
}

TEST_F(DispatcherTest, AsyncCommandFinishesWhileTheCommandLaneIsBusy) {
  // The first call occupies the command lane at its gate and the second waits behind it, so a
  // reply to the third can only have come through another lane.
  Call& blocker = send("get_chat_store");
  Call& queued = send("get_window_mode");
  auto reply = send("chat_completion_turn").wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->ok);
  EXPECT_EQ(reply->value, json("reply"));
  EXPECT_FALSE(blocker.settled());
  EXPECT_FALSE(queued.settled());

  command_gate.open();
  ASSERT_TRUE(blocker.wait());
  ASSERT_TRUE(queued.wait());
}

}  // namespace
