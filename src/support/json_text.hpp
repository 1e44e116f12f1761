#pragma once
// Checks and repairs on JSON text before a reader sees it.
#include <cstddef>
#include <string>
#include <string_view>

namespace wrenly::support::json_text {

// Copies a JSON text, turning each \u escape of a surrogate that has no partner into \uFFFD, so
// a reader takes it as the replacement character instead of refusing the whole text.
std::string mend_lone_surrogates(std::string_view text);

// Whether arrays and objects nest deeper than `limit` (brackets inside strings do not count).
// Stops at the first level past the limit, so it is cheap on hostile input.
bool nests_deeper_than(std::string_view text, std::size_t limit);

}  // namespace wrenly::support::json_text
