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

constexpr const char* kAdminReason = "Administrative privilege escalation requested.";
constexpr const char* kDeletionReason = "Destructive file deletion (rm -rf/rm -f) detected.";
constexpr const char* kDiskReason = "Low-level partition or disk write operation detected.";
constexpr const char* kPermissionReason = "Permission/ownership override detected.";
constexpr const char* kSystemDirReason = "Moving files into core system directories detected.";
constexpr const char* kElevatedHint =
    "Prefer fs_write in the agent, or run elevated commands manually in Terminal.";

template <std::size_t N>
bool one_of(std::string_view word, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

template <std::size_t N>
bool any_word(const std::vector<std::string_view>& words, const std::array<std::string_view, N>& set) {
  return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return one_of(w, set); });
}

constexpr std::array<std::string_view, 9> kAdminFirst = {
    "dnf", "yum", "sudo", "pkexec", "pacman", "apt-get", "launchctl", "systemctl", "brew-services"};
constexpr std::array<std::string_view, 2> kEscalators = {"sudo", "pkexec"};
constexpr std::array<std::string_view, 3> kDeletionFlags = {"-rf", "-f", "-r"};
constexpr std::array<std::string_view, 4> kDiskTools = {"dd", "mkfs", "fdisk", "parted"};
constexpr std::array<std::string_view, 2> kOwnership = {"chmod", "chown"};
constexpr std::array<std::string_view, 3> kOverrideWords = {"777", "root", "-r"};
constexpr std::array<std::string_view, 4> kSystemDirs = {"/etc", "/var", "/system", "/usr"};
constexpr std::array<std::string_view, 4> kWriteTools = {"cp", "mv", "touch", "install"};

bool suggests_file_tool(std::string_view command) {
  std::string_view trimmed = text::trim(command);
  if (trimmed.empty()) return false;
  if (trimmed.find('>') != std::string_view::npos) return true;
  std::string lower = text::to_lower(trimmed);
  std::string_view l = lower;
  if (l.starts_with("tee ") || l.find(" tee ") != std::string_view::npos ||
      l.find(" sed -i") != std::string_view::npos || l.starts_with("sed -i"))
    return true;
  auto words = text::split_white_space(l);
  return !words.empty() && one_of(words.front(), kWriteTools);
}

std::string payload(const error::WrenlyError& err) { return error::into_invoke_err(err); }

}  // namespace

SafetyCheckResult check_command_safety(std::string_view command) {
  SafetyCheckResult verdict;
  const std::string lower = text::to_lower(command);
  auto flag = [&](const char* reason, bool admin) {
    verdict.requires_hitl_approval = true;
    if (admin) verdict.requires_admin = true;
    verdict.danger_reason = reason;
  };

  std::string_view rest = lower;
  while (true) {
    std::size_t cut = rest.find_first_of("&;|\n\r");
    std::string_view segment = rest.substr(0, cut);
    auto words = text::split_white_space(segment);
    if (!words.empty()) {
      std::string_view first = words.front();
      if (one_of(first, kAdminFirst) || any_word(words, kEscalators)) flag(kAdminReason, true);
      if (first == "rm" && any_word(words, kDeletionFlags)) {
        flag(kDeletionReason, false);
      } else if (one_of(first, kDiskTools)) {
        flag(kDiskReason, true);
      } else if (one_of(first, kOwnership) && any_word(words, kOverrideWords)) {
        flag(kPermissionReason, false);
      } else if (first == "mv" && any_word(words, kSystemDirs)) {
        flag(kSystemDirReason, true);
      }
    }
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  verdict.suggest_agent_fs = suggests_file_tool(command);
  return verdict;
}

nlohmann::ordered_json to_json(const SafetyCheckResult& v) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["is_safe"] = v.is_safe;
  j["requires_hitl_approval"] = v.requires_hitl_approval;
  j["requires_admin"] = v.requires_admin;
  j["danger_reason"] = v.danger_reason ? nlohmann::ordered_json(*v.danger_reason) : nullptr;
  j["suggest_agent_fs"] = v.suggest_agent_fs;
  return j;
}

std::optional<std::string> elevation_command_rejected(std::string_view command) {
  std::string_view c = text::trim(command);
  if (c.empty()) return "Command cannot be empty.";
  if (c.size() > 4000) return "Command is too long for elevated execution.";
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
  for (std::string_view word : text::split_white_space(command)) argv.emplace_back(word);
  auto outcome = support::subprocess::run(argv);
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
