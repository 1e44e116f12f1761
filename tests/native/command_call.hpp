#pragma once
// Runs one registered command the way a lane does (decode, handler, settle) and returns how the
// page's call was settled.
#include <future>
#include <stdexcept>
#include <string>

#include "host/command_table.hpp"
#include "host/dispatcher.hpp"

namespace wrenly::testing {

struct CallOutcome {
  bool ok = false;
  nlohmann::ordered_json value;  // the result, or the rejection text as a JSON string
  std::string dump() const { return value.dump(); }
  std::string rejection() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
};

inline CallOutcome call_command(const host::CommandTable& table, host::AppHandle& app, const std::string& name,
                                nlohmann::json args) {
  const host::CommandSpec* command = table.find(name);
  if (!command) throw std::logic_error("no command " + name);
  std::promise<CallOutcome> settled;
  auto outcome = settled.get_future();
  host::Responder responder([&](bool ok, nlohmann::ordered_json value) { settled.set_value({ok, std::move(value)}); });
  support::args::Payload payload;
  payload.json = std::move(args);
  host::Dispatcher::run_now(*command, app, payload, responder);
  return outcome.get();
}

}  // namespace wrenly::testing
