#pragma once
// The store file as this process last read or wrote it, so that commands need not read, parse
// or write again what has not changed.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chats/chat_history.hpp"
#include "chats/chat_store_writer.hpp"
#include "support/fsutil.hpp"

namespace wrenly::chat_history {

// The text of the store file as this process last read or wrote it, with the store it holds
// and the file's stamp (identity, size, modification time) at that moment. A command reads the
// file again unless the stamp vouches for it; when what it reads is that same text, the parse
// is skipped too. So what a command sees is always what the file says. For a text in the
// writer's own form, the memo also knows where each session lies, so a save re-encodes only the
// sessions the command changed, and a listing that changes nothing writes nothing.
//
// At 200 chats of 200 messages (20 MB) this brings a save down to about what reading the file
// and writing it durably cost, and a listing to well under a millisecond (bench/chat_store_bench
// prints each beside that floor).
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

  // Writes the store unless the file already holds exactly what would be written. `unchanged`
  // tells that the store is the one `load` gave, as it gave it.
  std::expected<void, error::WrenlyError> save_if_different(const std::filesystem::path& dir,
                                                            ChatStore store,
                                                            const std::vector<SessionSpan>& spans,
                                                            bool unchanged);

private:
  // The text of `store`, copying what `spans` allow from the known text.
  std::string render(const std::filesystem::path& file, const ChatStore& store,
                     const std::vector<SessionSpan>& spans, std::vector<SessionSpan>& new_spans) const;
  std::expected<void, error::WrenlyError> write(const std::filesystem::path& dir, ChatStore store,
                                                std::string text, std::vector<SessionSpan> spans);
  void remember(ChatStore store, std::vector<SessionSpan> spans);
  void forget();

  std::filesystem::path file_;         // empty: nothing known
  std::optional<support::fs::FileStamp> stamp_;
  std::string text_;                   // the file's bytes as of stamp_
  std::vector<SessionSpan> spans_;     // where each session lies in text_ (writer form only)
  bool in_writer_form_ = false;
  ChatStore store_;                    // the store text_ holds, when has_store_
  bool has_store_ = false;             // false while a command holds the store
};

}  // namespace wrenly::chat_history
