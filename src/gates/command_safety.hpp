#pragma once
// The command safety verdict: a fixed, case-insensitive word classifier over a command text.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/record.hpp"

namespace wrenly::privilege {

struct SafetyCheckResult {
  bool is_safe = true;
  bool requires_hitl_approval = false;
  bool requires_admin = false;
  std::optional<std::string> danger_reason;
  bool suggest_agent_fs = false;

  static constexpr auto fields() {
    namespace r = support::record;
    return std::tuple{r::field("is_safe", &SafetyCheckResult::is_safe),
                      r::field("requires_hitl_approval", &SafetyCheckResult::requires_hitl_approval),
                      r::field("requires_admin", &SafetyCheckResult::requires_admin),
                      r::field("danger_reason", &SafetyCheckResult::danger_reason),
                      r::field("suggest_agent_fs", &SafetyCheckResult::suggest_agent_fs)};
  }
};

// Case-insensitive word classifier; never fails, never runs anything.
SafetyCheckResult check_command_safety(std::string_view command);
nlohmann::ordered_json to_json(const SafetyCheckResult& verdict);

}  // namespace wrenly::privilege
