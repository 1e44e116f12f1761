#include "host/dispatcher.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

namespace wrenly::host {

void Lanes::wait_idle() {
  command.wait_idle();
  run.wait_idle();
  async.wait_idle();
}

std::string not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

bool Dispatcher::dispatch(std::string name, support::args::Payload payload, Responder responder) {
  const CommandSpec* spec = table_.find(name);
  if (!spec) return false;

  support::ThreadPool* lane = &lanes_.command;
  switch (spec->lane) {
    case Lane::Command: lane = &lanes_.command; break;
    case Lane::Run: lane = &lanes_.run; break;
    case Lane::Async: lane = &lanes_.async; break;
  }
  lane->submit([spec, &app = app_, payload = std::move(payload),
                responder = std::move(responder)] { run_now(*spec, app, payload, responder); });
  return true;
}

void Dispatcher::run_now(const CommandSpec& spec, AppHandle& app,
                         const support::args::Payload& payload, const Responder& responder) {
  bool ok = false;
  nlohmann::ordered_json value;
  std::string failure;
  try {
    auto args = support::args::decode(spec.name, spec.args, payload);
    if (!args) {
      failure = std::move(args.error());
    } else {
      CommandResult result = spec.handler(app, *args);
      if (result) {
        ok = true;
        value = std::move(*result);
      } else {
        failure = std::move(result.error());
      }
    }
  } catch (const std::exception& e) {
    failure = fmt::format("Command {} failed unexpectedly: {}", spec.name, e.what());
  } catch (...) {
    failure = fmt::format("Command {} failed unexpectedly.", spec.name);
  }

  if (ok)
    responder.resolve(std::move(value));
  else
    responder.reject(std::move(failure));
}

}  // namespace wrenly::host
