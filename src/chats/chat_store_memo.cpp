// Reading and writing store.json, and the memo of the last text this process saw.
#include "chats/chat_store_memo.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/unicode.hpp"

namespace wrenly::chat_history {

namespace sfs = support::fs;
namespace unicode = support::unicode;
using error::WrenlyError;

namespace {

std::expected<void, WrenlyError> make_folder(const std::filesystem::path& dir) {
  if (auto made = sfs::create_private_dirs(dir); !made)
    return std::unexpected(error::fs("Could not create chat storage directory.", made.error()));
  return {};
}

// Checks the encoding before the parser runs, since parse_store expects valid UTF-8. A bad byte is
// reported as a read failure with its offset; text that is UTF-8 but breaks the record rules is
// reported as a corrupted file.
std::expected<ChatStore, WrenlyError> parse_store_text(std::string_view text) {
  if (auto bad = unicode::first_invalid_utf8(text))
    return std::unexpected(error::fs(
        "Could not read chat store.",
        fmt::format("stream did not contain valid UTF-8 (byte offset {})", *bad)));
  auto store = parse_store(text);
  if (!store) return std::unexpected(error::fs("Chat store file is corrupted.", store.error()));
  return std::move(*store);
}

// Makes the folder first, so a save works even before any load. When `stamp` is given it receives
// the stamp of the file just written, which the memo keeps so that a later load can recognise the
// file without reading its bytes.
std::expected<void, WrenlyError> write_store_file(const std::filesystem::path& dir,
                                                 std::string_view text,
                                                 sfs::FileStamp* stamp = nullptr) {
  if (auto made = make_folder(dir); !made) return made;
  if (auto written = sfs::write_file_atomic(dir / kStoreFileName, text, 0600, stamp); !written)
    return std::unexpected(error::fs("Could not save chat store.", written.error()));
  return {};
}

}  // namespace

std::expected<ChatStore, WrenlyError> load_store(const std::filesystem::path& dir) {
  if (auto made = make_folder(dir); !made) return std::unexpected(made.error());
  auto text = sfs::read_file(dir / kStoreFileName);
  if (!text) return std::unexpected(error::fs("Could not read chat store.", text.error()));
  // No file yet is not an error: the caller gets version 1 with no sessions.
  if (!*text) return ChatStore{};
  return parse_store_text(**text);
}

std::expected<void, WrenlyError> save_store(const std::filesystem::path& dir,
                                           const ChatStore& store) {
  return write_store_file(dir, write_store(store));
}

// ---- the memo ----

std::expected<StoreMemo::Loaded, WrenlyError> StoreMemo::load(const std::filesystem::path& dir) {
  if (auto made = make_folder(dir); !made) return std::unexpected(made.error());
  const std::filesystem::path file = dir / kStoreFileName;
  const bool known = !file_.empty() && file == file_;
  // A null stamp forces a full read; one is passed only when the memo is about this same file.
  auto read = sfs::read_file_unless(file, known && stamp_ ? &*stamp_ : nullptr);
  if (!read) return std::unexpected(error::fs("Could not read chat store.", read.error()));
  switch (read->what) {
    case sfs::FileRead::What::Absent:
      forget();
      return Loaded{};
    case sfs::FileRead::What::Unchanged:
      break;
    case sfs::FileRead::What::Read: {
      // The file was rewritten with the same bytes or merely touched: only the stamp is renewed,
      // and the parsed store and the spans stay usable.
      if (known && read->bytes == text_) {
        stamp_ = read->stamp;
        break;
      }
      // Forgets before parsing, so that a text that fails to parse leaves nothing known. It also
      // drops the spans, which described the old text; the next save then encodes every session.
      forget();
      auto store = parse_store_text(read->bytes);
      if (!store) return std::unexpected(store.error());
      file_ = file;
      stamp_ = read->stamp;
      text_ = std::move(read->bytes);
      store_ = std::move(*store);
      has_store_ = true;
      break;
    }
  }
  if (!has_store_) {
    // A command took the store and changed it without saving: read it again from the text.
    auto store = parse_store_text(text_);
    if (!store) {
      forget();
      return std::unexpected(store.error());
    }
    store_ = std::move(*store);
  }
  // The store is moved out, not copied, so the memo has none until put_back, save or
  // save_if_different returns one. A command that gives up in between leaves text_ in place, and
  // the next load parses that.
  has_store_ = false;
  return Loaded{std::move(store_), spans_};
}

void StoreMemo::put_back(const std::filesystem::path& dir, ChatStore store) {
  // Ignored when the memo knows nothing or another file by now, because store_ must match text_.
  if (file_.empty() || file_ != dir / kStoreFileName) return;
  store_ = std::move(store);
  has_store_ = true;
}

std::string StoreMemo::render(const std::filesystem::path& file, const ChatStore& store,
                              const std::vector<SessionSpan>& spans,
                              std::vector<SessionSpan>& new_spans) const {
  // Spans are offsets into text_, so copying needs the same file, a text in the writer's own form
  // and spans from `load`; otherwise every session is encoded.
  const bool reuse = !file_.empty() && file == file_ && in_writer_form_ && !spans.empty();
  std::string text;
  text.reserve(std::max(size_hint(store), reuse ? text_.size() + 4096 : 0));
  write_store_reusing(text, store, reuse ? std::string_view(text_) : std::string_view(),
                      reuse ? &spans : nullptr, &new_spans);
  return text;
}

std::expected<void, WrenlyError> StoreMemo::write(const std::filesystem::path& dir,
                                                  ChatStore store, std::string text,
                                                  std::vector<SessionSpan> spans) {
  sfs::FileStamp stamp;
  auto written = write_store_file(dir, text, &stamp);
  // Cleared whether or not the write worked: after a failure the next load goes to the file
  // instead of relying on what was known before.
  forget();
  if (!written) return written;
  file_ = dir / kStoreFileName;
  stamp_ = stamp;
  text_ = std::move(text);
  remember(std::move(store), std::move(spans));
  return {};
}

void StoreMemo::remember(ChatStore store, std::vector<SessionSpan> spans) {
  spans_ = std::move(spans);
  in_writer_form_ = true;
  store_ = std::move(store);
  has_store_ = true;
}

std::expected<void, WrenlyError> StoreMemo::save(const std::filesystem::path& dir, ChatStore store,
                                                 const std::vector<SessionSpan>& spans) {
  const std::filesystem::path file = dir / kStoreFileName;
  std::vector<SessionSpan> new_spans;
  std::string text = render(file, store, spans, new_spans);
  return write(dir, std::move(store), std::move(text), std::move(new_spans));
}

std::expected<void, WrenlyError> StoreMemo::save_if_different(const std::filesystem::path& dir,
                                                              ChatStore store,
                                                              const std::vector<SessionSpan>& spans,
                                                              bool unchanged) {
  const std::filesystem::path file = dir / kStoreFileName;
  const bool known = !file_.empty() && file == file_ && stamp_;
  // The store is as loaded and text_ is already in writer form, so rendering would only produce
  // text_ again.
  if (known && unchanged && in_writer_form_) {
    put_back(dir, std::move(store));
    return {};
  }
  std::vector<SessionSpan> new_spans;
  std::string text = render(file, store, spans, new_spans);
  // A text that was read from disk is not yet known to be in writer form. If rendering gives the
  // same text, nothing is written, but the form and the spans are now known, and the next
  // unchanged call returns early above.
  if (known && text == text_) {
    remember(std::move(store), std::move(new_spans));
    return {};
  }
  return write(dir, std::move(store), std::move(text), std::move(new_spans));
}

void StoreMemo::forget() {
  file_.clear();
  stamp_.reset();
  text_ = std::string();
  spans_.clear();
  in_writer_form_ = false;
  store_ = ChatStore{};
  has_store_ = false;
}

}  // namespace wrenly::chat_history
