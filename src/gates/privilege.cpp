/*
 * Runs one command with elevated rights through pkexec once a Sudo Gate token covers it, and
 * registers that run and the safety verdict as host commands. execute_elevated_command verifies
 * the token, applies the text rules of elevation_command_rejected, spends the token and only then
 * starts the process. A refusal before the spending step therefore leaves the token usable.
 * Failures travel as payload texts, which the run's handler passes on unchanged.
 */
#include "gates/privilege.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/error.hpp"
#include "gates/hitl_token.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace wrenly::privilege {

namespace text = support::unicode;

namespace {

constexpr const char* kElevatedHint =
    "Prefer fs_write in the agent, or run elevated commands manually in Terminal.";

std::string payload(const error::WrenlyError& err) { return error::into_invoke_err(err); }

}  // namespace


// The rules run on the trimmed text in order and the first that applies gives the reason, so "a &&
// $(b)" is reported as substitution, not as chaining. They are plain substring searches that
// ignore quoting: a ";" inside quotes is refused too.
std::optional<std::string> elevation_command_rejected(std::string_view command) {
  std::string_view c = text::trim(command);
  if (c.empty()) return "Command cannot be empty.";
  if (c.size() > 4000) return "Command is too long for elevated execution.";
  // The explicit length 3 keeps the NUL in the set; built from the literal alone, the view would
  // end before it. Carriage return and NUL share the newline message.
  if (c.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos)
    return "Elevated commands cannot contain newlines.";
  for (std::string_view s : {"$(", "`", "${", "<(", ">("})
    if (c.find(s) != std::string_view::npos) return "Elevated commands cannot contain command substitution.";
  for (std::string_view s : {"&&", "||", ";", "|"})
    if (c.find(s) != std::string_view::npos)
      return "Elevated commands cannot chain operators (;, &&, ||, |). Run one command at a time.";
  return std::nullopt;
}

namespace {

std::expected<std::string, std::string> run_pkexec(std::string_view command) {
  std::vector<std::string> argv = {"pkexec"};
  // Each word becomes an argument of its own, and quotes do not group words: 'a b' arrives as two
  // arguments with the quote marks still in them.
  for (std::string_view word : text::split_white_space(command)) argv.emplace_back(word);
  auto outcome = support::subprocess::run(argv);
  // No outcome means the run itself failed and carries an error number; an outcome without success
  // means the command ran and failed, so its own error text is reported.
  if (!outcome)
    return std::unexpected(payload(error::internal("Failed to trigger pkexec.", std::strerror(outcome.error()))));
  if (!outcome->success())
    return std::unexpected(
        payload(error::shell_execution("Elevated command failed.", text::lossy_utf8(outcome->err))));
  return text::lossy_utf8(outcome->out);
}

}  // namespace

std::expected<std::string, std::string> execute_elevated_command(
    hitl_token::HitlTokenState& tokens, std::string_view command,
    const std::optional<std::string>& approval_token, std::optional<bool> hitl_approved,
    const gate_token::Deps& deps) {
  // The token is checked first but spent only once nothing else refuses the command.
  auto approval = hitl_token::verify_hitl(command, hitl_token::kScopeElevated, approval_token,
                                          hitl_approved.value_or(false), deps);
  if (!approval) return std::unexpected(approval.error());
  if (auto reason = elevation_command_rejected(command))
    return std::unexpected(payload(error::safety_blocked(
        *reason, std::string(text::first_chars(command, 200)), std::string(kElevatedHint))));
  // Spending comes before the run, so one token cannot start two runs; if pkexec then fails, the
  // token stays spent.
  if (auto spent = hitl_token::consume(tokens, *approval); !spent) return std::unexpected(spent.error());
  return run_pkexec(command);
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  table.add({"check_command_safety", host::Lane::Command, {args::borrowed_text("command")}, {},
             [](host::AppHandle&, const args::Args& a) -> host::CommandResult {
               return to_json(check_command_safety(a.text("command")));
             }});
  table.add({"execute_elevated_command", host::Lane::Run,
             {args::borrowed_text("command"), args::opt_text("approvalToken"),
              args::opt_flag("hitlApproved")},
             {"HitlTokenState"},
             [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               auto out = execute_elevated_command(app.states().get<hitl_token::HitlTokenState>(),
                                                   a.text("command"), a.opt_text("approvalToken"),
                                                   a.opt_flag("hitlApproved"));
               if (!out) return std::unexpected(out.error());
               return nlohmann::json(*out);
             }});
}

}  // namespace wrenly::privilege
