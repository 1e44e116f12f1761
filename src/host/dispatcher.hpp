#pragma once
// Hands each page call to its command: decodes the arguments, runs the handler on its lane,
// settles the call. Knows nothing of the transport.
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/command_table.hpp"
#include "host/responder.hpp"
#include "support/json_args.hpp"
#include "support/runtime.hpp"

namespace wrenly::host {

struct Lanes {
  support::SerialLane command{"wrenly-cmd"};
  support::SerialLane run{"wrenly-run"};
  support::ThreadPool async{4, "wrenly-async"};
  // Waits until every lane is idle (used before a restart).
  void wait_idle();
};

class Dispatcher {
public:
  Dispatcher(const CommandTable& table, AppHandle& app, Lanes& lanes)
      : table_(table), app_(app), lanes_(lanes) {}

  // True when the name is a command: the call is then settled later through the responder.
  // False leaves the responder untouched.
  bool dispatch(std::string name, support::args::Payload payload, Responder responder);

  // Decodes and runs one command on the calling thread (what a lane does with a request).
  static void run_now(const CommandSpec& spec, AppHandle& app,
                      const support::args::Payload& payload, const Responder& responder);

private:
  const CommandTable& table_;
  AppHandle& app_;
  Lanes& lanes_;
};

// Decodes the payload by `specs` and runs `body` with the arguments; `body` settles the call.
// A decoding failure rejects the call with its text, and an exception out of `body` rejects it
// with a plain text instead of travelling on. Every page call, command or built-in, runs so.
void run_guarded(std::string_view name, std::span<const support::args::ArgSpec> specs,
                 const support::args::Payload& payload, const Responder& responder,
                 const std::function<void(const support::args::Args&)>& body);

// "Command {name} not found"
std::string not_found_text(std::string_view name);

}  // namespace wrenly::host
