#pragma once
// Tells one real shell command line from English prose, by fixed word lists and character
// rules. Runs nothing, never fails.
#include <string_view>

namespace wrenly::shell_syntax {

inline constexpr std::size_t kMaxCommandBytes = 2000;
inline constexpr std::size_t kMaxFirstWordBytes = 128;

// False also for a text holding a control character other than tab, line feed and carriage
// return: a terminal or line editor acts on those, so the shell would not run the text as
// written.
bool looks_like_shell_command(std::string_view text);

// looks_like_shell_command of the text with Unicode white space trimmed at both ends.
bool validate_shell_command(std::string_view text);

}  // namespace wrenly::shell_syntax
