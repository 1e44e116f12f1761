#pragma once
// The table of the program's IPC commands. Each module adds its commands with their argument
// tables next to their handlers (register_commands(CommandTable&)).
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/json_args.hpp"

namespace wrenly::host {

class AppHandle;

// Where a command runs: the serial command lane, the run lane (long shell and elevated runs),
// or the async pool (decoded inside its task).
enum class Lane { Command, Run, Async };

// A result as JSON (null for nothing; key order kept), or the rejection text (plain sentence or
// payload JSON).
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;
using CommandHandler = std::function<CommandResult(AppHandle&, const support::args::Args&)>;

struct CommandSpec {
  std::string name;
  Lane lane = Lane::Command;
  std::vector<support::args::ArgSpec> args;
  std::vector<std::string> injected;  // the states the handler uses, for the record
  CommandHandler handler;
};

class CommandTable {
public:
  // A name added twice is a programming error.
  void add(CommandSpec spec);
  const CommandSpec* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, CommandSpec, Hash, std::equal_to<>> commands_;
};

}  // namespace wrenly::host
