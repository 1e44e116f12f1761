/*
 * Turns one JSON text from the page into a PageCall or a fixed error text, checking the nesting
 * depth before it repairs or parses anything.
 */
#include "host/page_message.hpp"

#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace wrenly::host {

std::expected<PageCall, std::string> parse_page_call(std::string_view json_text) {
  if (support::json_text::nests_deeper_than(json_text, kMaxMessageNesting)) return std::unexpected(std::string(kTooDeepText));
  // Text from the page is read leniently: invalid UTF-8 and lone surrogates become U+FFFD.
  std::string lossy;
  // json_text now views lossy, which therefore has to live until the parse is done.
  if (support::unicode::first_invalid_utf8(json_text)) json_text = lossy = support::unicode::lossy_utf8(json_text);
  // With exceptions off, a syntax error yields a discarded value, which the is_object test turns
  // into the error text.
  nlohmann::json message = nlohmann::json::parse(support::json_text::mend_lone_surrogates(json_text), nullptr, false);
  if (!message.is_object()) return std::unexpected(std::string(kInvalidMessageText));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected(std::string(kInvalidMessageText));
  PageCall call;
  call.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) call.payload.json = std::move(*args);
  return call;
}

}  // namespace wrenly::host
