/*
 * Checks how a command's JSON payload is decoded into typed arguments, and pins the exact text of
 * the rejections. For a command name, table_for gives the argument specs, and run parses the body
 * and hands both to decode, which yields either an Args to read by key or one error string. The
 * parameterised table covers refusals; the later tests cover accepted values, custom list
 * decoders, nested records and the wording that describe gives to a value. Arguments are judged in
 * table order and unknown keys are ignored, so the specs, not the order of the payload, decide
 * which fault is reported.
 */
#include "support/json_args.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace args = wrenly::support::args;
using nlohmann::json;

namespace {

// A stand-in record reader: an object with a string "role".
args::RecordReader role_reader() {
  // Only the role is copied into the result, so other fields of a record are dropped. The reasons
  // returned here are bare; decode puts the argument and command names in front of them.
  return [](const json& v) -> std::expected<json, std::string> {
    if (!v.is_object()) return std::unexpected(std::string("invalid type: ") + args::describe(v) +
                                               ", expected struct Message");
    // This check must come before the lookups below: operator[] on a const json with an absent key
    // is undefined behaviour, it does not give null.
    if (!v.contains("role")) return std::unexpected(std::string("missing field `role`"));
    if (!v["role"].is_string())
      return std::unexpected("invalid type: " + args::describe(v["role"]) + ", expected a string");
    return json{{"role", v["role"]}};
  };
}

// The order inside each list is part of what is tested, because the first bad argument in that
// order is the one reported. The keys must match those that the tests pass to the typed getters.
std::vector<args::ArgSpec> table_for(const std::string& command) {
  using namespace args;
  if (command == "load_chat_session") return {text("id")};
  // contentWidth is listed first, so {"contentHeight":-1,"contentWidth":1.5} is refused for
  // contentWidth although contentHeight stands first in the body.
  if (command == "fit_window_to_content")
    return {u32("contentWidth"), u32("contentHeight"), opt_flag("force")};
  // For a number or a null, a borrowed text is refused like a plain one, but the reason ends in
  // "expected a borrowed string".
  if (command == "store_credential") return {borrowed_text("key"), borrowed_text("value")};
  // All four are required. With enabled missing and useChatLocalModel set to 1, the missing key is
  // reported because it comes first.
  if (command == "set_command_planner")
    return {flag("enabled"), text("model"), flag("useChatLocalModel"), text("ggufPath")};
  if (command == "check_for_updates") return {opt_text("channel")};
  if (command == "simulate_click") return {i32("x"), i32("y")};
  // One required argument and five optional ones. An optional may be null or missing, but a
  // present value of the wrong kind or range is still refused.
  if (command == "shell_session_run")
    return {text("command"), opt_text("cwd"), opt_u64("timeoutMs"), opt_u64("stallMs"),
            opt_flag("hitlApproved"), opt_text("approvalToken")};
  if (command == "embedded_llm_complete")
    return {text("ggufPath"), text("prompt"), opt_u32("maxTokens")};
  if (command == "format_attachments_for_prompt") return {text_list("paths")};
  // The items go through role_reader, and the reason it gives for a bad item becomes the reason
  // for the whole messages argument.
  if (command == "save_chat_session") return {text("id"), record_list("messages", role_reader())};
  if (command == "set_window_mode") return {text("mode"), opt_flag("anchorTray")};
  // A name that is not listed ends up here too, as get_chat_store does, so a misspelt command in a
  // test would have its arguments ignored instead of being refused for its name.
  return {};  // commands without arguments
}

// Common path for the tests that go by command name. The body is parsed even when bytes is set, so
// the flag alone marks the call as a raw byte payload.
std::expected<args::Args, std::string> run(const std::string& command, const std::string& body,
                                           bool bytes = false) {
  auto specs = table_for(command);
  args::Payload payload;
  // Throws on malformed JSON, so a typo in a test body shows up as an exception and not as a
  // rejection.
  payload.json = json::parse(body);
  payload.bytes = bytes;
  return args::decode(command, specs, payload);
}

// One row of the table. It holds bare pointers, so the strings must outlive the test run; literals
// do, and so does kHuge at namespace scope.
struct Rejection {
  const char* command;
  const char* body;  // JSON text, parsed like the transport does
  const char* text;  // the full rejection
  bool bytes = false;
};

class Rejections : public ::testing::TestWithParam<Rejection> {};

TEST_P(Rejections, GiveTheExactText) {
  const auto& c = GetParam();
  auto result = run(c.command, c.body, c.bytes);
  // error() may be read only when there is no value, so an accepted body has to end the test here.
  ASSERT_FALSE(result.has_value()) << c.body;
  EXPECT_EQ(result.error(), c.text);
}

// The value 1e300 is expected written out in full, not in exponent form: a 1, then these 300
// zeros, then ".0".
const std::string k300Zeros(300, '0');
const std::string kHuge = "invalid args `contentWidth` for command `fit_window_to_content`: "
                          "invalid type: floating point `1" + k300Zeros + ".0`, expected u32";

// The wording separates two faults: an integer out of range is an invalid value, while a present
// value of the wrong kind is an invalid type. For contentHeight, 4294967296 is 2^32, one past the
// u32 maximum, and gives "invalid value". For contentWidth, 5.0 is whole but was written as a
// float, so it gives "invalid type". 18446744073709551616 is one past the u64 maximum; the parser
// can store it only as a float, so it falls in the second group and is printed with the rounding
// of a double.
INSTANTIATE_TEST_SUITE_P(
    Table, Rejections,
    ::testing::Values(
        // missing and null
        Rejection{"load_chat_session", "{}",
                  "invalid args `id` for command `load_chat_session`: command load_chat_session "
                  "missing required key id"},
        Rejection{"load_chat_session", R"({"id":null})",
                  "invalid args `id` for command `load_chat_session`: invalid type: null, "
                  "expected a string"},
        // a payload that is not an object reads as {}
        Rejection{"load_chat_session", "[\"chat-1\"]",
                  "invalid args `id` for command `load_chat_session`: command load_chat_session "
                  "missing required key id"},
        Rejection{"load_chat_session", "\"chat-1\"",
                  "invalid args `id` for command `load_chat_session`: command load_chat_session "
                  "missing required key id"},
        // wrong JSON types, each described
        Rejection{"load_chat_session", R"({"id":true})",
                  "invalid args `id` for command `load_chat_session`: invalid type: boolean "
                  "`true`, expected a string"},
        Rejection{"load_chat_session", R"({"id":-5})",
                  "invalid args `id` for command `load_chat_session`: invalid type: integer "
                  "`-5`, expected a string"},
        Rejection{"load_chat_session", R"({"id":[1]})",
                  "invalid args `id` for command `load_chat_session`: invalid type: sequence, "
                  "expected a string"},
        Rejection{"load_chat_session", R"({"id":{}})",
                  "invalid args `id` for command `load_chat_session`: invalid type: map, "
                  "expected a string"},
        Rejection{"set_window_mode", R"({"mode":"floating","anchorTray":"yes"})",
                  "invalid args `anchorTray` for command `set_window_mode`: invalid type: string "
                  "\"yes\", expected a boolean"},
        Rejection{"fit_window_to_content", R"({"contentWidth":"a\"b\\c\nd\u0001"})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "type: string \"a\\\"b\\\\c\\nd\\u0001\", expected u32"},
        // integer ranges and floats
        Rejection{"fit_window_to_content", R"({"contentWidth":-1,"contentHeight":10})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "value: integer `-1`, expected u32"},
        Rejection{"fit_window_to_content", R"({"contentWidth":1.5,"contentHeight":10})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "type: floating point `1.5`, expected u32"},
        Rejection{"fit_window_to_content", R"({"contentWidth":5.0,"contentHeight":10})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "type: floating point `5.0`, expected u32"},
        Rejection{"fit_window_to_content", R"({"contentWidth":1e-7})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "type: floating point `0.0000001`, expected u32"},
        Rejection{"fit_window_to_content", R"({"contentWidth":1e300})", kHuge.c_str()},
        Rejection{"fit_window_to_content", R"({"contentWidth":10,"contentHeight":4294967296})",
                  "invalid args `contentHeight` for command `fit_window_to_content`: invalid "
                  "value: integer `4294967296`, expected u32"},
        Rejection{"simulate_click", R"({"x":2147483648,"y":0})",
                  "invalid args `x` for command `simulate_click`: invalid value: integer "
                  "`2147483648`, expected i32"},
        Rejection{"simulate_click", R"({"x":0,"y":-2147483649})",
                  "invalid args `y` for command `simulate_click`: invalid value: integer "
                  "`-2147483649`, expected i32"},
        Rejection{"shell_session_run", R"({"command":"ls","timeoutMs":-1})",
                  "invalid args `timeoutMs` for command `shell_session_run`: invalid value: "
                  "integer `-1`, expected u64"},
        // beyond u64 the reader has a float
        Rejection{"shell_session_run", R"({"command":"ls","stallMs":18446744073709551616})",
                  "invalid args `stallMs` for command `shell_session_run`: invalid type: "
                  "floating point `18446744073709552000.0`, expected u64"},
        Rejection{"embedded_llm_complete", R"({"ggufPath":"m","prompt":"p","maxTokens":-3})",
                  "invalid args `maxTokens` for command `embedded_llm_complete`: invalid value: "
                  "integer `-3`, expected u32"},
        // a present optional must still be of its kind
        Rejection{"check_for_updates", R"({"channel":7})",
                  "invalid args `channel` for command `check_for_updates`: invalid type: "
                  "integer `7`, expected a string"},
        // borrowed strings
        Rejection{"store_credential", R"({"key":5,"value":"v"})",
                  "invalid args `key` for command `store_credential`: invalid type: integer "
                  "`5`, expected a borrowed string"},
        Rejection{"store_credential", R"({"key":"k","value":null})",
                  "invalid args `value` for command `store_credential`: invalid type: null, "
                  "expected a borrowed string"},
        // first bad argument in table order wins
        Rejection{"set_command_planner", R"({"useChatLocalModel":1,"ggufPath":""})",
                  "invalid args `enabled` for command `set_command_planner`: command "
                  "set_command_planner missing required key enabled"},
        Rejection{"fit_window_to_content", R"({"contentHeight":-1,"contentWidth":1.5})",
                  "invalid args `contentWidth` for command `fit_window_to_content`: invalid "
                  "type: floating point `1.5`, expected u32"},
        // lists
        Rejection{"format_attachments_for_prompt", R"({"paths":"a.txt"})",
                  "invalid args `paths` for command `format_attachments_for_prompt`: invalid "
                  "type: string \"a.txt\", expected a sequence"},
        Rejection{"format_attachments_for_prompt", R"({"paths":["a.txt",1]})",
                  "invalid args `paths` for command `format_attachments_for_prompt`: invalid "
                  "type: integer `1`, expected a string"},
        Rejection{"save_chat_session", R"({"id":"c","messages":[{"role":"user"},{}]})",
                  "invalid args `messages` for command `save_chat_session`: missing field "
                  "`role`"},
        Rejection{"save_chat_session", R"({"id":"c","messages":{}})",
                  "invalid args `messages` for command `save_chat_session`: invalid type: map, "
                  "expected a sequence"},
        // a raw byte body hits the first argument, optional or not
        Rejection{"load_chat_session", R"({"id":"c"})",
                  "invalid args `id` for command `load_chat_session`: command load_chat_session "
                  "expected a value for key id but the IPC call used a bytes payload",
                  true},
        Rejection{"check_for_updates", "{}",
                  "invalid args `channel` for command `check_for_updates`: command "
                  "check_for_updates expected a value for key channel but the IPC call used a "
                  "bytes payload",
                  true}));

TEST(Decode, AcceptedValues) {
  // One call mixes cases that are easily confused: cwd is null and reads as absent, timeoutMs is
  // 2^64 - 1, the largest u64, and state and app are not in the table, so they leave no trace in
  // the result.
  auto a = run("shell_session_run",
               R"({"command":"ls","cwd":null,"timeoutMs":18446744073709551615,"stallMs":0,
                   "hitlApproved":false,"state":1,"app":"x"})");
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->text("command"), "ls");
  EXPECT_FALSE(a->opt_text("cwd").has_value());
  EXPECT_FALSE(a->has("cwd"));
  EXPECT_EQ(a->opt_u64("timeoutMs"), 18446744073709551615ULL);
  // Zero and false are real values. An empty optional equals neither, so this check and the next
  // would fail if they were taken for absent.
  EXPECT_EQ(a->opt_u64("stallMs"), 0u);
  EXPECT_EQ(a->opt_flag("hitlApproved"), false);
  EXPECT_FALSE(a->opt_text("approvalToken").has_value());
  EXPECT_FALSE(a->has("state"));
  EXPECT_FALSE(a->has("app"));

  // Both ends of the i32 range are accepted; the rejection rows use the numbers one step outside
  // it.
  auto click = run("simulate_click", R"({"x":-2147483648,"y":2147483647})");
  ASSERT_TRUE(click.has_value()) << click.error();
  EXPECT_EQ(click->i32("x"), INT32_MIN);
  EXPECT_EQ(click->i32("y"), INT32_MAX);

  // 4294967295 is 2^32 - 1, the last value that fits a u32. The optional force is left out and
  // must stay empty, not turn into false.
  auto fit = run("fit_window_to_content", R"({"contentWidth":4294967295,"contentHeight":0})");
  ASSERT_TRUE(fit.has_value()) << fit.error();
  EXPECT_EQ(fit->u32("contentWidth"), 4294967295u);
  EXPECT_EQ(fit->u32("contentHeight"), 0u);
  EXPECT_FALSE(fit->opt_flag("force").has_value());

  auto list = run("format_attachments_for_prompt", R"({"paths":["a","b"]})");
  ASSERT_TRUE(list.has_value()) << list.error();
  EXPECT_EQ(list->text_list("paths"), (std::vector<std::string>{"a", "b"}));

  auto saved = run("save_chat_session", R"({"id":"c","messages":[{"role":"user","x":1}]})");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // What is stored is the reader's result and not the input, so x is gone.
  EXPECT_EQ(saved->records("messages"), json::parse(R"([{"role":"user"}])"));

  // A command without arguments is not affected by a byte body.
  EXPECT_TRUE(run("get_chat_store", "null", true).has_value());
}

// A list decoder hands its own type to the handler; its reason is framed like any other.
TEST(Decode, DecodedListKeepsTheDecodersType) {
  // Turns the whole list into a vector of strings and stops at the first item that is not a
  // string. It does not check that the list is an array.
  auto count_roles = [](const json& list) -> std::expected<args::DecodedList, std::string> {
    std::vector<std::string> roles;
    for (const auto& item : list) {
      if (!item.is_string()) return std::unexpected("invalid type: " + args::describe(item) + ", expected a string");
      roles.push_back(item.get<std::string>());
    }
    // The test reads this back by naming the same type, std::vector<std::string>, in decoded.
    return args::DecodedList::of(std::move(roles));
  };
  const std::vector<args::ArgSpec> specs = {args::decoded_list("roles", count_roles)};
  args::Payload payload;
  payload.json = json::parse(R"({"roles":["user","assistant"]})");
  auto a = args::decode("cmd", specs, payload);
  ASSERT_TRUE(a.has_value()) << a.error();
  EXPECT_EQ(a->decoded<std::vector<std::string>>("roles"), (std::vector<std::string>{"user", "assistant"}));

  // The {} case shows that the array check does not depend on the decoder: looping over an empty
  // object meets no item, so count_roles alone would have returned an empty list and no error.
  for (const auto& [body, reason] : {std::pair{R"({"roles":["user",1]})", "invalid type: integer `1`, expected a string"},
                                     std::pair{R"({"roles":{}})", "invalid type: map, expected a sequence"}}) {
    payload.json = json::parse(body);
    auto refused = args::decode("cmd", specs, payload);
    // An accepted body becomes the text "accepted", so it fails the comparison readably, and
    // error() is not read on a result that holds a value.
    EXPECT_EQ(refused ? "accepted" : refused.error(), std::string("invalid args `roles` for command `cmd`: ") + reason);
  }
}

TEST(Decode, MissingOptionalEqualsNullOptional) {
  auto missing = run("set_window_mode", R"({"mode":"floating"})");
  auto null = run("set_window_mode", R"({"mode":"floating","anchorTray":null,"state":{}})");
  ASSERT_TRUE(missing.has_value());
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(missing->text("mode"), null->text("mode"));
  // Both sides are empty optionals, which compare equal. The check after it shows that null does
  // not count as present.
  EXPECT_EQ(missing->opt_flag("anchorTray"), null->opt_flag("anchorTray"));
  EXPECT_FALSE(null->has("anchorTray"));
}

// Nested objects decode by their own tables; a failure names the field inside.
TEST(Decode, NestedRecords) {
  using namespace args;
  // The tables nest: options holds filters, and each filter holds a name and extensions. The two
  // outer levels are optional, but a filter that is given must have its required fields.
  const std::vector<ArgSpec> specs = {
      opt_record("options", {opt_text("title"), opt_flag("multiple"),
                             opt_record_list("filters", {text("name"), text_list("extensions")})})};
  // Only the payload's json is filled in, and bytes keeps its default. The lambda refers to specs,
  // which lives as long as the test does.
  auto decode_text = [&](const char* text) { return decode("plugin:dialog|open", specs, {json::parse(text)}); };

  auto full = decode_text(R"({"options":{"title":"Pick","multiple":null,"extra":1,
                              "filters":[{"name":"Images","extensions":["png","jpg"]}]}})");
  ASSERT_TRUE(full.has_value()) << full.error();
  // This is a pointer and not an optional: it is null when the record was not sent, so it is
  // checked before the lines below dereference it.
  const Args* options = full->opt_record("options");
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(options->opt_text("title"), "Pick");
  EXPECT_FALSE(options->opt_flag("multiple").has_value());
  ASSERT_EQ(options->record_items("filters").size(), 1u);
  EXPECT_EQ(options->record_items("filters")[0].text("name"), "Images");
  EXPECT_EQ(options->record_items("filters")[0].text_list("extensions"), (std::vector<std::string>{"png", "jpg"}));

  auto absent = decode_text("{}");
  ASSERT_TRUE(absent.has_value());
  EXPECT_EQ(absent->opt_record("options"), nullptr);
  // An options object that is present but empty gives a record, not null, and its missing filters
  // read as an empty list. The temporary result lives to the end of the full expression, so the
  // chained calls can still use the pointer.
  EXPECT_TRUE(decode_text(R"({"options":{}})")->opt_record("options")->record_items("filters").empty());

  const std::string frame = "invalid args `options` for command `plugin:dialog|open`: ";
  // Each level puts its field name in front of the reason from below. For a filter whose name is
  // null, the value gives "invalid type: null, expected a string", then the name field and the
  // filters field are added in front, and the frame comes first. The item's position in the list
  // is not named. A missing key inside a record reads "missing field", unlike "missing required
  // key" at the top level.
  for (auto [input, reason] : std::vector<std::pair<const char*, std::string>>{
           {R"({"options":"x"})", R"(invalid type: string "x", expected a map)"},
           {R"({"options":{"multiple":"yes"}})", R"(field `multiple`: invalid type: string "yes", expected a boolean)"},
           {R"({"options":{"filters":{}}})", "field `filters`: invalid type: map, expected a sequence"},
           {R"({"options":{"filters":[5]}})", "field `filters`: invalid type: integer `5`, expected a map"},
           {R"({"options":{"filters":[{"extensions":[]}]}})", "field `filters`: missing field `name`"},
           {R"({"options":{"filters":[{"name":null,"extensions":[]}]}})",
            "field `filters`: field `name`: invalid type: null, expected a string"},
           {R"({"options":{"filters":[{"name":"a","extensions":[1]}]}})",
            "field `filters`: field `extensions`: invalid type: integer `1`, expected a string"},
       }) {
    auto decoded = decode_text(input);
    ASSERT_FALSE(decoded.has_value()) << input;
    EXPECT_EQ(decoded.error(), frame + reason) << input;
  }
}

TEST(Describe, IntegersOfBothStorages) {
  // Values built in code are signed; parsed non-negative ones are unsigned.
  EXPECT_EQ(args::describe(json(5)), "integer `5`");
  EXPECT_EQ(args::describe(json(5u)), "integer `5`");
  EXPECT_EQ(args::describe(json(-5)), "integer `-5`");
  // 2^64 - 1 fits only the unsigned storage; read as a signed number it would print as -1.
  EXPECT_EQ(args::describe(json::parse("18446744073709551615")), "integer `18446744073709551615`");
  // The sign of negative zero is kept, and so is the ".0" that sets a whole float apart from an
  // integer.
  EXPECT_EQ(args::describe(json(-0.0)), "floating point `-0.0`");
  EXPECT_EQ(args::describe(json(123.25)), "floating point `123.25`");
  // The two bytes are the UTF-8 form of one letter beyond ASCII, and they come through unescaped.
  EXPECT_EQ(args::describe(json("h\xc3\xa9")), "string \"h\xc3\xa9\"");
}

}  // namespace
