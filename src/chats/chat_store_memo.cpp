// Reading and writing store.json, and the memo of the last text this process saw.
#include "chats/chat_store_memo.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::chat_history {

namespace sfs = support::fs;
namespace unicode = support::unicode;
using error::WrenlyError;

namespace {

// The file's bytes, or nullopt when there is no file.
std::expected<std::optional<std::string>, WrenlyError> read_store_text(
    const std::filesystem::path& dir) {
  if (auto made = sfs::create_private_dirs(dir); !made)
    return std::unexpected(error::fs("Could not create chat storage directory.", made.error()));
  auto bytes = sfs::read_file(dir / kStoreFileName);
  if (!bytes) return std::unexpected(error::fs("Could not read chat store.", bytes.error()));
  return std::move(*bytes);
}

std::expected<ChatStore, WrenlyError> parse_store_text(std::string_view text) {
  if (auto bad = unicode::first_invalid_utf8(text))
    return std::unexpected(error::fs(
        "Could not read chat store.",
        fmt::format("stream did not contain valid UTF-8 (byte offset {})", *bad)));
  auto store = parse_store(text);
  if (!store) return std::unexpected(error::fs("Chat store file is corrupted.", store.error()));
  return std::move(*store);
}

std::expected<void, WrenlyError> write_store_file(const std::filesystem::path& dir,
                                                 std::string_view text) {
  if (auto made = sfs::create_private_dirs(dir); !made)
    return std::unexpected(error::fs("Could not create chat storage directory.", made.error()));
  if (auto written = sfs::write_file_atomic(dir / kStoreFileName, text, 0600); !written)
    return std::unexpected(error::fs("Could not save chat store.", written.error()));
  return {};
}

}  // namespace

std::expected<ChatStore, WrenlyError> load_store(const std::filesystem::path& dir) {
  auto text = read_store_text(dir);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ChatStore{};
  return parse_store_text(**text);
}

std::expected<void, WrenlyError> save_store(const std::filesystem::path& dir,
                                           const ChatStore& store) {
  return write_store_file(dir, write_store(store));
}

// ---- the memo ----

std::expected<StoreMemo::Loaded, WrenlyError> StoreMemo::load(const std::filesystem::path& dir) {
  auto bytes = read_store_text(dir);
  if (!bytes) return std::unexpected(bytes.error());
  const std::filesystem::path file = dir / kStoreFileName;
  if (!*bytes) {
    forget();
    return Loaded{};
  }
  if (has_store_ && file == file_ && **bytes == text_) {
    has_store_ = false;
    return Loaded{std::move(store_), spans_};
  }
  forget();
  auto store = parse_store_text(**bytes);
  if (!store) return std::unexpected(store.error());
  file_ = file;
  text_ = std::move(**bytes);
  return Loaded{std::move(*store), {}};
}

void StoreMemo::put_back(const std::filesystem::path& dir, ChatStore store) {
  if (file_ != dir / kStoreFileName) return;
  store_ = std::move(store);
  has_store_ = true;
}

std::expected<void, WrenlyError> StoreMemo::save(const std::filesystem::path& dir, ChatStore store,
                                                 const std::vector<SessionSpan>& spans) {
  const std::filesystem::path file = dir / kStoreFileName;
  const bool reuse = file == file_ && !spans.empty();
  std::string text;
  text.reserve(std::max(size_hint(store), reuse ? text_.size() + 4096 : 0));
  std::vector<SessionSpan> new_spans;
  write_store_reusing(text, store, reuse ? std::string_view(text_) : std::string_view(),
                      reuse ? &spans : nullptr, &new_spans);
  auto written = write_store_file(dir, text);
  forget();
  if (!written) return std::unexpected(written.error());
  file_ = file;
  text_ = std::move(text);
  spans_ = std::move(new_spans);
  store_ = std::move(store);
  has_store_ = true;
  return {};
}

void StoreMemo::forget() {
  file_.clear();
  text_ = std::string();
  spans_.clear();
  store_ = ChatStore{};
  has_store_ = false;
}

}  // namespace wrenly::chat_history
