#pragma once
// The store file as this process last read or wrote it, so that commands need not parse or
// write again what has not changed.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "chats/chat_history.hpp"
#include "chats/chat_store_writer.hpp"

namespace wrenly::chat_history {

// The text of the store file as this process last read or wrote it, with the store it holds.
// Every command still reads the whole file; only when the file holds exactly that text is the
// parse skipped, so what a command sees is always what the file says. For a text this process
// wrote, the memo also knows where each session lies, so a save re-encodes only the sessions
// the command changed.
class StoreMemo {
public:
  struct Loaded {
    ChatStore store;
    std::vector<SessionSpan> spans;  // parallel to store.sessions; empty when not known
  };

  // The store in `dir`, read by the file rules.
  std::expected<Loaded, error::WrenlyError> load(const std::filesystem::path& dir);

  // Takes back a store that `load` handed out and the command left unchanged.
  void put_back(const std::filesystem::path& dir, ChatStore store);

  // Writes the store; `spans` are those `load` gave, adjusted to the command's changes.
  std::expected<void, error::WrenlyError> save(const std::filesystem::path& dir, ChatStore store,
                                               const std::vector<SessionSpan>& spans);

private:
  void forget();

  std::filesystem::path file_;
  std::string text_;
  std::vector<SessionSpan> spans_;
  ChatStore store_;
  bool has_store_ = false;
};

}  // namespace wrenly::chat_history
