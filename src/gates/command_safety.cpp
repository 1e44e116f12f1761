/*
 * Lowercases a command text, cuts it into segments at shell separators and matches whole words of
 * each segment against fixed lists. A match turns on approval and, for some lists, admin, and
 * these flags add up over the segments, while the reason text is replaced by each later match. The
 * hint towards a file tool is worked out separately from the uncut command and changes none of the
 * flags.
 */
#include "gates/command_safety.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "support/unicode.hpp"

namespace wrenly::privilege {

namespace text = support::unicode;

namespace {

constexpr const char* kAdminReason = "Administrative privilege escalation requested.";
constexpr const char* kDeletionReason = "Destructive file deletion (rm -rf/rm -f) detected.";
constexpr const char* kDiskReason = "Low-level partition or disk write operation detected.";
constexpr const char* kPermissionReason = "Permission/ownership override detected.";
constexpr const char* kSystemDirReason = "Moving files into core system directories detected.";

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
// Looked for at any position in a segment, so "env sudo ls" matches although its first word is
// "env"; the list above is compared with the first word only.
constexpr std::array<std::string_view, 2> kEscalators = {"sudo", "pkexec"};
constexpr std::array<std::string_view, 3> kDeletionFlags = {"-rf", "-f", "-r"};
constexpr std::array<std::string_view, 4> kDiskTools = {"dd", "mkfs", "fdisk", "parted"};
constexpr std::array<std::string_view, 2> kOwnership = {"chmod", "chown"};
// Entries must be lowercase because the command is lowercased before matching: "chmod -R" arrives
// here as "-r".
constexpr std::array<std::string_view, 3> kOverrideWords = {"777", "root", "-r"};
constexpr std::array<std::string_view, 4> kSystemDirs = {"/etc", "/var", "/system", "/usr"};
constexpr std::array<std::string_view, 4> kWriteTools = {"cp", "mv", "touch", "install"};

bool suggests_file_tool(std::string_view command) {
  std::string_view trimmed = text::trim(command);
  if (trimmed.empty()) return false;
  // A '>' anywhere is enough, so both "echo a > b" and "echo a >> b" end here without any word
  // matching.
  if (trimmed.find('>') != std::string_view::npos) return true;
  std::string lower = text::to_lower(trimmed);
  std::string_view l = lower;
  if (l.starts_with("tee ") || l.find(" tee ") != std::string_view::npos ||
      l.find(" sed -i") != std::string_view::npos || l.starts_with("sed -i"))
    return true;
  auto words = text::split_white_space(l);
  return !words.empty() && one_of(words.front(), kWriteTools);
}

}  // namespace


SafetyCheckResult check_command_safety(std::string_view command) {
  SafetyCheckResult verdict;
  const std::string lower = text::to_lower(command);
  auto flag = [&](const char* reason, bool admin) {
    verdict.requires_hitl_approval = true;
    if (admin) verdict.requires_admin = true;
    verdict.danger_reason = reason;
  };

  // The segments and words are views into `lower`, which must therefore stay alive and unchanged
  // for the whole loop.
  std::string_view rest = lower;
  while (true) {
    // "a && b" gives "a ", an empty segment and " b"; the empty one has no words and is skipped.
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
    // Must come before the prefix is removed: npos + 1 wraps to 0, so nothing would be removed and
    // the loop would never end.
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 1);
  }
  verdict.suggest_agent_fs = suggests_file_tool(command);
  return verdict;
}

nlohmann::ordered_json to_json(const SafetyCheckResult& v) { return support::record::to_json(v); }

}  // namespace wrenly::privilege
