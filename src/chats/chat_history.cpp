/*
 * Keeps the chat sessions: creates, lists, loads, saves, deletes and activates them, and registers
 * those operations as commands. Each one runs through with_store, which takes the lock, loads the
 * store from the memo and passes it on as an Open. The operation then ends by handing the store
 * back unchanged or by saving it, and both move the store away, so replies must be built first.
 * Alongside the sessions travels a list of spans matched by index, which edits have to keep
 * aligned.
 */
#include "chats/chat_history.hpp"

#include <algorithm>
#include <mutex>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "chats/chat_store_memo.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/clock.hpp"
#include "support/json_args.hpp"
#include "support/unicode.hpp"

namespace wrenly::chat_history {
namespace {

namespace unicode = support::unicode;

constexpr std::size_t kTitleLimit = 48;
constexpr std::size_t kPreviewLimit = 60;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kNewChatTitle = "New chat";

// ---------------------------------------------------------------------------------------------
// Text

std::string_view first_line(std::string_view s) {
  std::size_t lf = s.find('\n');
  if (lf == std::string_view::npos) return s;
  std::string_view line = s.substr(0, lf);
  // Drops the CR of a CRLF ending: "Hi\r\nthere" gives "Hi". Text without a line feed is returned
  // whole.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The text when it has at most `limit` scalars, else its first `limit` scalars and "…".
std::string cut_scalars(std::string_view s, std::size_t limit) {
  std::string_view head = unicode::first_chars(s, limit);
  // head is a prefix of s, so equal byte sizes mean nothing was cut. With a limit of 48, a text of
  // 49 scalars becomes 48 plus the ellipsis.
  if (head.size() == s.size()) return std::string(s);
  std::string out(head);
  out += kEllipsis;
  return out;
}
// ---------------------------------------------------------------------------------------------
// Sessions

using error::WrenlyError;

WrenlyError not_found(const std::string& id) {
  return error::internal("Chat session not found: " + id);
}

// The pointer leads into the sessions vector and is invalid once a session is added or erased, or
// the store is moved.
ChatSession* find_session(ChatStore& st, std::string_view id) {
  for (auto& s : st.sessions)
    if (s.id == id) return &s;
  return nullptr;
}

bool has_session(const ChatStore& st, std::string_view id) {
  return std::any_of(st.sessions.begin(), st.sessions.end(),
                     [&](const ChatSession& s) { return s.id == id; });
}

ChatSession default_session(const ChatStore& st, const Clock& clock) {
  ChatSession s;
  // The id is chosen before the session joins the store, so it is compared only with the others.
  // The clock is read again for the timestamps, which may therefore be later than the seconds in
  // the id.
  s.id = new_session_id(st, clock());
  std::uint64_t now = clock();
  s.title = std::string(kNewChatTitle);
  s.created_at = now;
  s.updated_at = now;
  s.messages = default_welcome_messages();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public: the clock

const Clock& system_clock() {
  static const Clock clock = [] { return support::unix_seconds(); };
  return clock;
}

// ---------------------------------------------------------------------------------------------
// Public: storage

std::expected<std::filesystem::path, WrenlyError> chats_dir(const host::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(error::fs("Could not resolve app data directory.", data.error()));
  return *data / "wrenly" / "chats";
}

// ---------------------------------------------------------------------------------------------
// Public: session rules

std::vector<StoredChatMessage> default_welcome_messages() {
  StoredChatMessage m;
  m.role = "assistant";
  m.text =
      "Hey \u2014 I'm Wrenly \U0001F999 I watch your active window and clipboard, run safe shell "
      "commands, and help you automate. What's on your mind?";
  return {std::move(m)};
}

std::string new_session_id(const ChatStore& store, std::uint64_t secs) {
  // Sessions made in the same second are told apart by a suffix: "chat-1700000000", then
  // "chat-1700000000-2", then "-3". The search ends because the store holds finitely many ids.
  std::string base = fmt::format("chat-{}", secs);
  if (!has_session(store, base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!has_session(store, candidate)) return candidate;
  }
}

void ensure_default_session(ChatStore& store, const Clock& clock) {
  // A store that has sessions is left as it is, even with no active id; callers deal with that
  // case themselves.
  if (!store.sessions.empty()) return;
  store.sessions.push_back(default_session(store, clock));
  store.active_id = store.sessions.back().id;
}

std::string title_for(const std::vector<StoredChatMessage>& messages) {
  for (const auto& m : messages) {
    if (m.role != "user") continue;
    // Trimming before taking the first line skips leading blank lines: "\n\nFix build\nplease"
    // gives "Fix build". Blank user messages are passed over, and the default title remains if no
    // other is found.
    std::string_view t = unicode::trim(m.text);
    if (t.empty()) continue;
    return cut_scalars(first_line(t), kTitleLimit);
  }
  return std::string(kNewChatTitle);
}

ChatSessionSummary to_summary(const ChatSession& s) {
  ChatSessionSummary out{s.id, s.title, s.updated_at, {}};
  // Walks from the newest message back to the first non-blank one by the user or the assistant.
  // Other roles are ignored, and the preview stays empty when nothing qualifies.
  for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it) {
    if (it->role != "user" && it->role != "assistant") continue;
    std::string_view t = unicode::trim(it->text);
    if (t.empty()) continue;
    out.preview = cut_scalars(first_line(t), kPreviewLimit);
    break;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Public: commands

namespace {

// Chat commands run one at a time on the command lane; the lock keeps direct callers on other
// threads from sharing the memo.
struct Shared {
  std::mutex mutex;
  StoreMemo memo;
};

Shared& shared() {
  static Shared s;
  return s;
}

// What a command works on: the folder and the store read from it, with an active id that names
// no session treated as unset, and the memo the store goes back to.
struct Open {
  // Refers to the shared memo, so an Open may be used only while with_store holds the lock.
  StoreMemo& memo;
  std::filesystem::path dir;
  ChatStore store;
  std::vector<SessionSpan> spans;            // see StoreMemo; kept in step with store.sessions
  std::optional<std::string> stored_active;  // the active id as the file has it

  // Returns the unchanged store to the memo exactly as it was read.
  void put_back() {
    // with_store may have cleared an active id that names no session; the original goes back so
    // the memo matches the file. The store is moved from afterwards.
    store.active_id = std::move(stored_active);
    memo.put_back(dir, std::move(store));
  }
  // The store is unchanged: the session `id` is not in it.
  std::unexpected<WrenlyError> missing(const std::string& id) {
    put_back();
    return std::unexpected(not_found(id));
  }
  // Moves the store out, so neither it nor pointers into it may be used after this call.
  std::expected<void, WrenlyError> save() { return memo.save(dir, std::move(store), spans); }
  // Saves the store unless the file holds it already; `unchanged`: the store is as loaded.
  template <class T>
  std::expected<T, WrenlyError> saved_if_different(T reply, bool unchanged) {
    // The reply is returned only if this succeeds, so a failed write reaches the caller as an
    // error.
    auto written = memo.save_if_different(dir, std::move(store), spans, unchanged);
    if (!written) return std::unexpected(written.error());
    return reply;
  }
  // Saves the changed store; `reply` is the command's answer once that worked.
  template <class T>
  std::expected<T, WrenlyError> saved(T reply) {
    // reply is taken by value, so it was copied out of the store before save moves the store away.
    if (auto written = save(); !written) return std::unexpected(written.error());
    return reply;
  }
};

// Runs one command on the store, under the lock; `command(open)` gives the reply.
template <class T, class Command>
std::expected<T, WrenlyError> with_store(const host::AppHandle& app, Command command) {
  auto& [mutex, memo] = shared();
  // Held until the command returns, which makes load, change and save one step for other threads.
  std::lock_guard lock(mutex);
  auto dir = chats_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto loaded = memo.load(*dir);
  if (!loaded) return std::unexpected(loaded.error());
  Open open{memo, std::move(*dir), std::move(loaded->store), std::move(loaded->spans), {}};
  // Must come before the reset below, or the id as stored would be lost to put_back and to the
  // comparison in get_chat_store.
  open.stored_active = open.store.active_id;
  if (open.store.active_id && !has_session(open.store, *open.store.active_id))
    open.store.active_id.reset();
  return command(open);
}

}  // namespace

std::expected<ChatStoreState, WrenlyError> get_chat_store(const host::AppHandle& app,
                                                          const Clock& clock) {
  return with_store<ChatStoreState>(app, [&](Open& open) {
    ChatStore& st = open.store;
    // Read before ensure_default_session, which would hide that the store was empty.
    const bool had_sessions = !st.sessions.empty();
    ensure_default_session(st, clock);
    if (!st.active_id) st.active_id = st.sessions.front().id;
    // Repairs count as changes. If the file names "chat-5" as active but holds only "chat-7", the
    // id was cleared and then set to "chat-7", which differs from the stored one, so the store is
    // written.
    const bool unchanged = had_sessions && st.active_id == open.stored_active;

    ChatStoreState reply;
    reply.active_id = st.active_id;
    reply.sessions.reserve(st.sessions.size());
    for (const auto& s : st.sessions) reply.sessions.push_back(to_summary(s));
    // Newest first, with equal times kept in store order. Only the reply is sorted; moving the
    // sessions themselves would break their match with spans.
    std::stable_sort(reply.sessions.begin(), reply.sessions.end(),
                     [](const ChatSessionSummary& a, const ChatSessionSummary& b) {
                       return a.updated_at > b.updated_at;
                     });
    return open.saved_if_different(std::move(reply), unchanged);
  });
}

std::expected<ChatSession, WrenlyError> load_chat_session(const host::AppHandle& app,
                                                          const std::string& id) {
  return with_store<ChatSession>(app, [&](Open& open) -> std::expected<ChatSession, WrenlyError> {
    const ChatSession* s = find_session(open.store, id);
    if (!s) return open.missing(id);
    // A full copy, needed because put_back moves the store that s points into.
    ChatSession reply = *s;
    open.put_back();
    return reply;
  });
}

std::expected<ChatSessionSummary, WrenlyError> save_chat_session(
    const host::AppHandle& app, const std::string& id, std::vector<StoredChatMessage> messages,
    const Clock& clock) {
  using Reply = std::expected<ChatSessionSummary, WrenlyError>;
  return with_store<ChatSessionSummary>(app, [&](Open& open) -> Reply {
    std::uint64_t now = clock();
    // Derived while messages still holds the texts; they are moved into the session further down.
    std::string title = title_for(messages);
    ChatSession* s = find_session(open.store, id);
    if (!s) return open.missing(id);
    // The pointer's offset in the vector is the session's index, which is also its span's index.
    // spans may be shorter than the sessions, hence the bound.
    if (auto i = static_cast<std::size_t>(s - open.store.sessions.data()); i < open.spans.size())
      open.spans[i].size = 0;  // re-encode this one
    s->messages = std::move(messages);
    s->title = std::move(title);
    s->updated_at = now;
    // Saving a session also makes it the active one.
    open.store.active_id = id;
    return open.saved(to_summary(*s));
  });
}

std::expected<ChatSession, WrenlyError> create_chat_session(const host::AppHandle& app,
                                                            const Clock& clock) {
  return with_store<ChatSession>(app, [&](Open& open) {
    ChatStore& st = open.store;
    // Added at the end and without a span, so existing spans keep their indexes. Inserting
    // anywhere else would pair later sessions with the wrong spans.
    st.sessions.push_back(default_session(st, clock));
    st.active_id = st.sessions.back().id;
    return open.saved(st.sessions.back());
  });
}

std::expected<ChatSession, WrenlyError> delete_chat_session(const host::AppHandle& app,
                                                            const std::string& id,
                                                            const Clock& clock) {
  return with_store<ChatSession>(app, [&](Open& open) -> std::expected<ChatSession, WrenlyError> {
    ChatStore& st = open.store;
    auto it = std::find_if(st.sessions.begin(), st.sessions.end(),
                           [&](const ChatSession& s) { return s.id == id; });
    if (it == st.sessions.end()) return open.missing(id);
    // Done before the session is erased, while the iterator still gives its index. Deleting the
    // second of three drops spans[1], so the third session and its span both move to index 1.
    if (auto i = static_cast<std::size_t>(it - st.sessions.begin()); i < open.spans.size())
      open.spans.erase(open.spans.begin() + static_cast<std::ptrdiff_t>(i));
    st.sessions.erase(it);
    // Deleting the last session puts a new default one in its place and makes it active.
    ensure_default_session(st, clock);
    if (!st.active_id) return std::unexpected(error::internal("No active chat session."));
    // When the deleted session was the active one, the last in store order takes over, not the
    // most recently updated. Deleting another session leaves the active one as it was.
    if (*st.active_id == id) st.active_id = st.sessions.back().id;
    // Looked up only now because the erase and a possible insertion invalidate earlier pointers.
    const ChatSession* active = find_session(st, *st.active_id);
    if (!active)
      return std::unexpected(error::internal("Active chat session is missing from store."));
    return open.saved(*active);
  });
}

std::expected<void, WrenlyError> set_active_chat_session(const host::AppHandle& app,
                                                        const std::string& id) {
  return with_store<void>(app, [&](Open& open) -> std::expected<void, WrenlyError> {
    // Checked first so that an unknown id returns the store unchanged and writes nothing.
    if (!has_session(open.store, id)) return open.missing(id);
    open.store.active_id = id;
    return open.save();
  });
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

namespace args = support::args;

// Turns a result into a command reply: errors pass through into_invoke_err, a void success becomes
// null, and other values go through the to_json overload for their type.
template <class T>
host::CommandResult reply(std::expected<T, WrenlyError> result) {
  if (!result) return std::unexpected(error::into_invoke_err(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::json(nullptr);
  } else {
    return to_json(*result);
  }
}

std::expected<support::args::DecodedList, std::string> read_messages_arg(const nlohmann::json& list) {
  auto messages = messages_from_json(list);
  if (!messages) return std::unexpected(std::move(messages.error()));
  // The stored type must stay std::vector<StoredChatMessage>, the type the save_chat_session
  // handler asks for with decoded<Messages>.
  return support::args::DecodedList::of(std::move(*messages));
}

}  // namespace

// The handlers pass no clock, so the declared default applies; direct callers can supply their
// own. They share one lane, and replies all go through reply().
void register_commands(host::CommandTable& table) {
  using host::Lane;
  table.add({"get_chat_store", Lane::Command, {}, {},
             [](host::AppHandle& app, const args::Args&) { return reply(get_chat_store(app)); }});
  table.add({"load_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(load_chat_session(app, a.text("id")));
             }});
  table.add({"save_chat_session", Lane::Command,
             {args::text("id"), args::decoded_list("messages", read_messages_arg)}, {},
             [](host::AppHandle& app, const args::Args& a) {
               using Messages = std::vector<StoredChatMessage>;
               return reply(save_chat_session(app, a.text("id"), a.decoded<Messages>("messages")));
             }});
  table.add({"create_chat_session", Lane::Command, {}, {},
             [](host::AppHandle& app, const args::Args&) {
               return reply(create_chat_session(app));
             }});
  table.add({"delete_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(delete_chat_session(app, a.text("id")));
             }});
  table.add({"set_active_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(set_active_chat_session(app, a.text("id")));
             }});
}

}  // namespace wrenly::chat_history
