/*
 * Runs completions of an embedded model on a single background thread while callers wait. A caller
 * puts a request with its own promise into a shared FIFO channel and blocks on the matching
 * future; the worker takes requests in order, hands them to the installed engine and fulfils the
 * promise. The engine sits in a mutex-guarded slot and can be swapped at run time. The page
 * commands at the end add a token budget and remember the model last used with success.
 */
#include "models/local_inference.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::local_inference {

namespace {

using Completion = std::expected<std::string, std::string>;

// Owns copies of all it needs, so the worker holds no reference into the caller. Destroying it
// unanswered breaks the promise, which wakes the waiting caller with a future_error.
struct CompleteMsg {
  std::promise<Completion> reply;
  std::filesystem::path model;
  std::string prompt;
  std::uint32_t max_tokens = 0;
};
struct UnloadMsg {
  std::promise<void> reply;
};
using WorkerMsg = std::variant<CompleteMsg, UnloadMsg>;

// An unbounded FIFO; send fails once it is closed.
class WorkerChannel {
public:
  // On false the message is destroyed with its promise, so the sender must report the refusal
  // itself rather than wait for an answer.
  bool send(WorkerMsg msg) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(msg));
    }
    // Notifying after the lock is released spares the woken worker a wait for the mutex.
    ready_.notify_one();
    return true;
  }
  // The next message, or none once the channel is closed and drained.
  std::optional<WorkerMsg> recv() {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and messages queued before the wait began.
    ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
    // An empty queue at this point means closed. Messages queued before the close are still handed
    // out first.
    if (queue_.empty()) return std::nullopt;
    WorkerMsg msg = std::move(queue_.front());
    queue_.pop_front();
    return msg;
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

private:
  // Guards queue_ and closed_.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<WorkerMsg> queue_;
  bool closed_ = false;
};

// Guards installed_engine, which callers reach through current_engine and install_engine.
std::mutex engine_mutex;
std::shared_ptr<Engine> installed_engine;

// Answers a reference of its own, so an engine replaced during a call stays alive until that call
// is done, and the lock isn't held while the engine works.
std::shared_ptr<Engine> current_engine() {
  std::lock_guard lock(engine_mutex);
  return installed_engine;
}

void inference_worker_loop(std::shared_ptr<WorkerChannel> rx) {
  // Linux limits a thread name to 15 characters plus the terminator; a longer one would be refused
  // and the name not set.
  pthread_setname_np(pthread_self(), kWorkerThreadName);
  while (auto msg = rx->recv()) {
    try {
      if (auto* unload = std::get_if<UnloadMsg>(&*msg)) {
        if (auto engine = current_engine()) engine->unload();
        // Answered after the unload has returned, and also when no engine is installed, so the
        // waiting caller is released either way.
        unload->reply.set_value();
      } else {
        auto& complete = std::get<CompleteMsg>(*msg);
        complete.reply.set_value(imp::complete_gguf_on_worker(complete.model, complete.prompt, complete.max_tokens));
      }
    } catch (...) {
      // The message goes with its reply unanswered: the caller learns the worker did not respond.
    }
  }
}

std::atomic<bool> started{false};

// The process-wide sender, made once; the thread is detached and never joined.
WorkerChannel& inference_worker() {
  // The sender lives on the heap and is not freed, so static destruction at exit can't take the
  // channel away from the detached thread.
  static std::once_flag once;
  static std::shared_ptr<WorkerChannel>* sender = nullptr;
  std::call_once(once, [] {
    sender = new std::shared_ptr<WorkerChannel>(std::make_shared<WorkerChannel>());
    // If the thread can't be started, the exception is caught inside the once block. The block
    // therefore counts as done and the start isn't tried again in this process.
    try {
      std::thread(inference_worker_loop, *sender).detach();
      started = true;
    } catch (const std::system_error&) {
      (*sender)->close();  // every request is then refused as "worker stopped"
    }
  });
  return **sender;
}

std::string internal_error(const char* message) { return error::into_invoke_err(error::internal(message)); }

}  // namespace

void install_engine(std::shared_ptr<Engine> engine) {
  // A completion already running keeps the engine it began with. If nobody else holds the old
  // engine, it is destroyed here, on the installing thread.
  std::lock_guard lock(engine_mutex);
  installed_engine = std::move(engine);
}

namespace imp {

std::expected<std::string, std::string> complete_gguf_on_worker(const std::filesystem::path& model,
                                                                const std::string& prompt,
                                                                std::uint32_t max_tokens) {
  if (auto engine = current_engine()) return engine->complete(model, prompt, max_tokens);
  return std::unexpected(error::into_invoke_err(error::llm(
      "Embedded GGUF inference is not enabled in this build.", "Rebuild with the embedded-llm feature enabled. Or use Ollama.")));
}

}  // namespace imp

std::expected<std::string, std::string> complete_with_gguf(const std::filesystem::path& model,
                                                           std::string_view prompt,
                                                           std::uint32_t max_tokens) {
  // Checked before anything is queued: a path with a NUL would be cut short by any interface that
  // takes C strings.
  if (support::fs::holds_nul(model.native()))
    return std::unexpected(error::into_invoke_err(error::fs(std::string(support::fs::kPathHasNul))));
  std::promise<Completion> reply;
  // The future must be taken before the promise is moved into the message, since a moved-from
  // promise has no shared state.
  auto answer = reply.get_future();
  CompleteMsg msg{std::move(reply), model, std::string(prompt), max_tokens};
  if (!inference_worker().send(std::move(msg))) return std::unexpected(internal_error("Embedded inference worker stopped."));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // Reached when the promise was destroyed unanswered, for example because the engine threw
    // inside the worker loop.
    return std::unexpected(internal_error("Embedded inference worker did not respond."));
  }
}

std::uint32_t completion_budget(std::optional<std::uint32_t> max_tokens) {
  if (!max_tokens) return kDefaultCompleteTokens;
  // A request for 4 tokens gets 16, and one for 4000 gets 512.
  return std::clamp(*max_tokens, kMinCompleteTokens, kMaxCompleteTokens);
}

void record_loaded(EmbeddedLlmState& state, const std::filesystem::path& model) {
  (void)state.set(model.string());
}

nlohmann::ordered_json embedded_llm_status(EmbeddedLlmState& state) {
  auto path = state.get();
  // The status is asked on the calling thread, not through the channel, so it doesn't wait for a
  // running completion. An engine must therefore allow its status methods to run beside complete.
  auto engine = current_engine();
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["available"] = engine ? engine->available() : false;
  out["loaded"] = engine ? engine->loaded() : false;
  // Two layers: the state must have given a value, and that value must hold a path. Otherwise
  // modelPath is null.
  if (path && *path)
    out["modelPath"] = support::unicode::lossy_utf8(**path);
  else
    out["modelPath"] = nullptr;
  out["message"] = engine ? engine->status_message() : std::string(kNoEngineStatus);
  return out;
}

void embedded_llm_unload(EmbeddedLlmState& state) {
  (void)state.set(std::nullopt);
  // The request queues behind completions sent earlier, so this call also waits for those to
  // finish. It starts the worker if nothing has used it yet.
  std::promise<void> reply;
  auto done = reply.get_future();
  if (!inference_worker().send(UnloadMsg{std::move(reply)})) return;
  try {
    done.get();
  } catch (const std::future_error&) {
  }
}

std::expected<std::string, std::string> embedded_llm_complete(EmbeddedLlmState& state,
                                                              std::string_view gguf_path,
                                                              std::string_view prompt,
                                                              std::optional<std::uint32_t> max_tokens) {
  const std::filesystem::path model(std::string(support::unicode::trim(gguf_path)));
  auto text = complete_with_gguf(model, prompt, completion_budget(max_tokens));
  // A failed completion leaves the path recorded earlier in place.
  if (text) record_loaded(state, model);
  return text;
}

bool worker_started() { return started; }

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  using host::Lane;

  table.add({.name = "embedded_llm_status",
             .lane = Lane::Command,
             .args = {},
             .injected = {"EmbeddedLlmState"},
             .handler = [](host::AppHandle& app, const args::Args&) -> host::CommandResult {
               return embedded_llm_status(app.states().get<EmbeddedLlmState>());
             }});
  table.add({.name = "embedded_llm_complete",
             .lane = Lane::Command,
             .args = {args::text("ggufPath"), args::text("prompt"), args::opt_u32("maxTokens")},
             .injected = {"EmbeddedLlmState"},
             .handler = [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               auto text = embedded_llm_complete(app.states().get<EmbeddedLlmState>(), a.text("ggufPath"),
                                                 a.text("prompt"), a.opt_u32("maxTokens"));
               if (!text) return std::unexpected(std::move(text.error()));
               return nlohmann::ordered_json(std::move(*text));
             }});
  table.add({.name = "embedded_llm_unload",
             .lane = Lane::Command,
             .args = {},
             .injected = {"EmbeddedLlmState"},
             .handler = [](host::AppHandle& app, const args::Args&) -> host::CommandResult {
               embedded_llm_unload(app.states().get<EmbeddedLlmState>());
               // The page gets null whether or not a model was loaded.
               return nlohmann::ordered_json(nullptr);
             }});
}

}  // namespace wrenly::local_inference
