#pragma once
// The store's pretty text, written by hand: it agrees byte for byte with nlohmann's dump(2) of
// the same records (the tests pin that) and can copy unchanged sessions from an earlier text.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "chats/chat_history.hpp"

namespace wrenly::chat_history {

// Where one session's text lies in a store text this process wrote. A session's text does not
// depend on its place in the list, so an unchanged session can be copied into the next text.
struct SessionSpan {
  std::string id;
  std::size_t offset = 0;
  std::size_t size = 0;  // 0: not reusable
};

// A capacity that the text of `store` will most likely fit in.
std::size_t size_hint(const ChatStore& store);

// Appends the file form of `store` to `out`. `old_text` and `old_spans` (parallel to the
// sessions, possibly shorter) name sessions whose earlier text can be copied; `spans`, when
// given, receives where each session went.
void write_store_reusing(std::string& out, const ChatStore& store, std::string_view old_text,
                         const std::vector<SessionSpan>* old_spans,
                         std::vector<SessionSpan>* spans);

}  // namespace wrenly::chat_history
