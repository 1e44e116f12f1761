/*
 * Tests the chat store from its text form up to its commands. parse_store and write_store are
 * checked on plain strings first; then the fixture runs the commands on a store.json below a
 * FakeApp's root and compares their replies with what load_store and the raw bytes show
 * afterwards. Where a command takes a clock, the test supplies it, so ids and times are exact. The
 * last parts call the commands through the command table with JSON arguments, and kill a forked
 * writer over and over to see what it leaves on disk.
 */
#include "chats/chat_history.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "host/dispatcher.hpp"
#include "host/responder.hpp"
#include "test_files.hpp"

namespace wrenly::chat_history {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using error::WrenlyError;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using wrenly::testing::slurp;
using wrenly::testing::spit;

// A separate copy of the welcome text: if default_welcome_messages changes its wording,
// WelcomeMessageAndIds fails until this is changed too.
const std::string kWelcome =
    "Hey \u2014 I'm Wrenly \U0001F999 I watch your active window and clipboard, run safe shell "
    "commands, and help you automate. What's on your mind?";

// A clock that reads a settable second.
struct TestClock {
  std::uint64_t now = 1700000000;
  // The closure keeps a pointer to this clock, so the clock must outlive it. In return, a later
  // change to `now` shows in closures already handed out.
  Clock fn() {
    return [this] { return now; };
  }
};

// The rejection is a JSON text; parsing it lets a test look at code, message, detail and retryable
// one by one.
json payload_of(const WrenlyError& e) { return json::parse(error::into_invoke_err(e)); }

// Leaves both optional command fields unset; a test that needs them fills them in afterwards.
StoredChatMessage msg(std::string role, std::string text) {
  StoredChatMessage m;
  m.role = std::move(role);
  m.text = std::move(text);
  return m;
}

// Both times get the same value and the title stays "New chat" whatever the messages say, so a
// test that needs a different creation time or title sets it itself.
ChatSession session(std::string id, std::uint64_t updated, std::vector<StoredChatMessage> m = {}) {
  ChatSession s;
  s.id = id;
  s.title = "New chat";
  s.created_at = updated;
  s.updated_at = updated;
  s.messages = std::move(m);
  return s;
}

// GoogleTest builds a new fixture for each test, so the app, its folder and the clock are not
// shared between tests. put_store and read_back go straight to save_store and load_store, which
// lets a test prepare or inspect the file without running a command.
class ChatStoreTest : public ::testing::Test {
protected:
  // Has to match the folder the commands derive from the app's data folder; otherwise the tests
  // would prepare and inspect a file that the commands do not use.
  fs::path dir() const { return app.root() / "data" / "wrenly" / "chats"; }
  fs::path file() const { return dir() / "store.json"; }
  // A failed ASSERT_TRUE returns from this function alone: the test is marked as failed but runs
  // on.
  void put_store(const ChatStore& st) { ASSERT_TRUE(save_store(dir(), st).has_value()); }
  // ASSERT macros need a function returning void, so a failed load is recorded with EXPECT and an
  // empty store is returned in its place.
  ChatStore read_back() {
    auto st = load_store(dir());
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().message);
    return st ? *st : ChatStore{};
  }

  testing::FakeApp app;
  TestClock clock;
};

// ---------------------------------------------------------------------------------------------
// Reading rules

struct ReadCase {
  const char* name;
  const char* text;
  const char* error;  // null: must read; else a part of the message
};

// Records may be objects with keys in any order or arrays in field order. Unknown keys are
// skipped, yet a repeated key is refused even when it is unknown. Numbers are held to their
// field's type: 5.0 is refused although it is whole, 4294967296 is one more than a u32 holds, and
// 2147483648 is one more than an i32 holds.
TEST(ChatStoreReader, AcceptsAndRefusesByTheRules) {
  const ReadCase cases[] = {
      {"object form", R"({"version":1,"active_id":null,"sessions":[]})", nullptr},
      {"keys in any order, active_id left out", R"({"sessions":[],"version":1})", nullptr},
      {"array form", R"([1,null,[]])", nullptr},
      {"array form too short", R"([1,null])",
       "invalid length 2, expected struct ChatStore with 3 elements at line 1 column 1"},
      {"array form too long", R"([1,null,[],4])", "invalid length 4"},
      {"empty file", "", "unexpected end of input while reading a value at line 1 column 1"},
      {"not a record", R"("x")",
       R"(invalid type: string "x", expected struct ChatStore at line 1 column 1)"},
      {"sessions not a list", R"({"version":1,"sessions":{}})",
       "invalid type: map, expected a sequence at line 1 column 25"},
      {"missing version", R"({"sessions":[]})", "missing field `version`"},
      {"duplicate key", R"({"version":1,"version":1,"sessions":[]})",
       "duplicate field `version` at line 1 column 14"},
      {"duplicate unknown key", R"({"version":1,"x":1,"x":2,"sessions":[]})",
       "duplicate field `x`"},
      {"unknown keys ignored", R"({"version":1,"extra":{"a":[1,2,{"b":null}]},"sessions":[]})",
       nullptr},
      {"fractional version", R"({"version":1.5,"sessions":[]})",
       "invalid type: floating point `1.5`, expected u32"},
      {"5.0 is a float", R"({"version":5.0,"sessions":[]})",
       "invalid type: floating point `5`, expected u32"},
      {"version out of range", R"({"version":4294967296,"sessions":[]})",
       "invalid value: integer `4294967296`, expected u32"},
      {"negative updated_at",
       R"({"version":1,"sessions":[{"id":"a","title":"t","created_at":1,"updated_at":-5,"messages":[]}]})",
       "invalid value: integer `-5`, expected u64 at line 1 column 76"},
      {"session missing title",
       R"({"version":1,"sessions":[{"id":"a","created_at":1,"updated_at":1,"messages":[]}]})",
       "missing field `title`"},
      {"session array of five", R"([1,null,[["a","t",1,2,[]]]])", nullptr},
      {"session array of four", R"([1,null,[["a","t",1,2]]])",
       "invalid length 4, expected struct ChatSession with 5 elements"},
      {"message as a number", R"([1,null,[["a","t",1,2,[5]]]])",
       "invalid type: integer `5`, expected struct StoredChatMessage at line 1 column 24"},
      {"message array of two", R"([1,null,[["a","t",1,2,[["user","hi"]]]]])", nullptr},
      {"message array of five", R"([1,null,[["a","t",1,2,[["user","hi",null,null,1]]]]])",
       "invalid length 5, expected struct StoredChatMessage with 2 to 4 elements"},
      {"message without text", R"([1,null,[["a","t",1,2,[{"role":"user"}]]]])",
       "missing field `text`"},
      {"text not a string", R"([1,null,[["a","t",1,2,[{"role":"user","text":5}]]]])",
       "invalid type: integer `5`, expected a string"},
      {"required text null", R"([1,null,[["a","t",1,2,[{"role":"user","text":null}]]]])",
       "invalid type: null, expected a string"},
      {"command_result without success",
       R"([1,null,[["a","t",1,2,[{"role":"user","text":"x","command_result":{"stdout":"","stderr":""}}]]]])",
       "missing field `success`"},
      {"command_result success not a flag",
       R"([1,null,[["a","t",1,2,[["user","x",null,["yes","",""]]]]]])",
       R"(invalid type: string "yes", expected a boolean)"},
      {"status_code out of i32",
       R"([1,null,[["a","t",1,2,[["user","x",null,[true,"","",2147483648]]]]]])",
       "invalid value: integer `2147483648`, expected i32"},
      {"syntax fault on a later line", "{\n  \"version\": 1,\n  \"sessions\": [,]\n}",
       "expected a value at line 3 column 16"},
      {"trailing characters", R"([1,null,[]] x)", "trailing characters"},
      {"bad escape", R"({"version":1,"active_id":"\q","sessions":[]})", "invalid escape"},
      {"raw control character", "{\"version\":1,\"active_id\":\"a\tb\",\"sessions\":[]}",
       "control character U+0009"},
  };
  for (const auto& c : cases) {
    auto st = parse_store(c.text);
    if (!c.error) {
      EXPECT_TRUE(st.has_value()) << c.name << ": " << (st ? "" : st.error());
    } else {
      // Must stop the test here, because st.error() may not be read when the text was accepted.
      // The branch for good texts can go on to the next case.
      ASSERT_FALSE(st.has_value()) << c.name;
      EXPECT_THAT(st.error(), HasSubstr(c.error)) << c.name;
    }
  }
}

TEST(ChatStoreReader, ReadsOptionalFieldsAndOddValues) {
  auto st = parse_store(R"({"version":7,"active_id":"a","sessions":[
    {"id":"a","title":"t","created_at":1,"updated_at":18446744073709551615,"messages":[
      ["user","one"],
      {"text":"two","role":"assistant","command_executed":null,"command_result":null,"x":1},
      {"role":"user","text":"\ud83e\udd99 \ud800 \udc00x","command_executed":"ls",
       "command_result":{"success":false,"stdout":"o","stderr":"e","status_code":null,
                         "duration_ms":12,"state":"failed"}},
      ["user","four",null,[true,"","",-3,"/tmp",null,"m"]]
    ]}]})");
  ASSERT_TRUE(st.has_value()) << st.error();
  EXPECT_EQ(st->version, 7u);
  EXPECT_EQ(st->active_id, "a");
  const auto& s = st->sessions.at(0);
  // The largest u64, 2^64 - 1. A reader that went through a double would lose it, since a double
  // cannot hold this value.
  EXPECT_EQ(s.updated_at, 18446744073709551615ULL);
  ASSERT_EQ(s.messages.size(), 4u);
  EXPECT_EQ(s.messages[0], msg("user", "one"));
  // Equal to a plain message: null in an optional field reads as unset, and neither the key order
  // nor the unknown `x` leaves a trace.
  EXPECT_EQ(s.messages[1], msg("assistant", "two"));
  // A pair becomes one character; a lone half becomes U+FFFD.
  EXPECT_EQ(s.messages[2].text, "\U0001F999 \uFFFD \uFFFDx");
  const auto& r = *s.messages[2].command_result;
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.status_code, std::nullopt);
  EXPECT_EQ(r.duration_ms, 12u);
  EXPECT_EQ(r.state, "failed");
  EXPECT_EQ(r.cwd, std::nullopt);
  // The array form of a result goes by position: success, stdout, stderr, status_code, cwd, state,
  // message, and last the duration. Seven elements are given, with null for the state, so the
  // duration stays unset.
  const auto& r4 = *s.messages[3].command_result;
  EXPECT_EQ(r4.status_code, -3);
  EXPECT_EQ(r4.cwd, "/tmp");
  EXPECT_EQ(r4.state, std::nullopt);
  EXPECT_EQ(r4.message, "m");
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST(ChatStoreWriter, WritesThePrettyForm) {
  ChatStore st;
  st.active_id = "chat-1";
  st.sessions.push_back(session("chat-1", 5, {msg("user", "hi")}));
  // Differs from updated_at, so that swapping the two times in the output would show.
  st.sessions.back().created_at = 4;
  // Two spaces per level and no newline at the end. The message's unset command fields are left
  // out altogether.
  EXPECT_EQ(write_store(st),
            "{\n"
            "  \"version\": 1,\n"
            "  \"active_id\": \"chat-1\",\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"id\": \"chat-1\",\n"
            "      \"title\": \"New chat\",\n"
            "      \"created_at\": 4,\n"
            "      \"updated_at\": 5,\n"
            "      \"messages\": [\n"
            "        {\n"
            "          \"role\": \"user\",\n"
            "          \"text\": \"hi\"\n"
            "        }\n"
            "      ]\n"
            "    }\n"
            "  ]\n"
            "}");
  // Unlike the optional message fields, an unset active_id is written, as null. An empty list
  // stays on one line.
  EXPECT_EQ(write_store(ChatStore{}), "{\n  \"version\": 1,\n  \"active_id\": null,\n  \"sessions\": []\n}");
}

// The writer agrees byte for byte with a general JSON library, escapes included, and the reader
// reads back what either writes.
TEST(ChatStoreWriter, MatchesLibraryOutputAndRoundTrips) {
  // The strings bring together quotes, a backslash, control bytes with and without a short escape,
  // DEL and a non-ASCII letter, each a place where two JSON writers could differ.
  StoredCommandResult full{true, "out \"q\" \\ \x01\x1f\x7f", "err\n\t\r\b\f", 0, "/home/ü",
                           "completed", "done", 99};
  // Every optional field is unset here; in `full` every one is set.
  StoredCommandResult bare{false, "", "", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt};
  ChatStore st;
  st.version = 3;
  st.sessions.push_back(session("a", 1));
  st.sessions.push_back(session("b", 2, {msg("user", "héllo \U0001F999 </script>")}));
  st.sessions.back().messages.push_back(msg("assistant", "x"));
  st.sessions.back().messages.back().command_executed = "ls -la";
  st.sessions.back().messages.back().command_result = full;
  st.sessions.back().messages.push_back(msg("user", "y"));
  st.sessions.back().messages.back().command_result = bare;

  // ordered_json keeps keys in the order they are added. The plain json type sorts them, and its
  // output could not match the writer's field order.
  nlohmann::ordered_json lib = {{"version", 3}, {"active_id", nullptr}};
  lib["sessions"] = nlohmann::ordered_json::array();
  for (const auto& s : st.sessions) {
    nlohmann::ordered_json js = {{"id", s.id}, {"title", s.title}, {"created_at", s.created_at},
                                 {"updated_at", s.updated_at}};
    // Made an array explicitly, because session "a" has no messages and an untouched value would
    // be dumped as null instead of [].
    js["messages"] = nlohmann::ordered_json::array();
    for (const auto& m : s.messages) {
      nlohmann::ordered_json jm = {{"role", m.role}, {"text", m.text}};
      if (m.command_executed) jm["command_executed"] = *m.command_executed;
      if (m.command_result) {
        const auto& r = *m.command_result;
        // status_code is present even when unset, as null, while the four optional fields below
        // are added only if they hold a value.
        nlohmann::ordered_json jr = {{"success", r.success}, {"stdout", r.stdout_text},
                                     {"stderr", r.stderr_text}, {"status_code", nullptr}};
        if (r.status_code) jr["status_code"] = *r.status_code;
        if (r.cwd) jr["cwd"] = *r.cwd;
        if (r.state) jr["state"] = *r.state;
        if (r.message) jr["message"] = *r.message;
        if (r.duration_ms) jr["duration_ms"] = *r.duration_ms;
        jm["command_result"] = jr;
      }
      js["messages"].push_back(jm);
    }
    lib["sessions"].push_back(js);
  }
  std::string text = write_store(st);
  EXPECT_EQ(text, lib.dump(2));
  auto back = parse_store(text);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, st);
  // The reader takes the library's other forms too: compact, wider, every non-ASCII escaped.
  for (const std::string& other : {lib.dump(), lib.dump(4), lib.dump(-1, ' ', true)}) {
    // The form with non-ASCII escaped turns the emoji into a surrogate pair, which the reader has
    // to join again for the stores to be equal.
    auto read = parse_store(other);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(*read, st);
  }
}

// ---------------------------------------------------------------------------------------------
// Storage

TEST_F(ChatStoreTest, MissingFileReadsAsEmptyStoreAndStaysAbsent) {
  // Loading creates the folder but not the file, so a plain read leaves no empty store behind.
  ChatStore st = read_back();
  EXPECT_EQ(st, ChatStore{});
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(ChatStoreTest, FoldersAndFileArePrivate) {
  put_store(ChatStore{});
  // The mask drops everything but the permission and special mode bits. The chats folder and the
  // one above it must both be open to the owner alone.
  EXPECT_EQ(fs::status(dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(dir().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A mode the user chose survives a rewrite.
  fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // A save puts a new file in place of the old one, so the group's read permission survives only
  // if the save carries the mode over.
  put_store(ChatStore{});
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// Every command fails on a damaged file with the same payload and leaves the bytes alone.
TEST_F(ChatStoreTest, DamagedFileFailsEveryCommandAndIsNeverOverwritten) {
  // `message` must match exactly, `detail` need only occur somewhere in the reported detail.
  struct Damage {
    std::string bytes;
    const char* message;
    const char* detail;
  };
  // The last entry holds the byte 0xff, which occurs nowhere in valid UTF-8. It is reported as a
  // failure to read, while text that is valid UTF-8 but does not parse is reported as corrupted.
  const Damage damages[] = {
      {"", "Chat store file is corrupted.", "unexpected end of input"},
      {R"({"version":1,"sessions":[{"id":"a"}]})", "Chat store file is corrupted.",
       "missing field `title`"},
      {"{\"version\":1,\"active_id\":\"\xff\",\"sessions\":[]}", "Could not read chat store.",
       "valid UTF-8"},
  };
  for (const auto& d : damages) {
    spit(file(), d.bytes);
    std::vector<std::expected<void, WrenlyError>> results;
    // The commands return different value types. This reduces each reply to success or its error,
    // so that one loop can check them all.
    auto keep = [&](auto r) {
      results.push_back(r ? std::expected<void, WrenlyError>{}
                          : std::expected<void, WrenlyError>(std::unexpected(r.error())));
    };
    keep(get_chat_store(app, clock.fn()));
    // The file is read before the id is looked up, so the error has the code "fs" and is not the
    // one for an unknown session.
    keep(load_chat_session(app, "a"));
    keep(save_chat_session(app, "a", {msg("user", "x")}, clock.fn()));
    keep(create_chat_session(app, clock.fn()));
    keep(delete_chat_session(app, "a", clock.fn()));
    keep(set_active_chat_session(app, "a"));
    for (const auto& r : results) {
      ASSERT_FALSE(r.has_value());
      json p = payload_of(r.error());
      EXPECT_EQ(p["code"], "fs");
      EXPECT_EQ(p["message"], d.message);
      EXPECT_THAT(p["detail"].get<std::string>(), HasSubstr(d.detail));
      EXPECT_EQ(p["retryable"], false);
    }
    // Compared after all six commands, so that a write by one of them would show.
    EXPECT_EQ(slurp(file()), d.bytes);
  }
}

TEST_F(ChatStoreTest, StorageFaultsGiveTheirMessages) {
  // The data folder cannot be resolved.
  testing::FakeApp lost;
  lost.set_data_dir({});
  auto r = get_chat_store(lost, clock.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not resolve app data directory.");
  EXPECT_EQ(r.error().detail, "no data directory");

  // A file where the chats folder belongs.
  spit(dir(), "x");
  r = get_chat_store(app, clock.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not create chat storage directory.");
  // Clears the way, so that the next part can create the folder under the same name.
  fs::remove(dir());

  // A folder where store.json belongs: reading fails, and so does a direct save; nothing is lost.
  fs::create_directories(file() / "inner");
  // An unreadable store.json must not pass for a missing one, which would be answered with a new
  // store.
  r = get_chat_store(app, clock.fn());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not read chat store.");
  // Called directly because a command would already fail while reading and would not get as far as
  // the save.
  auto saved = save_store(dir(), ChatStore{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Could not save chat store.");
  EXPECT_EQ(payload_of(saved.error())["code"], "fs");
  EXPECT_TRUE(fs::is_directory(file() / "inner"));
}

// ---------------------------------------------------------------------------------------------
// Session rules

TEST(ChatSessionRules, TitleFromFirstUsableUserMessage) {
  // Exactly the title limit: 48 characters stay whole, and a 49th brings the cut and the ellipsis.
  const std::string s48(48, 'a');
  // Each of these characters takes four bytes, 192 in all, and the title must still be uncut: the
  // limit counts characters, not bytes.
  const std::string llamas48 = [] {
    std::string s;
    for (int i = 0; i < 48; ++i) s += "\U0001F999";
    return s;
  }();
  struct Case {
    std::vector<StoredChatMessage> messages;
    std::string title;
  };
  // Whitespace is trimmed from the whole text first, Unicode spaces included, and the first line
  // is taken after that. So "\n\n  first line  \nsecond" gives "first line  " with its trailing
  // spaces, which lie inside the trimmed text. Blank messages are passed over, and the role must
  // be exactly "user": "User" does not count.
  const Case cases[] = {
      {{}, "New chat"},
      {{msg("user", s48)}, s48},
      {{msg("user", s48 + "b")}, s48 + "\u2026"},
      {{msg("user", llamas48)}, llamas48},
      {{msg("user", llamas48 + "x")}, llamas48 + "\u2026"},
      {{msg("user", "   \n\t "), msg("user", "second")}, "second"},
      {{msg("user", "   ")}, "New chat"},
      {{msg("user", "\n\n  first line  \nsecond")}, "first line  "},
      {{msg("user", "line\r\nnext")}, "line"},
      {{msg("assistant", "from the assistant"), msg("system", "sys"), msg("User", "case")},
       "New chat"},
      {{msg("assistant", "a"), msg("user", "\u00a0\u3000wide space\u2003")}, "wide space"},
  };
  for (const auto& c : cases) EXPECT_EQ(title_for(c.messages), c.title);
}

TEST(ChatSessionRules, PreviewFromLastUserOrAssistantMessage) {
  // The preview's limit is 60 characters, against 48 for a title.
  const std::string s60(60, 'p');
  struct Case {
    std::vector<StoredChatMessage> messages;
    std::string preview;
  };
  // The search runs from the end. Roles other than user and assistant are passed over, and so are
  // blank messages: the blank assistant reply leaves "kept" from the message before it. Like a
  // title, a preview is one line, without the carriage return.
  const Case cases[] = {
      {{}, ""},
      {{msg("user", "question"), msg("assistant", "answer\r\nmore")}, "answer"},
      {{msg("assistant", "answer"), msg("user", "follow-up"), msg("tool", "t")}, "follow-up"},
      {{msg("user", "kept"), msg("assistant", "  \n ")}, "kept"},
      {{msg("user", s60)}, s60},
      {{msg("user", s60 + "q")}, s60 + "\u2026"},
      {{msg("system", "only system")}, ""},
  };
  for (const auto& c : cases) {
    ChatSession s = session("x", 1, c.messages);
    EXPECT_EQ(to_summary(s).preview, c.preview);
  }
}

TEST(ChatSessionRules, WelcomeMessageAndIds) {
  auto w = default_welcome_messages();
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].role, "assistant");
  // A size in bytes: the text has 129 characters, and the dash takes two extra bytes and the emoji
  // three, which makes 134.
  EXPECT_EQ(w[0].text.size(), 134u);
  EXPECT_EQ(w[0].text, kWelcome);
  EXPECT_FALSE(w[0].command_executed || w[0].command_result);

  ChatStore st;
  EXPECT_EQ(new_session_id(st, 42), "chat-42");
  // With 42 itself, -2 and -4 taken, the answer is -3: the lowest free suffix from 2 upwards, not
  // one past the highest.
  st.sessions = {session("chat-42", 1), session("chat-42-2", 1), session("chat-42-4", 1)};
  EXPECT_EQ(new_session_id(st, 42), "chat-42-3");
  EXPECT_EQ(new_session_id(st, 43), "chat-43");
}

// ---------------------------------------------------------------------------------------------
// Commands

TEST_F(ChatStoreTest, FirstListingCreatesTheWelcomeSession) {
  int readings = 0;
  // Returns 100, 101 and so on, one more at each call, which makes the order of the readings
  // visible: the id is built from the first, the times come from the second.
  Clock ticking = [&] { return std::uint64_t(100 + readings++); };
  auto state = get_chat_store(app, ticking);
  ASSERT_TRUE(state) << state.error().message;
  ASSERT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->active_id, "chat-100");
  const auto& sum = state->sessions[0];
  EXPECT_EQ(sum.id, "chat-100");
  EXPECT_EQ(sum.title, "New chat");
  EXPECT_EQ(sum.updated_at, 101u);  // the second reading
  // The comma after "clipboard" is the 60th character of the welcome text, so the preview is cut
  // right behind it.
  EXPECT_EQ(sum.preview,
            "Hey \u2014 I'm Wrenly \U0001F999 I watch your active window and clipboard,\u2026");
  ChatStore st = read_back();
  ASSERT_EQ(st.sessions.size(), 1u);
  EXPECT_EQ(st.sessions[0].created_at, 101u);
  EXPECT_EQ(st.sessions[0].messages, default_welcome_messages());
}

TEST_F(ChatStoreTest, ListingRewritesRepairsAndSorts) {
  // Array form on disk, a null active id, equal update times.
  spit(file(), R"([7,null,[["b","B",1,5,[]],["a","A",1,9,[]],["c","C",1,5,[]]]])");
  // The update times are 5 for b, 9 for a and 5 for c, so the order of the reply differs from the
  // order in the file, where b stays first.
  auto state = get_chat_store(app, clock.fn());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->active_id, "b");  // the first in store order
  std::vector<std::string> order;
  for (const auto& s : state->sessions) order.push_back(s.id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));  // newest first, ties in store order
  // The version read from the file, 7, is written back as it was. The array form has become the
  // object form, with the repaired active id in it.
  EXPECT_THAT(slurp(file()), StartsWith("{\n  \"version\": 7,\n  \"active_id\": \"b\","));

  // An active id that names no session is repaired the same way.
  ChatStore st = read_back();
  st.active_id = "gone";
  put_store(st);
  state = get_chat_store(app, clock.fn());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->active_id, "b");
  // The repair has to reach the file as well, not just the reply.
  EXPECT_EQ(read_back().active_id, "b");

  // An extra key in a message is dropped by the next save.
  spit(file(), R"({"version":1,"active_id":"a","sessions":[["a","A",1,2,[{"role":"user","text":"x","extra":true}]]]})");
  // A listing is enough to cause the write, because this text is not in the writer's form.
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_THAT(slurp(file()), Not(HasSubstr("extra")));
}

TEST_F(ChatStoreTest, CreateSaveLoadSwitchFlow) {
  // Creates the first session, with the id chat-1700000000, which the rest of the test relies on.
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  auto second = create_chat_session(app, clock.fn());
  ASSERT_TRUE(second);
  // Same second as the first: the id takes a suffix.
  EXPECT_EQ(second->id, "chat-1700000000-2");
  EXPECT_EQ(second->title, "New chat");
  EXPECT_EQ(read_back().active_id, second->id);

  // Moves time on, so that the update time after the save can be told from the creation time.
  clock.now += 60;
  std::vector<StoredChatMessage> messages = {msg("user", "List my files\nplease"),
                                             msg("assistant", "Here they are.")};
  messages[1].command_executed = "ls";
  messages[1].command_result = StoredCommandResult{true, "a\nb\n", "", 0, "/home", "completed",
                                                   std::nullopt, 7};
  // Creating the second session made it active. Switching back to the first is what makes the
  // save's own switch visible below.
  ASSERT_TRUE(set_active_chat_session(app, "chat-1700000000"));
  auto summary = save_chat_session(app, second->id, messages, clock.fn());
  ASSERT_TRUE(summary);
  // The title is the first line of the first user message, while the preview comes from the last
  // message.
  EXPECT_EQ(summary->title, "List my files");
  EXPECT_EQ(summary->preview, "Here they are.");
  EXPECT_EQ(summary->updated_at, 1700000060u);
  EXPECT_EQ(read_back().active_id, second->id);  // saving makes it active

  auto loaded = load_chat_session(app, second->id);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->messages, messages);
  // A save changes the update time only; the creation time stays at the earlier second.
  EXPECT_EQ(loaded->created_at, 1700000000u);
  EXPECT_EQ(loaded->updated_at, 1700000060u);

  // Saving an empty list turns the title back and empties the preview.
  summary = save_chat_session(app, second->id, {}, clock.fn());
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->title, "New chat");
  EXPECT_EQ(summary->preview, "");

  // Loading does not touch the file or the active id.
  ASSERT_TRUE(set_active_chat_session(app, "chat-1700000000"));
  std::string before = slurp(file());
  ASSERT_TRUE(load_chat_session(app, second->id));
  EXPECT_EQ(slurp(file()), before);
}

TEST_F(ChatStoreTest, UnknownIdsFailAndWriteNothing) {
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  std::string before = slurp(file());
  std::vector<WrenlyError> errors;
  errors.push_back(load_chat_session(app, "nope").error());
  errors.push_back(save_chat_session(app, "nope", {msg("user", "x")}, clock.fn()).error());
  errors.push_back(delete_chat_session(app, "nope", clock.fn()).error());
  errors.push_back(set_active_chat_session(app, "nope").error());
  // Compares the whole text, so the key order counts and there is no detail key. Unlike the
  // storage errors, this one is marked as retryable.
  for (const auto& e : errors)
    EXPECT_EQ(error::into_invoke_err(e),
              R"({"code":"internal","message":"Chat session not found: nope","retryable":true})");
  EXPECT_EQ(slurp(file()), before);
}

TEST_F(ChatStoreTest, DeletePicksTheNextActiveSession) {
  struct Case {
    const char* active;
    const char* removed;
    const char* reply;  // the session active afterwards
    std::vector<std::string> left;
  };
  // A has the newest update time, 30, yet removing the active C gives B. The choice goes by
  // position in the store, not by time.
  const Case cases[] = {
      {"B", "B", "C", {"A", "C"}},  // the last in store order, not a neighbour
      {"C", "C", "B", {"A", "B"}},
      {"A", "A", "C", {"B", "C"}},
      {"A", "B", "A", {"A", "C"}},  // a non-active one leaves the active id alone
  };
  for (const auto& c : cases) {
    ChatStore st;
    st.active_id = c.active;
    st.sessions = {session("A", 30), session("B", 10), session("C", 20)};
    put_store(st);
    auto reply = delete_chat_session(app, c.removed, clock.fn());
    ASSERT_TRUE(reply) << c.removed;
    // The reply is the session that is active afterwards, even when the delete did not change it,
    // as in the last case.
    EXPECT_EQ(reply->id, c.reply);
    ChatStore after = read_back();
    EXPECT_EQ(after.active_id, c.reply);
    std::vector<std::string> left;
    for (const auto& s : after.sessions) left.push_back(s.id);
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(ChatStoreTest, DeleteEdgeCases) {
  // The only session: a fresh default session replaces it.
  ChatStore st;
  st.active_id = "only";
  st.sessions = {session("only", 1, {msg("user", "x")})};
  put_store(st);
  // The store may not end up without a session, so the reply is a new one, with its id taken from
  // the clock and the welcome message in it.
  auto reply = delete_chat_session(app, "only", clock.fn());
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, "chat-1700000000");
  EXPECT_EQ(reply->messages, default_welcome_messages());
  ChatStore after = read_back();
  ASSERT_EQ(after.sessions.size(), 1u);
  EXPECT_EQ(after.active_id, "chat-1700000000");

  // No active id (or one naming no session) while others remain: refused, nothing written.
  for (std::optional<std::string> active : {std::optional<std::string>{}, std::optional<std::string>{"gone"}}) {
    st.active_id = active;
    st.sessions = {session("A", 1), session("B", 2)};
    put_store(st);
    std::string before = slurp(file());
    // "A" does exist, so the refusal comes from the active id and not from looking up the session
    // to delete.
    auto r = delete_chat_session(app, "A", clock.fn());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "No active chat session.");
    EXPECT_EQ(payload_of(r.error())["code"], "internal");
    EXPECT_EQ(slurp(file()), before);
    // The refused delete left nothing behind in memory either.
    EXPECT_TRUE(load_chat_session(app, "A"));
  }
}

// A sequence of commands on a store of several chats: after each one the file holds exactly
// the expected store, every untouched chat included.
TEST_F(ChatStoreTest, EveryRewriteHoldsTheWholeStore) {
  // The expected store, kept by hand: after each command the test makes the change here that the
  // command should have made in the file.
  ChatStore model;
  model.active_id = "A";
  model.sessions = {session("A", 1, {msg("user", "a \"quoted\"\n")}), session("B", 2),
                    session("C", 3, {msg("assistant", "c")})};
  put_store(model);
  // Compares the parsed store and the exact bytes, so the file must also be in the writer's form
  // after every step.
  auto check = [&](const char* step) {
    EXPECT_EQ(read_back(), model) << step;
    EXPECT_EQ(slurp(file()), write_store(model)) << step;
  };

  // The store is already in the writer's form with a valid active id, so the listing must change
  // nothing.
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  check("list");
  clock.now = 50;
  std::vector<StoredChatMessage> b_messages = {msg("user", "hello B"), msg("assistant", "hi")};
  ASSERT_TRUE(save_chat_session(app, "B", b_messages, clock.fn()));
  // A save replaces the messages, title and update time and makes the session active. B's creation
  // time stays at 2.
  model.sessions[1].messages = b_messages;
  model.sessions[1].title = "hello B";
  model.sessions[1].updated_at = 50;
  model.active_id = "B";
  check("save B");
  ASSERT_TRUE(delete_chat_session(app, "A", clock.fn()));
  // A was not active, since the save has just switched to B, so active_id stays. The erase moves C
  // from index 2 to index 1.
  model.sessions.erase(model.sessions.begin());
  check("delete A");
  clock.now = 60;
  ASSERT_TRUE(save_chat_session(app, "C", {msg("user", "now C")}, clock.fn()));
  model.sessions[1].messages = {msg("user", "now C")};
  model.sessions[1].title = "now C";
  model.sessions[1].updated_at = 60;
  model.active_id = "C";
  check("save C");
  auto created = create_chat_session(app, clock.fn());
  ASSERT_TRUE(created);
  // The new session goes to the end of the list, which gives it index 2 in the steps below.
  model.sessions.push_back(*created);
  model.active_id = created->id;
  check("create");
  ASSERT_TRUE(set_active_chat_session(app, "B"));
  model.active_id = "B";
  check("switch");
  ASSERT_TRUE(save_chat_session(app, created->id, {msg("user", "fresh")}, clock.fn()));
  // updated_at needs no change in the model: the clock still reads 60, the same second in which
  // the session was created.
  model.sessions[2].messages = {msg("user", "fresh")};
  model.sessions[2].title = "fresh";
  model.active_id = created->id;
  check("save new");
  ASSERT_TRUE(delete_chat_session(app, created->id, clock.fn()));
  model.sessions.pop_back();
  // B and C are left, and the last in store order takes over.
  model.active_id = "C";
  check("delete active");
}

// Commands keep what they last wrote, but every one reads the file again: a change made by
// another program is always seen, even one of the same length.
TEST_F(ChatStoreTest, ChangesFromOutsideAreSeen) {
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  std::string text = slurp(file());
  auto at = text.find("New chat");
  ASSERT_NE(at, std::string::npos);
  // Both titles have eight characters, so the file keeps its length and a comparison of sizes
  // could not notice the change.
  text.replace(at, 8, "Old chat");
  spit(file(), text);
  auto loaded = load_chat_session(app, "chat-1700000000");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->title, "Old chat");

  // The text ends in the closing brace without a newline, so dropping one byte leaves the outer
  // object unfinished.
  spit(file(), text.substr(0, text.size() - 1));
  auto r = load_chat_session(app, "chat-1700000000");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Chat store file is corrupted.");

  // With the file gone, a listing must start a new store and not bring back what was read or
  // written earlier.
  fs::remove(file());
  auto state = get_chat_store(app, clock.fn());
  ASSERT_TRUE(state);
  EXPECT_EQ(state->sessions.size(), 1u);
  EXPECT_EQ(state->sessions[0].title, "New chat");
}

// A listing writes only when the file would change: a store already in the writer's form is
// left alone whether this process wrote it or not, while another form or a repair is written.
TEST_F(ChatStoreTest, ListingWritesOnlyWhatDiffers) {
  // The new file is written beside the old one before it takes its place. Both exist for a moment,
  // so they cannot share an inode number, and an unchanged number means that nothing was written.
  auto inode = [&] {
    struct stat st{};
    EXPECT_EQ(::stat(file().c_str(), &st), 0);
    return st.st_ino;  // every write puts a new file in place
  };
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  const ChatStore st = read_back();
  const auto created = inode();
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_EQ(inode(), created);

  // The same store in compact form: written once in the writer's form, then left alone.
  spit(file(), json::parse(slurp(file())).dump());
  // The text put there by the json type differs in key order as well as in spacing, because that
  // type sorts its keys.
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_EQ(slurp(file()), write_store(st));
  const auto rewritten = inode();
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_EQ(inode(), rewritten);

  // Read afresh (the memo busy with another store), the writer's form is still left alone.
  testing::FakeApp other;
  ASSERT_TRUE(get_chat_store(other, clock.fn()));
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_EQ(inode(), rewritten);

  // A null active id is filled in and written.
  ChatStore unset = st;
  unset.active_id.reset();
  // Already in the writer's form, so the missing active id is the one reason for a write.
  spit(file(), write_store(unset));
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  EXPECT_EQ(slurp(file()), write_store(st));
}

// Commands trust the file's identity, size and time only once its content is settled; any
// change from outside is seen, whether written in place or put in place with an old time.
TEST_F(ChatStoreTest, OutsideChangesAreSeenWhateverTheirForm) {
  ASSERT_TRUE(get_chat_store(app, clock.fn()));
  std::string text = slurp(file());
  const auto at = text.find("New chat");
  ASSERT_NE(at, std::string::npos);
  // Works on a copy of the first text at a fixed offset. Titles passed in must have eight
  // characters, like "New chat", to keep the file size the same.
  auto titled = [&](const char* title) {
    std::string t = text;
    t.replace(at, 8, title);
    return t;
  };
  // A failed load returns its message in place of the title, so that a mismatch shows the cause.
  auto title_now = [&] {
    auto loaded = load_chat_session(app, "chat-1700000000");
    return loaded ? loaded->title : "failed: " + loaded.error().message;
  };

  // In place, the same size, once the clock has moved past the last write.
  EXPECT_EQ(title_now(), "New chat");
  // File times advance in steps of some milliseconds. The wait puts the next write in a later
  // step, so its modification time differs although the size does not.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  spit(file(), titled("Mid chat"));
  EXPECT_EQ(title_now(), "Mid chat");

  // Put in place by rename, the same size and the old modification time.
  struct stat before{};
  ASSERT_EQ(::stat(file().c_str(), &before), 0);
  const fs::path other = dir() / "other.json";
  spit(other, titled("Old chat"));
  // utimensat expects the access time first and the modification time second.
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  // A rename keeps the modification time just set, so size and time now equal those of the
  // replaced file. What differs is the inode and its change time, and the commands have to notice
  // that.
  fs::rename(other, file());
  EXPECT_EQ(title_now(), "Old chat");
}

// ---------------------------------------------------------------------------------------------
// Through the command table, as the page calls them

class ChatCommandsTest : public ChatStoreTest {
protected:
  // The table member is built before this body runs, so the commands can be registered here.
  ChatCommandsTest() { register_commands(table); }

  // {ok, value}: the result, or the rejection text.
  std::pair<bool, json> call(const std::string& name, json args) {
    const host::CommandSpec* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    // The function returns a value, so ASSERT cannot be used; this return keeps a missing command
    // from being dereferenced below.
    if (!spec) return {false, nullptr};
    EXPECT_EQ(spec->lane, host::Lane::Command);
    std::pair<bool, json> out{false, nullptr};
    // Holds a reference to the local `out`, so run_now has to answer before it returns. `out`
    // starts as a refusal, and a command that gave no answer would read as a failed one.
    host::Responder responder([&](bool ok, json v) { out = {ok, std::move(v)}; });
    host::Dispatcher::run_now(*spec, app, support::args::Payload{std::move(args), false}, responder);
    return out;
  }

  host::CommandTable table;
};

TEST_F(ChatCommandsTest, RoundTripWithCamelCaseArguments) {
  EXPECT_EQ(table.size(), 6u);
  auto [ok, state] = call("get_chat_store", json::object());
  ASSERT_TRUE(ok) << state;
  std::string id = state["active_id"];
  EXPECT_EQ(state["sessions"][0]["preview"],
            "Hey \u2014 I'm Wrenly \U0001F999 I watch your active window and clipboard,\u2026");

  // One message as an object and one as an array, whose result is also an array and stops after
  // the fifth element, cwd.
  json messages = json::array({{{"role", "user"}, {"text", "hello"}},
                               json::array({"assistant", "done", "pwd",
                                            json::array({true, "/x\n", "", 0, "/x"})})});
  auto [saved, summary] = call("save_chat_session", {{"id", id}, {"messages", messages}});
  ASSERT_TRUE(saved) << summary;
  // The commands in the table do not use the test's clock, so the update time is not known
  // beforehand and is taken from the reply itself.
  EXPECT_EQ(summary, json({{"id", id}, {"title", "hello"}, {"updated_at", summary["updated_at"]},
                           {"preview", "done"}}));

  auto [loaded, chat] = call("load_chat_session", {{"id", id}});
  ASSERT_TRUE(loaded);
  // What was sent as arrays comes back as objects. The status code 0 is present because it is set;
  // the state, message and duration were not sent and are absent.
  EXPECT_EQ(chat["messages"][1],
            json({{"role", "assistant"}, {"text", "done"}, {"command_executed", "pwd"},
                  {"command_result",
                   {{"success", true}, {"stdout", "/x\n"}, {"stderr", ""}, {"status_code", 0},
                    {"cwd", "/x"}}}}));
  EXPECT_FALSE(chat["messages"][0].contains("command_executed"));

  auto [created, fresh] = call("create_chat_session", json::object());
  ASSERT_TRUE(created);
  // The session just created is the active one, so this switch comes first; the delete below then
  // removes a session that is not active and replies with this one.
  auto [set, nothing] = call("set_active_chat_session", {{"id", id}});
  ASSERT_TRUE(set);
  EXPECT_TRUE(nothing.is_null());
  auto [deleted, active] = call("delete_chat_session", {{"id", fresh["id"]}});
  ASSERT_TRUE(deleted);
  EXPECT_EQ(active["id"], id);

  auto [missing, text] = call("load_chat_session", {{"id", "x"}});
  ASSERT_FALSE(missing);
  // A rejection reaches the page as a JSON string that itself holds JSON text, so it is compared
  // as text.
  EXPECT_EQ(text, R"({"code":"internal","message":"Chat session not found: x","retryable":true})");
}

TEST_F(ChatCommandsTest, MessageArgumentDecoderTexts) {
  const std::string frame = "invalid args `messages` for command `save_chat_session`: ";
  struct Case {
    json messages;
    std::string reason;
  };
  // The reasons are compared in full and carry no line or column, unlike those of parse_store: the
  // arguments arrive as JSON values already parsed.
  const Case cases[] = {
      {json::array({{{"role", "user"}}}), "missing field `text`"},
      {json::array({1}), "invalid type: integer `1`, expected struct StoredChatMessage"},
      {json::array({{{"role", "user"}, {"text", 2.5}}}),
       "invalid type: floating point `2.5`, expected a string"},
      {json::array({json::array({"user"})}),
       "invalid length 1, expected struct StoredChatMessage with 2 to 4 elements"},
      {json::array({{{"role", "user"}, {"text", "x"}, {"command_result", {{"success", true}}}}}),
       "missing field `stdout`"},
      {json::array({{{"role", "user"},
                     {"text", "x"},
                     {"command_result",
                      {{"success", true}, {"stdout", ""}, {"stderr", ""}, {"duration_ms", -1}}}}}),
       "invalid value: integer `-1`, expected u64"},
      {json::object(), "invalid type: map, expected a sequence"},
  };
  // Makes the first store, so that there is a file to compare after the refused calls.
  ASSERT_TRUE(call("get_chat_store", json::object()).first);
  std::string before = slurp(file());
  for (const auto& c : cases) {
    // No session is named "any". Getting the decoder's text and not "Chat session not found" shows
    // that the arguments are decoded before the command runs.
    auto [ok, text] = call("save_chat_session", {{"id", "any"}, {"messages", c.messages}});
    ASSERT_FALSE(ok);
    EXPECT_EQ(text, frame + c.reason);
  }
  EXPECT_EQ(slurp(file()), before);

  auto [ok, text] = call("load_chat_session", json::object());
  EXPECT_EQ(text, "invalid args `id` for command `load_chat_session`: command load_chat_session "
                  "missing required key id");
}

// ---------------------------------------------------------------------------------------------
// Crash safety: a writer killed at random moments leaves the old or the new store.

ChatStore big_store(int sessions, int messages, const std::string& tag) {
  // The tag goes into every id and message, so a file mixed from two such stores equals neither.
  // `sessions` must be at least 1, because the first one becomes active.
  ChatStore st;
  for (int i = 0; i < sessions; ++i) {
    ChatSession s = session(fmt::format("chat-{}-{}", tag, i), static_cast<std::uint64_t>(i));
    for (int k = 0; k < messages; ++k)
      s.messages.push_back(msg(k % 2 ? "assistant" : "user",
                               fmt::format("{} message {} {}", tag, k, std::string(400, 'x'))));
    st.sessions.push_back(std::move(s));
  }
  st.active_id = st.sessions.front().id;
  return st;
}

TEST_F(ChatStoreTest, KilledWriterLeavesOldOrNewStore) {
  const ChatStore a = big_store(40, 100, "a");  // about 2 MB each
  const ChatStore b = big_store(40, 100, "b");
  put_store(a);
  // Kills land anywhere within about two saves, however slow a save is on this build.
  const auto started = std::chrono::steady_clock::now();
  // A second save of the same store, timed with the file already in place, as it is for the
  // writers below.
  ASSERT_TRUE(save_store(dir(), a));
  const auto one_save =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
  std::mt19937 rng(12345);
  // The upper bound is at least 40 ms: a save of 5 ms gives 40000 microseconds, and a save of 30
  // ms gives 60000. The seed is fixed, but the pauses still depend on the measured time.
  std::uniform_int_distribution<long> pause_us(0, std::max<long>(40000, 2 * one_save));
  int saw_a = 0, saw_b = 0;
  bool holds_a = true;
  for (int round = 0; round < 80; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The first save writes the store the file does not hold yet.
      for (unsigned n = 0;; ++n) {
        // The choice alternates with n. If the file holds a, n = 0 saves b and n = 1 saves a; if
        // it holds b, n = 0 saves a. Saving the store already there would make an early kill
        // unable to show anything.
        if (auto saved = save_store(dir(), (n % 2 == 0) == holds_a ? b : a); !saved) {
          fprintf(stderr, "child save failed: %s\n", saved.error().detail.value_or("").c_str());
          // _exit ends the child without running the exit handlers it copied from the test
          // process, and the child does not return into the test runner.
          _exit(3);
        }
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
    // This also succeeds for a child that has ended but has not been waited for, so the status has
    // to be checked below.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    // Only after this is the writer certainly gone, so the folder can be looked at without it
    // changing underneath.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own";

    // A killed writer leaves at most its one temporary file beside the store; clear it so the
    // next writer (a copy of this process, with the same temp-name sequence) starts clean.
    int others = 0;
    for (const auto& entry : fs::directory_iterator(dir())) {
      if (entry.path() == file()) continue;
      ++others;
      fs::remove(entry.path());
    }
    EXPECT_LE(others, 1);

    auto text = slurp(file());
    auto st = parse_store(text);
    ASSERT_TRUE(st.has_value()) << "round " << round << ": " << st.error();
    // Records which store the file holds now, since the next child must begin with the other one.
    if (*st == a) ++saw_a, holds_a = true;
    else if (*st == b) ++saw_b, holds_a = false;
    else FAIL() << "round " << round << ": neither store";
  }
  // Both stores must have turned up. If every kill had come before the first save took effect, the
  // rounds would have shown nothing about replacing the file.
  EXPECT_GT(saw_a, 0);
  EXPECT_GT(saw_b, 0);
}

}  // namespace
}  // namespace wrenly::chat_history
