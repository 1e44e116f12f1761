// The built-ins' argument handling: the input is a message as the page posts it, {"cmd": a
// built-in, "args": {...}}; an unknown name picks a built-in by its hash.
#include <string>

#include "fuzz_input.hpp"
#include "host/builtin_args.hpp"

namespace {

constexpr const char* kBuiltins[] = {
    "plugin:event|listen",        "plugin:event|unlisten",     "plugin:window|minimize",
    "plugin:window|toggle_maximize", "plugin:window|internal_toggle_maximize", "plugin:window|hide",
    "plugin:window|start_dragging", "plugin:dialog|open",       "plugin:opener|open_url",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto message = nlohmann::json::parse(wrenly::fuzz::as_text(data, size), nullptr, false);
  if (!message.is_object()) return 0;
  std::string name;
  if (auto cmd = message.find("cmd"); cmd != message.end() && cmd->is_string()) name = cmd->get<std::string>();
  if (wrenly::host::builtin_arg_specs(name).empty() && name != "plugin:dialog|open")
    name = kBuiltins[std::hash<std::string>{}(name) % std::size(kBuiltins)];
  nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json();
  auto decoded = wrenly::host::decode_builtin(name, args);
  if (!decoded && decoded.error().empty()) wrenly::fuzz::fail("rejection without a reason");
  if (decoded && name == "plugin:dialog|open" && !wrenly::host::read_dialog_options(args))
    wrenly::fuzz::fail("accepted dialog call whose options do not read");
  return 0;
}
