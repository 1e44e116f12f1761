// The page message reader and the built-ins' argument handling: decoding by each built-in's
// table and reading into its typed call. The input is a message as the page posts it; a name
// that is no built-in picks one by its hash, so mutated names still exercise some table.
#include <string>
#include <variant>

#include "fuzz_input.hpp"
#include "host/builtin_args.hpp"
#include "host/page_message.hpp"

namespace {

using namespace wrenly;
using nlohmann::json;

const std::string& pick(const std::string& name) {
  static const std::vector<std::string> names = host::builtin_names();
  for (const auto& known : names)
    if (known == name) return known;
  return names[std::hash<std::string>{}(name) % names.size()];
}

const json* arg(const support::args::Payload& payload, const char* key) {
  if (!payload.json.is_object()) return nullptr;
  auto it = payload.json.find(key);
  return it == payload.json.end() || it->is_null() ? nullptr : &*it;
}

// An accepted call carries what the page sent.
void check(const host::BuiltinCall& call, const support::args::Payload& payload) {
  if (const auto* c = std::get_if<host::ListenCall>(&call)) {
    if (c->event.empty() || *arg(payload, "event") != c->event) fuzz::fail("listen event changed");
    if (*arg(payload, "handler") != c->handler) fuzz::fail("listen handler changed");
  } else if (const auto* c = std::get_if<host::WindowCall>(&call)) {
    const json* label = arg(payload, "label");
    if (c->label != (label ? label->get<std::string>() : "main")) fuzz::fail("window label changed");
  } else if (const auto* c = std::get_if<host::OpenDialogCall>(&call)) {
    const json* options = arg(payload, "options");
    const json* filters = options && options->contains("filters") ? &(*options)["filters"] : nullptr;
    const std::size_t sent = filters && filters->is_array() ? filters->size() : 0;
    if (c->options.filters.size() != sent) fuzz::fail("dialog filters lost");
  } else if (const auto* c = std::get_if<host::OpenUrlCall>(&call)) {
    if (*arg(payload, "url") != c->url) fuzz::fail("url changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = host::parse_page_call(fuzz::as_text(data, size));
  if (!message) return 0;
  const std::string& name = pick(message->cmd);
  const host::BuiltinSpec* spec = host::find_builtin(name);
  if (!spec) fuzz::fail("a listed built-in is not found");
  auto call = host::decode_builtin(name, *spec, message->payload);
  if (!call) {
    const std::string& why = call.error();
    if (why.empty()) fuzz::fail("rejection without a reason");
    // A built-in's own refusal quotes the input only in part; the argument rejections quote it
    // whole as their fixed form asks.
    if (!why.starts_with("invalid args `") && why.size() > 4 * host::kQuotedInputChars + 64)
      fuzz::fail("refusal quotes the input uncut");
    return 0;
  }
  check(*call, message->payload);
  return 0;
}
