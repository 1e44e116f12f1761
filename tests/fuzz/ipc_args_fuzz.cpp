// The page message reader and the IPC argument decoder over the program's own command table.
// The input is a message as the page posts it, {"cmd": name, "args": {...}}; a name the table
// does not know picks a command by its hash, so mutated names still exercise some command's
// argument table.
#include <string>

#include "core/lib.hpp"
#include "fuzz_input.hpp"
#include "host/command_table.hpp"
#include "host/page_message.hpp"
#include "support/json_args.hpp"

namespace {

using namespace wrenly;
using support::args::Kind;

const host::CommandTable& table() {
  static const host::CommandTable t = [] {
    host::CommandTable made;
    lib::register_commands(made);
    return made;
  }();
  return t;
}

const host::CommandSpec& pick(const std::string& name) {
  if (const auto* spec = table().find(name)) return *spec;
  static const std::vector<std::string> names = table().names();
  return *table().find(names[std::hash<std::string>{}(name) % names.size()]);
}

// A decoded call answers every required key with its kind.
void read_back(const host::CommandSpec& spec, const support::args::Args& args) {
  for (const auto& arg : spec.args) {
    if (arg.optional) {
      (void)args.has(arg.key);
      continue;
    }
    switch (arg.kind) {
      case Kind::Text: (void)args.text(arg.key); break;
      case Kind::Flag: (void)args.flag(arg.key); break;
      case Kind::U32: (void)args.u32(arg.key); break;
      case Kind::I32: (void)args.i32(arg.key); break;
      case Kind::U64: (void)args.u64(arg.key); break;
      case Kind::TextList: (void)args.text_list(arg.key); break;
      case Kind::RecordList:
        if (!args.records(arg.key).is_array()) fuzz::fail("record list is not an array");
        break;
      case Kind::Record: (void)args.opt_record(arg.key); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto call = host::parse_page_call(fuzz::as_text(data, size));
  if (!call) {
    if (call.error().empty()) fuzz::fail("message refused without a reason");
    return 0;
  }
  const auto& spec = pick(call->cmd);
  auto decoded = support::args::decode(spec.name, spec.args, call->payload);
  if (!decoded) {
    if (decoded.error().empty()) fuzz::fail("rejection without a reason");
    return 0;
  }
  read_back(spec, *decoded);
  return 0;
}
