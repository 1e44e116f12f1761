#include "host/page_message.hpp"

namespace wrenly::host {

std::expected<PageCall, std::string> parse_page_call(std::string_view json_text) {
  nlohmann::json message = nlohmann::json::parse(json_text, nullptr, false);
  if (!message.is_object()) return std::unexpected(std::string(kInvalidMessageText));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return std::unexpected(std::string(kInvalidMessageText));
  PageCall call;
  call.cmd = cmd->get<std::string>();
  if (auto args = message.find("args"); args != message.end()) call.payload.json = std::move(*args);
  return call;
}

}  // namespace wrenly::host
