/*
 * Stores command specs by name, throws when a name is registered a second time, and answers
 * lookups with pointers into its own map.
 */
#include "host/command_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace wrenly::host {

void CommandTable::add(CommandSpec spec) {
  // The key is a copy because the spec, name included, is moved in as the value.
  std::string name = spec.name;
  auto [it, inserted] = commands_.try_emplace(std::move(name), std::move(spec));
  if (!inserted) throw std::logic_error("command registered twice: " + it->first);
}

const CommandSpec* CommandTable::find(std::string_view name) const {
  auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, spec] : commands_) out.push_back(name);
  // The hash map has no useful order of its own.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace wrenly::host
