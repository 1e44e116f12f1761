// The command table against the checked-in IPC contract: the same commands on the same lanes
// with the same argument keys, kinds and optionality, and replies shaped as its records say
// (keys in the order sent) for the handlers that run without a display or a secret store.
#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "command_call.hpp"
#include "config/permissions.hpp"
#include "core/lib.hpp"
#include "fake_app.hpp"
#include "fake_window.hpp"
#include "host/builtin_args.hpp"
#include "gates/agent_settings.hpp"
#include "scoped_env.hpp"

namespace wrenly {
namespace {

using nlohmann::ordered_json;
using Errors = std::vector<std::string>;

// Parsed once, on first use, which is when the parameterised tests are generated and so before any
// test body runs. The ordered JSON type keeps keys as the file lists them, and conform_record
// depends on that. An unreadable file leaves the text empty, and parsing that throws.
const ordered_json& contract() {
  static const ordered_json parsed = [] {
    std::ifstream in(WRENLY_CONTRACT_FILE);
    std::stringstream text;
    text << in.rdbuf();
    return ordered_json::parse(text.str());
  }();
  return parsed;
}

// Built once and shared read-only by the tests; registering needs no application, only calling a
// command does.
const host::CommandTable& table() {
  static const host::CommandTable built = [] {
    host::CommandTable t;
    lib::register_commands(t);
    return t;
  }();
  return built;
}

// The words must match the contract's spelling, since lanes are compared as text. The "?" is
// reached only by a value outside the named lanes.
std::string lane_name(host::Lane lane) {
  switch (lane) {
    case host::Lane::Command: return "command";
    case host::Lane::Run: return "run";
    case host::Lane::Async: return "async";
  }
  return "?";
}

std::string kind_name(support::args::Kind kind) {
  using K = support::args::Kind;
  switch (kind) {
    case K::Text: return "text";
    case K::Flag: return "flag";
    case K::U32: return "u32";
    case K::I32: return "i32";
    case K::U64: return "u64";
    case K::TextList: return "text_list";
    case K::RecordList: return "record_list";
    case K::Record: return "record";
  }
  return "?";
}

// One argument as the contract writes it, for comparing whole lists at once.
std::string arg_text(const std::string& key, const std::string& kind, bool optional) {
  // For example, "id", "text" and true give "id: text (optional)".
  return key + ": " + kind + (optional ? " (optional)" : "");
}

// Names come in file order, so a caller that needs them sorted must sort them itself.
std::vector<std::string> contract_names() {
  std::vector<std::string> out;
  for (const auto& [name, spec] : contract()["commands"].items()) out.push_back(name);
  return out;
}

TEST(Contract, ListsExactlyTheRegisteredCommands) {
  auto registered = table().names();
  auto described = contract_names();
  std::sort(described.begin(), described.end());
  std::vector<std::string> missing, extra;
  // set_difference needs both ranges sorted. The contract's names were sorted above, while the
  // table's are used as they come, so names() has to return them in order. With a, b registered
  // and b, c described, missing is a and extra is c.
  std::set_difference(registered.begin(), registered.end(), described.begin(), described.end(),
                      std::back_inserter(missing));
  std::set_difference(described.begin(), described.end(), registered.begin(), registered.end(),
                      std::back_inserter(extra));
  EXPECT_EQ(missing, std::vector<std::string>{}) << "registered but not in the contract";
  EXPECT_EQ(extra, std::vector<std::string>{}) << "in the contract but not registered";
}

// The parameter is a command name, so each command passes or fails as a test of its own.
class ContractCommand : public ::testing::TestWithParam<std::string> {};

TEST_P(ContractCommand, HasTheLaneAndArgumentsOfItsTableEntry) {
  const host::CommandSpec* spec = table().find(GetParam());
  ASSERT_NE(spec, nullptr) << GetParam() << " is not registered";
  const auto& described = contract()["commands"][GetParam()];
  EXPECT_EQ(lane_name(spec->lane), described["lane"].get<std::string>());
  std::vector<std::string> actual, expected;
  // Both lists keep their order, so arguments that match but are swapped count as a difference.
  for (const auto& a : spec->args) actual.push_back(arg_text(a.key, kind_name(a.kind), a.optional));
  for (const auto& a : described["args"])
    expected.push_back(arg_text(a["key"], a["kind"], a.value("optional", false)));
  EXPECT_EQ(actual, expected);
}

// The cases come from the contract, so a command that is only registered gets none here; the
// comparison of names above reports it. The command name becomes part of the test name, where
// googletest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ContractCommand, ::testing::ValuesIn(contract_names()),
                         [](const auto& info) { return info.param; });

TEST(Contract, DescribesEachBuiltInWithTheArgumentsOfItsTable) {
  std::vector<std::string> described;
  for (const auto& [name, spec] : contract()["builtins"].items()) {
    described.push_back(name);
    const host::BuiltinSpec* builtin = host::find_builtin(name);
    // A name without a built-in is passed over here because the comparison of names at the end
    // reports it.
    if (!builtin) continue;
    std::vector<std::string> actual, expected;
    for (const auto& a : builtin->args) actual.push_back(arg_text(a.key, kind_name(a.kind), a.optional));
    for (const auto& a : spec["args"]) expected.push_back(arg_text(a["key"], a["kind"], a.value("optional", false)));
    EXPECT_EQ(actual, expected) << name;
  }
  std::sort(described.begin(), described.end());
  // Only the contract's side is sorted here, so builtin_names() must already be in order.
  EXPECT_EQ(described, host::builtin_names());
}

TEST(Contract, GrantsEveryBuiltInItDescribes) {
  const host::Acl acl = config::build_permissions();
  // Collected rather than asserted one by one, so a failure shows all the refused names together.
  std::vector<std::string> refused;
  for (const auto& [name, spec] : contract()["builtins"].items())
    if (!acl.allowed.contains(name)) refused.push_back(name);
  EXPECT_EQ(refused, std::vector<std::string>{});
}

// ---- reply shapes ----

// Whether `value` is of contract type `type`; each difference goes to `errors` with its path.
void conform(const ordered_json& value, const ordered_json& type, const std::string& path, Errors& errors);

// Walks the sent keys and the record's fields side by side. A problem with the keys adds one error
// for the whole record, while each value is checked by conform, which adds its own errors.
void conform_record(const ordered_json& value, const ordered_json& fields, const std::string& path, Errors& errors) {
  if (!value.is_object()) {
    errors.push_back(path + ": not an object: " + value.dump());
    return;
  }
  // The keys sent must be the record's fields in their order, optional ones possibly left out.
  std::vector<std::string> sent, described;
  for (const auto& [key, v] : value.items()) sent.push_back(key);
  for (const auto& [key, type] : fields.items()) described.push_back(key);
  // The first field not yet accounted for; it only moves forward, which is what enforces the
  // order. For fields a, b?, c, sending a, c passes because the skipped b? is optional. Sending c,
  // a fails: c skips the required a, and a is then no longer found.
  auto next = fields.items().begin();
  bool in_order = true;
  for (const auto& [key, v] : value.items()) {
    auto it = next;
    while (it != fields.items().end() && it.key() != key && it.key() != key + "?") ++it;
    // No field from here on has this key: it is unknown, or its field was already passed. The walk
    // stops, so the values after it are not checked.
    if (it == fields.items().end()) {
      in_order = false;
      break;
    }
    // Fields jumped over to reach the match were left out of the reply, which is allowed only for
    // names ending in "?".
    for (; next != it; ++next)
      if (!next.key().ends_with('?')) in_order = false;
    // The value is checked even when the order is already wrong, so both kinds of error show up in
    // one run.
    conform(v, it.value(), path + "." + key, errors);
    next = std::next(it);
  }
  // Fields left after the last sent key must be optional too. There is nothing to add once the
  // order is known to be broken.
  for (; in_order && next != fields.items().end(); ++next)
    if (!next.key().ends_with('?')) in_order = false;
  if (!in_order)
    errors.push_back(path + ": keys " + ::testing::PrintToString(sent) + " where the record has " +
                     ::testing::PrintToString(described));
}

// A type is either a string, naming a basic type or a record, or an object whose key says how to
// read it: list, nullable, oneOf, literal or anyOf. Errors are only appended, so an unchanged list
// means the value conforms.
void conform(const ordered_json& value, const ordered_json& type, const std::string& path, Errors& errors) {
  auto fail = [&](const std::string& what) { errors.push_back(path + ": " + value.dump() + " is not " + what); };
  if (type.is_string()) {
    const std::string name = type.get<std::string>();
    // Accepts any value, null included.
    if (name == "json") return;
    if (name == "string") {
      if (!value.is_string()) fail(name);
    } else if (name == "boolean") {
      if (!value.is_boolean()) fail(name);
    } else if (name == "integer") {
      // Goes by how the number is stored, so 1 passes and 1.0 does not.
      if (!value.is_number_integer()) fail(name);
    } else if (name == "null") {
      if (!value.is_null()) fail(name);
    } else {
      const auto& records = contract()["records"];
      // Tested first because indexing a constant JSON object with an absent key is undefined
      // behaviour.
      if (!records.contains(name)) return fail("a defined record (" + name + ")");
      const auto& record = records[name];
      // An alias stands for another type and leaves the path alone. A record adds its name, so a
      // wrong field title of record R under reply is reported at reply<R>.title.
      if (record.contains("alias"))
        conform(value, record["alias"], path, errors);
      else
        conform_record(value, record["fields"], path + "<" + name + ">", errors);
    }
  } else if (type.contains("list")) {
    if (!value.is_array()) return fail("a list");
    // An empty list conforms whatever its element type, so tests need data in the lists they want
    // checked.
    for (std::size_t i = 0; i < value.size(); ++i)
      conform(value[i], type["list"], path + "[" + std::to_string(i) + "]", errors);
  } else if (type.contains("nullable")) {
    if (!value.is_null()) conform(value, type["nullable"], path, errors);
  } else if (type.contains("oneOf")) {
    const auto& texts = type["oneOf"];
    // The value must be a string as well as listed.
    if (!value.is_string() || std::find(texts.begin(), texts.end(), value) == texts.end()) fail(type.dump());
  } else if (type.contains("literal")) {
    if (value != type["literal"]) fail(type.dump());
  } else if (type.contains("anyOf")) {
    // Each option collects errors in its own list, so misses on the way to a match leave no trace.
    // If none fits, one error covers the whole value rather than the complaints of each option.
    for (const auto& option : type["anyOf"]) {
      Errors trial;
      conform(value, option, path, trial);
      if (trial.empty()) return;
    }
    fail(type.dump());
  } else {
    // Reached when the type has none of the known keys, so a misspelt contract entry fails instead
    // of accepting everything.
    fail("of a known contract type " + type.dump());
  }
}

// Handlers that run here for real, on a fake application with its own folders.
class ContractReplies : public ::testing::Test {
protected:
  // A failed assertion here keeps the test body from running, so the tests can count on the
  // states, the workspace and its one file being in place.
  void SetUp() override {
    ASSERT_TRUE(lib::register_states(app.states(), agent_settings::default_settings()));
    ::setenv("HOME", app.root().c_str(), 1);
    workspace = app.root() / "workspace";
    std::filesystem::create_directories(workspace);
    {
      // The unnamed stream closes at the end of this statement, so the text is on disk before a
      // command reads it.
      std::ofstream(workspace / "notes.md") << "# Notes\nremember the milk\n";
    }
    ASSERT_TRUE(call("set_workspace_root", {{"path", workspace.string()}}).ok);
  }

  testing::CallOutcome call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    return testing::call_command(table(), app, name, std::move(args));
  }

  // Runs the command and checks its reply against the contract; the reply for further steps.
  ordered_json expect_conforming(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto outcome = call(name, std::move(args));
    EXPECT_TRUE(outcome.ok) << name << " rejected: " << outcome.rejection();
    // A rejected call yields null, so callers check for an object or an array before they index
    // the reply.
    if (!outcome.ok) return nullptr;
    Errors errors;
    // The command name finds the reply type and also starts the path shown in errors.
    conform(outcome.value, contract()["commands"][name]["reply"], name, errors);
    EXPECT_EQ(errors, Errors{}) << outcome.dump();
    return outcome.value;
  }

  // Every event sent so far is one the contract lists, with a payload of its type.
  void expect_contract_events() {
    const auto& events = contract()["events"];
    for (const auto& [name, payload] : app.sent_events()) {
      // Recorded without stopping, so one run reports all unlisted events. It also guards the
      // lookup below, which needs the key to exist.
      if (!events.contains(name)) {
        ADD_FAILURE() << "event " << name << " is not in the contract";
        continue;
      }
      Errors errors;
      conform(payload, events[name], name, errors);
      EXPECT_EQ(errors, Errors{}) << payload.dump();
    }
  }

  // Declared before the application, so it exists before SetUp changes HOME and is destroyed after
  // the application.
  testing::ScopedEnv env{{"HOME"}};
  testing::FakeApp app;
  std::filesystem::path workspace;
};

TEST_F(ContractReplies, SettingsPlatformAndChecks) {
  // These commands are called without arguments, so one loop serves them all.
  for (const char* name : {"get_agent_settings", "get_env_llm_config", "get_platform_info", "get_window_mode",
                           "shell_session_status", "embedded_llm_status", "check_accessibility_permissions",
                           "request_accessibility_permissions", "shell_session_interrupt", "shell_session_reset",
                           "mark_window_user_resized"})
    expect_conforming(name);
  expect_conforming("set_trust_mode", {{"mode", "yolo"}});
  expect_conforming("set_agent_experimental_flags", {{"useGgufForLocalChat", false}, {"sandboxShellInYolo", true}});
  expect_conforming("set_command_planner",
                    {{"enabled", true}, {"model", "llama3.2:1b"}, {"useChatLocalModel", false}, {"ggufPath", ""}});
  for (const char* command : {"sudo apt-get update", "ls -la"}) {
    expect_conforming("check_command_safety", {{"command", command}});
    expect_conforming("validate_shell_command", {{"command", command}});
  }
  expect_conforming("fit_window_to_content", {{"contentWidth", 600}, {"contentHeight", 800}});
  expect_conforming("append_error_log", {{"code", "internal"}, {"message", "disk full"}});
  expect_conforming("append_agent_audit", {{"kind", "shell_run"}, {"detail", "ls"}});
}

TEST_F(ContractReplies, ChatStoreRecords) {
  auto created = expect_conforming("create_chat_session");
  // Without an object there is no id, and the later steps all need it.
  ASSERT_TRUE(created.is_object());
  const std::string id = created["id"];
  // The three messages differ in their optional parts: no command result, a full one, and one with
  // only success, stdout and stderr. Loading the session after the save then checks these shapes
  // in a reply.
  nlohmann::json messages = nlohmann::json::array(
      {{{"role", "user"}, {"text", "list files"}},
       {{"role", "assistant"},
        {"text", "Done."},
        {"command_executed", "ls"},
        {"command_result",
         {{"success", true}, {"stdout", "a\n"}, {"stderr", ""}, {"status_code", 0}, {"cwd", "/tmp"},
          {"state", "completed"}, {"message", "ok"}, {"duration_ms", 12}}}},
       {{"role", "assistant"},
        {"text", "Elevated."},
        {"command_result", {{"success", true}, {"stdout", ""}, {"stderr", ""}}}}});
  expect_conforming("save_chat_session", {{"id", id}, {"messages", messages}});
  expect_conforming("load_chat_session", {{"id", id}});
  expect_conforming("set_active_chat_session", {{"id", id}});
  expect_conforming("get_chat_store");
  // Last, because the steps above need the session to exist.
  expect_conforming("delete_chat_session", {{"id", id}});
}

TEST_F(ContractReplies, FilesKnowledgeAndAttachments) {
  const std::string notes = (workspace / "notes.md").string();
  // Written first because the read below asks for this file. It also contains "milk", as notes.md
  // does, giving the search something to match.
  expect_conforming("agent_fs_write", {{"path", "draft.txt"}, {"content", "milk and honey\n"}});
  expect_conforming("agent_fs_read", {{"path", "draft.txt"}});
  expect_conforming("agent_fs_list", nlohmann::json::object());
  expect_conforming("agent_fs_search", {{"query", "milk"}});
  expect_conforming("agent_execute_tool", {{"name", "workspace_info"}, {"arguments", "{}"}});
  // The tool's arguments travel as JSON text inside a string, not as a nested object.
  expect_conforming("agent_execute_tool", {{"name", "fs_read"}, {"arguments", R"({"path":"notes.md"})"}});

  expect_conforming("get_knowledge_root");
  // Imported before the listing, so that the list has an entry to check and to take an id from.
  expect_conforming("import_knowledge_files", {{"sourcePaths", {notes}}, {"category", "skills"}});
  auto listed = expect_conforming("list_knowledge_files");
  expect_conforming("append_user_preference", {{"note", "Prefers short answers."}});
  expect_conforming("get_agent_context_bundle");
  if (listed.is_array() && !listed.empty()) {
    expect_conforming("read_knowledge_file", {{"id", listed[0]["id"]}});
    expect_conforming("delete_knowledge_file", {{"id", listed[0]["id"]}});
  }

  auto staged = expect_conforming("stage_chat_attachments", {{"sourcePaths", {notes}}});
  expect_conforming("format_attachments_for_prompt", {{"paths", {notes}}});
  // Removal uses the path from the staging reply, not the source path.
  if (staged.is_array() && !staged.empty())
    expect_conforming("remove_staged_attachments", {{"paths", {staged[0]["path"]}}});
}

TEST_F(ContractReplies, ShellRunAndItsEvents) {
  expect_conforming("shell_session_run", {{"command", "echo contract"}, {"cwd", workspace.string()}});
  expect_conforming("shell_session_status");
  expect_conforming("shell_session_reset");
  std::set<std::string> names;
  for (const auto& [name, payload] : app.sent_events()) names.insert(name);
  // expect_contract_events passes when nothing was sent, so the two events are required by name
  // first.
  EXPECT_TRUE(names.contains("shell-output") && names.contains("shell-run-progress"))
      << ::testing::PrintToString(names);
  expect_contract_events();
}

TEST_F(ContractReplies, MenuAndWindowEvents) {
  testing::FakeWindow window;
  app.add_window(&window);
  for (const char* id : {"new_chat", "about", "cycle_theme", "open_knowledge", "settings", "mode_windowed"})
    lib::handle_menu_event(app, id);
  expect_conforming("set_window_mode", {{"mode", "floating"}});
  // Six menu items and one mode change, so at least one event for each.
  EXPECT_GE(app.sent_events().size(), 7u);
  expect_contract_events();
}

// Tests the checker itself, since a conform that accepted everything would let the reply tests
// pass unnoticed.
TEST(ContractConformance, CatchesKeysOutOfOrderMissingOrUnknown) {
  const ordered_json type = "ChatSessionSummary";
  struct Case {
    const char* json;
    std::size_t errors;
  };
  // The first reply is correct. In the second, title skips the required id, which then cannot be
  // found, yet that is still one error. The third ends with preview unaccounted for, the fourth
  // has a key beyond the last field, and the fifth has the right keys but text where a number
  // belongs.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"id":"c","title":"t","updated_at":1,"preview":""})", 0},
           {R"({"title":"t","id":"c","updated_at":1,"preview":""})", 1},
           {R"({"id":"c","title":"t","updated_at":1})", 1},
           {R"({"id":"c","title":"t","updated_at":1,"preview":"","extra":1})", 1},
           {R"({"id":"c","title":"t","updated_at":"1","preview":""})", 1},
       }) {
    // Fresh for each case, since conform only adds to it.
    Errors errors;
    conform(ordered_json::parse(c.json), type, "reply", errors);
    EXPECT_EQ(errors.size(), c.errors) << c.json << "\n" << ::testing::PrintToString(errors);
  }
}

}  // namespace
}  // namespace wrenly
