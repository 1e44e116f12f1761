/*
 * Takes a page call from its name to its settlement. dispatch finds the spec and queues a task on
 * the lane the spec names; the task calls run_now, which decodes the payload, runs the handler and
 * resolves or rejects through the responder. Queued tasks point into the command table and refer
 * to the app, so both must outlive the work on the lanes.
 */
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
  // The payload and responder move into the task because it can run after this call has returned;
  // the dispatcher itself is not captured.
  lane->submit([spec, &app = app_, payload = std::move(payload),
                responder = std::move(responder)] { run_now(*spec, app, payload, responder); });
  return true;
}

void run_guarded(std::string_view name, std::span<const support::args::ArgSpec> specs,
                 const support::args::Payload& payload, const Responder& responder,
                 const std::function<void(const support::args::Args&)>& body) {
  try {
    // Decoding sits inside the try block as well, so an exception thrown there also ends as a
    // rejection.
    auto args = support::args::decode(name, specs, payload);
    if (!args) return responder.reject(std::move(args.error()));
    body(*args);
  } catch (const std::exception& e) {
    responder.reject(fmt::format("Command {} failed unexpectedly: {}", name, e.what()));
  } catch (...) {
    responder.reject(fmt::format("Command {} failed unexpectedly.", name));
  }
}

void Dispatcher::run_now(const CommandSpec& spec, AppHandle& app,
                         const support::args::Payload& payload, const Responder& responder) {
  run_guarded(spec.name, spec.args, payload, responder, [&](const support::args::Args& args) {
    CommandResult result = spec.handler(app, args);
    if (result)
      responder.resolve(std::move(*result));
    else
      responder.reject(std::move(result.error()));
  });
}

}  // namespace wrenly::host
