/*
 * Lists, reads, writes and searches files for the agent without following a link that path
 * resolution has not already settled. An operation first has its path checked by resolve_fs_path,
 * which yields a Target: a resolved path and the base folder it must stay below. The file is then
 * opened from "/" down through the base by open_checked, which refuses links, so a link put in
 * place after the check makes the open fail. Results go back as structs that the commands turn
 * into JSON; writes are also entered in the audit log.
 */
#include "shell/agent_fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "shell/agent_audit.hpp"
#include "gates/agent_settings.hpp"
#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "gates/path_token.hpp"
#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::agent_fs {
namespace {

namespace stdfs = std::filesystem;
namespace unicode = support::unicode;

using support::fs::Fd;
using path_token::components;

// When set, open_below skips openat2 and walks the components itself. Relaxed order is enough
// because no other data depends on the flag.
std::atomic<bool> g_force_walk{false};

std::string os_text(int err) { return support::fs::errno_text(err); }

std::string text_of(const stdfs::path& p) { return unicode::lossy_utf8(p.native()); }

std::string fs_err(std::string message, std::optional<std::string> detail = std::nullopt) {
  return error::into_invoke_err(error::fs(std::move(message), std::move(detail)));
}

// ---- opening without following links ----

// A checked path: absolute and free of links as resolution answered it, and the folder below
// which it must stay (the workspace root for a path inside it, else "/").
struct Target {
  stdfs::path path;
  stdfs::path base;
  std::string text;       // the path for replies and messages
  stdfs::path workspace;  // the canonical workspace root; empty when it does not exist

  // Drops as many leading components as the base has, which relies on the base being a prefix of
  // the path. With base /home/u/ws, the path /home/u/ws/src/a.c gives {"src", "a.c"}; the base
  // itself gives an empty list.
  std::vector<std::string> below_base() const {
    auto all = components(path);
    auto skip = components(base).size();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(skip, all.size())), all.end()};
  }
};

std::expected<Fd, int> openat2_beneath(int dirfd, const std::string& rel, int flags) {
  // Must start zeroed: openat2 rejects a mode that is set without a creating flag, and flags or
  // resolve bits it doesn't know.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // The kernel applies these rules to the whole path in one call: it may not leave dirfd, and no
  // component may be a symbolic or magic link.
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(errno);
  return Fd(static_cast<int>(fd));
}

// Opens `name`, one component, in `dirfd` without following it when it is a link.
std::expected<Fd, int> open_component(int dirfd, const std::string& name, int flags) {
  // Going up would leave the folder. EXDEV is also what openat2 reports for a path that escapes
  // its start.
  if (name == "..") return std::unexpected(EXDEV);
  int fd;
  do {
    fd = ::openat(dirfd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // Saved first because the fstatat below may overwrite errno.
    int err = errno;
    // O_DIRECTORY on a link reports ENOTDIR; say what it is.
    struct stat st;
    if (err == ENOTDIR && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      err = ELOOP;
    return std::unexpected(err);
  }
  Fd out(fd);
  if (flags & O_PATH) {
    // O_PATH | O_NOFOLLOW opens a link itself instead of refusing it.
    struct stat st;
    if (::fstat(out.get(), &st) != 0) return std::unexpected(errno);
    if (S_ISLNK(st.st_mode)) return std::unexpected(ELOOP);
  }
  return out;
}

// The walk: every component opened in its parent with O_NOFOLLOW.
std::expected<Fd, int> walk_open(int dirfd, const std::vector<std::string>& parts, int flags) {
  // No components means the folder itself, reopened with the wanted flags.
  if (parts.empty()) return open_component(dirfd, ".", flags);
  Fd current;
  int at = dirfd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    // O_PATH needs no read permission on the folders in between, just the right to pass through
    // them.
    auto next = open_component(at, parts[i], O_PATH | O_DIRECTORY);
    if (!next) return next;
    // Replaces the previous parent once its child is open. at is a bare number, so current must
    // keep the folder open until the next step has used it.
    current = std::move(*next);
    at = current.get();
  }
  return open_component(at, parts.back(), flags);
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out.push_back('/');
    out += p;
  }
  // An empty relative path would be refused with ENOENT, so the folder itself is named ".".
  return out.empty() ? std::string(".") : out;
}

// Opens a link-free absolute path below `dirfd` (a folder fd), refusing any link on the way.
std::expected<Fd, int> open_below(int dirfd, const std::vector<std::string>& parts, int flags) {
  if (!g_force_walk.load(std::memory_order_relaxed)) {
    auto fd = openat2_beneath(dirfd, joined(parts), flags);
    // Falls back to the walk when the kernel lacks openat2 (ENOSYS) or a system call filter may
    // have blocked it (EPERM). Other errors, such as ELOOP for a link on the way, are final
    // answers and are returned at once.
    if (fd || (fd.error() != ENOSYS && fd.error() != EPERM)) return fd;
  }
  return walk_open(dirfd, parts, flags);
}

std::expected<Fd, int> open_root() {
  // O_PATH gives an anchor for relative opens without opening the folder for reading.
  int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

std::expected<Fd, int> open_base(const Target& t) {
  // A relative path would otherwise be taken as if it began at "/".
  if (!t.path.is_absolute() || !t.base.is_absolute()) return std::unexpected(EINVAL);
  auto root = open_root();
  if (!root) return root;
  auto parts = components(t.base);
  if (parts.empty()) return root;
  // The base is opened without following links too, so a workspace folder replaced by a link after
  // resolution is refused.
  return open_below(root->get(), parts, O_PATH | O_DIRECTORY);
}

// The base descriptor can close on return, since the opened file doesn't depend on it.
std::expected<Fd, int> open_checked(const Target& t, int flags) {
  auto base = open_base(t);
  if (!base) return base;
  return open_below(base->get(), t.below_base(), flags);
}

// ---- resolution ----

std::expected<Target, std::string> resolve_fs_path(path_token::PathTokenState& tokens,
                                                   agent_settings::AgentSettingsState& settings_state,
                                                   std::string_view path, bool write, const Approval& approval) {
  // The system calls below take C strings and would stop at the NUL, opening another path than the
  // one checked.
  if (support::fs::holds_nul(path)) return std::unexpected(fs_err(std::string(support::fs::kPathHasNul)));
  auto settings = agent_settings::read_settings(settings_state);
  // The decision on access is made here, from the workspace root, the settings, the kind of access
  // and the caller's approval. A missing approval flag counts as false, and the system's own
  // dependencies are used unless the caller passes others.
  auto resolved = path_token::resolve_agent_path_with_token(path, settings.workspace_root, settings.yolo, tokens,
                                                            write, approval.token, approval.approved.value_or(false),
                                                            approval.deps ? *approval.deps : gate_token::system_deps());
  if (!resolved) return std::unexpected(resolved.error());
  Target t;
  t.path = std::move(*resolved);
  std::error_code ec;
  // A root that can't be resolved leaves workspace empty, and the base then becomes "/".
  auto root = stdfs::canonical(settings.workspace_root, ec);
  if (!ec && root.is_absolute()) t.workspace = root;
  // A path outside the workspace that was still admitted is opened from "/". Links are refused
  // there as well; what falls away is the confinement to the workspace.
  t.base = !t.workspace.empty() && path_token::is_within(t.path, t.workspace) ? t.workspace : stdfs::path("/");
  t.text = text_of(t.path);
  return t;
}

// Expects a single name from a folder listing. The child keeps the parent's base, so it is opened
// with the same confinement.
Target child_of(const Target& parent, const std::string& name) {
  Target t;
  t.path = parent.path / name;
  t.base = parent.base;
  t.text = text_of(t.path);
  t.workspace = parent.workspace;
  return t;
}

// Up to `limit` bytes of the file, stopping at its end.
std::expected<std::string, int> read_up_to(int fd, std::size_t limit) {
  std::string out;
  if (int err = support::fs::read_up_to(fd, limit, 65536, out)) return std::unexpected(err);
  return out;
}

// Opens a checked regular file for reading; a FIFO or a device is never opened for reading.
std::expected<std::pair<Fd, struct stat>, int> open_regular(const Target& t, bool& is_dir) {
  is_dir = false;
  // Looks at the type through an O_PATH descriptor first, because opening a FIFO or a device for
  // reading can block or have side effects.
  auto probe = open_checked(t, O_PATH);
  if (!probe) return std::unexpected(probe.error());
  struct stat st;
  if (::fstat(probe->get(), &st) != 0) return std::unexpected(errno);
  if (S_ISDIR(st.st_mode)) {
    is_dir = true;
    return std::unexpected(EISDIR);
  }
  // fs_read_inner turns EINVAL into the "Not a regular file" text, so the two must stay in step.
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  // The path is opened a second time and may have changed since the probe. O_NONBLOCK keeps a FIFO
  // from blocking the open, and O_NOCTTY keeps a terminal from becoming the controlling one.
  auto fd = open_checked(t, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!fd) return std::unexpected(fd.error());
  // Repeated on the descriptor that will be read, so type and size describe the very file that was
  // opened.
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(EINVAL);
  return std::pair<Fd, struct stat>{std::move(*fd), st};
}

constexpr const char* kNotRegular = "Not a regular file";

// ---- listing ----

struct RawEntry {
  std::string name;
  struct stat st;
};

// Every entry of the folder with its own metadata (links not followed), in listing order.
// An entry whose metadata cannot be read ends the listing with its error, or is left out
// when `skip_unreadable`.
std::expected<std::vector<RawEntry>, int> read_entries(Fd dir, bool skip_unreadable = false) {
  DIR* d = ::fdopendir(dir.get());
  if (!d) return std::unexpected(errno);
  // After a successful fdopendir the stream owns the descriptor, and closedir closes it. Releasing
  // it earlier would leak it when fdopendir fails; keeping it would close it twice.
  dir.release();
  std::vector<RawEntry> out;
  int err = 0;
  for (;;) {
    // readdir returns null both at the end and on an error. A zeroed errno is what tells the two
    // apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      err = errno;
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    RawEntry r{e->d_name, {}};
    if (::fstatat(::dirfd(d), e->d_name, &r.st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (skip_unreadable) continue;
      err = errno;
      break;
    }
    out.push_back(std::move(r));
  }
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  return out;
}

// ---- search ----

class Searcher {
public:
  // The query must arrive in lower case, since lines are lowered before they are compared with it.
  Searcher(std::string lowered_query, stdfs::path workspace_root, stdfs::path search_root)
      : query_(std::move(lowered_query)),
        workspace_root_(std::move(workspace_root)),
        search_root_(std::move(search_root)) {}

  // `real` is where the folder is (link-free); `shown` the path the walk took to it.
  // The root's listing failure is reported; below it, folders that cannot be read are skipped.
  std::expected<void, int> search_dir(const Target& real, const stdfs::path& shown, bool is_root) {
    // Goes depth first, in listing order, until the match limit is reached. Hitting the limit ends
    // the search without an error.
    if (full()) return {};
    auto fd = open_checked(real, O_RDONLY | O_DIRECTORY);
    if (!fd) return is_root ? std::unexpected(fd.error()) : std::expected<void, int>{};
    struct stat st;
    // Device and inode identify a folder whatever path led to it. Remembering them ends cycles
    // made by links and keeps a folder from being searched twice.
    if (::fstat(fd->get(), &st) == 0) visited_.insert({st.st_dev, st.st_ino});
    auto entries = read_entries(std::move(*fd), true);
    if (!entries) return is_root ? std::unexpected(entries.error()) : std::expected<void, int>{};
    for (const auto& e : *entries) {
      if (full()) return {};
      // Tested on entries, not on the starting folder, so a search started directly in
      // node_modules still works.
      if (skipped_name(e.name)) continue;
      Target child = child_of(real, e.name);
      stdfs::path child_shown = shown / e.name;
      // The metadata is the entry's own, so a link shows up as a link here whatever it points to.
      if (S_ISLNK(e.st.st_mode)) {
        follow_link(child, child_shown);
      } else if (S_ISDIR(e.st.st_mode)) {
        if (visited_.contains({e.st.st_dev, e.st.st_ino})) continue;
        (void)search_dir(child, child_shown, false);
      } else if (S_ISREG(e.st.st_mode)) {
        search_file(child, child_shown);
      }
    }
    return {};
  }

  std::vector<FsSearchMatch> take() { return std::move(matches_); }

private:
  bool full() const { return matches_.size() >= kMaxMatches; }

  static bool skipped_name(const std::string& name) {
    // Leaves out hidden names and folders that commonly hold build output or installed packages; a
    // plain file with one of these names is skipped too.
    return name.starts_with('.') || name == "target" || name == "node_modules";
  }

  // A link is followed only to a place the workspace test (or the approved search root) admits.
  void follow_link(const Target& link, const stdfs::path& shown) {
    auto resolution = path_token::resolve(link.path.native(), workspace_root_);
    // Without a known workspace root the resolver's answer about being inside isn't used, and the
    // search root alone decides.
    bool in_workspace = !workspace_root_.empty() && resolution.inside;
    bool admitted = in_workspace || path_token::is_within(resolution.path, search_root_);
    if (!admitted || !resolution.path.is_absolute()) return;
    Target target;
    target.path = resolution.path;
    // A target inside the workspace keeps the tighter base, while one admitted through the search
    // root has to be opened from "/".
    target.base = in_workspace ? workspace_root_ : stdfs::path("/");
    target.text = text_of(target.path);
    target.workspace = workspace_root_;
    auto probe = open_checked(target, O_PATH);  // a target that still holds a link is refused here
    if (!probe) return;
    struct stat st;
    if (::fstat(probe->get(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      if (visited_.contains({st.st_dev, st.st_ino})) return;
      (void)search_dir(target, shown, false);
    } else if (S_ISREG(st.st_mode)) {
      // Just folders are remembered as visited, so a file reached both directly and through a link
      // is searched under both names.
      search_file(target, shown);
    }
  }

  void search_file(const Target& file, const stdfs::path& shown) {
    bool is_dir = false;
    auto opened = open_regular(file, is_dir);
    if (!opened) return;
    // Refuses a large file from its metadata, before any of it is read.
    if (static_cast<std::uint64_t>(opened->second.st_size) > kMaxReadBytes) return;
    // Asks for one byte beyond the limit, so a file that grew after the size check is noticed and
    // skipped.
    auto bytes = read_up_to(opened->first.get(), kMaxReadBytes + 1);
    if (!bytes || bytes->size() > kMaxReadBytes) return;
    // A NUL byte marks the file as binary. The whole content is tested here, while fs_read_inner
    // looks at the first part alone.
    if (bytes->find('\0') != std::string::npos) return;
    std::string text = unicode::lossy_utf8(*bytes);
    std::string shown_text = text_of(shown);
    std::string_view rest = text;
    std::uint64_t number = 0;
    // "a\r\nb\n" yields the lines "a" and "b", numbered 1 and 2: the carriage return goes with its
    // line feed, and a final line feed opens no further line. A full result list stops the scan
    // within the file.
    while (!rest.empty() && !full()) {
      auto nl = rest.find('\n');
      std::string_view line = rest.substr(0, nl);
      if (nl != std::string_view::npos) {
        rest.remove_prefix(nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
      } else {
        rest = {};
      }
      ++number;
      // Both sides are lowered, so case doesn't matter, while the reported text keeps its original
      // case.
      if (unicode::to_lower(line).find(query_) != std::string::npos)
        matches_.push_back({shown_text, number, std::string(unicode::first_chars(line, kMatchTextChars))});
    }
  }

  std::string query_;
  stdfs::path workspace_root_;
  stdfs::path search_root_;
  std::set<std::pair<dev_t, ino_t>> visited_;
  std::vector<FsSearchMatch> matches_;
};

// ---- writing ----

// mkdir -p of `parts` below `dirfd`, never through a link; answers the last folder.
std::expected<Fd, int> make_dirs(Fd start, const std::vector<std::string>& parts) {
  Fd current = std::move(start);
  for (const auto& name : parts) {
    // An existing name is accepted here and judged by the open below, which fails if it is a link
    // or not a folder. Folders made before a failure stay in place.
    if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(errno);
    auto next = open_component(current.get(), name, O_PATH | O_DIRECTORY);
    if (!next) return next;
    current = std::move(*next);
  }
  return current;
}

// Replaces (or creates) `leaf` in the folder with the content: a temporary file beside it,
// synced, then renamed over it. An existing file keeps its mode; a failure leaves it untouched.
std::expected<void, std::string> replace_file(int dirfd, const std::string& leaf, std::string_view content,
                                              const std::string& shown) {
  // Looks at what the name holds now, without following a link. The rename at the end would
  // silently replace a link, a FIFO or a device, so those are refused here.
  struct stat old;
  bool exists = false;
  if (::fstatat(dirfd, leaf.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    exists = true;
    if (S_ISDIR(old.st_mode)) return std::unexpected(os_text(EISDIR));
    if (S_ISLNK(old.st_mode)) return std::unexpected(os_text(ELOOP));
    if (!S_ISREG(old.st_mode)) return std::unexpected(fmt::format("{}: {}", kNotRegular, shown));
  } else if (errno != ENOENT) {
    return std::unexpected(os_text(errno));
  }

  // New files get the usual 0666 less the umask; a replacement starts private until its mode is set.
  std::string tmp;
  // Created in the target's own folder, because a rename replaces a file atomically within one
  // file system and can't cross to another.
  auto created = support::fs::create_temp_at(dirfd, ".wrenly-write-", "", exists ? 0600 : 0666, tmp);
  if (!created) return std::unexpected(os_text(created.error()));
  Fd out = std::move(*created);
  // The error number comes in as an argument, so it is read before the close and the unlink can
  // change errno.
  auto abandon = [&](int err) -> std::expected<void, std::string> {
    out.reset();
    ::unlinkat(dirfd, tmp.c_str(), 0);
    return std::unexpected(os_text(err));
  };
  if (exists) {
    // The owner is set before the mode because changing the owner can clear the setuid and setgid
    // bits, which the fchmod then restores.
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(out.get(), old.st_uid, old.st_gid) != 0) {
      // Not permitted for another owner's file: the replacement stays ours.
    }
    if (::fchmod(out.get(), old.st_mode & 07777) != 0) return abandon(errno);
  }
  if (int err = support::fs::write_all(out.get(), content)) return abandon(err);
  // The data must reach the disk before the rename. Otherwise a crash could leave the new name on
  // an empty or partial file.
  if (::fsync(out.get()) != 0) return abandon(errno);
  // Closed by hand because close can report a late write error. release gives up ownership first,
  // so neither abandon nor the destructor closes the number again.
  if (::close(out.release()) != 0) return abandon(errno);
  // Readers see either the old file or the complete new one.
  if (::renameat(dirfd, tmp.c_str(), dirfd, leaf.c_str()) != 0) return abandon(errno);
  support::fs::sync_folder_at(dirfd, ".");  // best effort: the content is already in place
  return {};
}

}  // namespace

namespace detail {
void force_walk(bool on) { g_force_walk.store(on, std::memory_order_relaxed); }
}  // namespace detail

// ---- wire forms ----

nlohmann::ordered_json to_json(const FsEntry& e) {
  return {{"name", e.name}, {"isDir", e.is_dir}, {"size", e.size}};
}

nlohmann::ordered_json to_json(const FsListResult& r) {
  auto entries = nlohmann::ordered_json::array();
  for (const auto& e : r.entries) entries.push_back(to_json(e));
  return {{"path", r.path}, {"entries", std::move(entries)}};
}

nlohmann::ordered_json to_json(const FsReadResult& r) {
  return {{"path", r.path}, {"content", r.content}, {"truncated", r.truncated}, {"binary", r.binary}};
}

nlohmann::ordered_json to_json(const FsWriteResult& r) {
  return {{"path", r.path}, {"bytesWritten", r.bytes_written}};
}

nlohmann::ordered_json to_json(const FsSearchMatch& m) {
  return {{"path", m.path}, {"line", m.line}, {"text", m.text}};
}

nlohmann::ordered_json to_json(const FsSearchResult& r) {
  auto matches = nlohmann::ordered_json::array();
  for (const auto& m : r.matches) matches.push_back(to_json(m));
  return {{"query", r.query}, {"matches", std::move(matches)}};
}

// ---- operations ----

std::expected<FsListResult, std::string> fs_list_inner(path_token::PathTokenState& tokens,
                                                       agent_settings::AgentSettingsState& settings,
                                                       const std::optional<std::string>& path,
                                                       const Approval& approval) {
  // Without a path the resolver is given ".".
  auto target = resolve_fs_path(tokens, settings, path.value_or("."), false, approval);
  if (!target) return std::unexpected(target.error());
  auto dir = open_checked(*target, O_RDONLY | O_DIRECTORY);
  if (!dir) {
    // A missing folder and a path that is a file get the same answer.
    if (dir.error() == ENOENT || dir.error() == ENOTDIR)
      return std::unexpected(fs_err(fmt::format("Not a directory: {}", target->text)));
    return std::unexpected(fs_err("Failed to read directory.", os_text(dir.error())));
  }
  // Unlike the search, a listing fails as a whole if the metadata of one entry can't be read, so
  // it isn't silently incomplete.
  auto raw = read_entries(std::move(*dir));
  if (!raw) return std::unexpected(os_text(raw.error()));
  // Compares the raw bytes of the names, so "B" comes before "a" and the order doesn't depend on
  // the locale.
  std::sort(raw->begin(), raw->end(), [](const RawEntry& a, const RawEntry& b) { return a.name < b.name; });
  FsListResult result{target->text, {}};
  result.entries.reserve(raw->size());
  // Type and size are those of the entry itself: a link to a folder is listed with isDir false and
  // the link's own size.
  for (const auto& e : *raw)
    result.entries.push_back(
        {unicode::lossy_utf8(e.name), S_ISDIR(e.st.st_mode), static_cast<std::uint64_t>(e.st.st_size)});
  return result;
}

std::expected<FsReadResult, std::string> fs_read_inner(path_token::PathTokenState& tokens,
                                                       agent_settings::AgentSettingsState& settings,
                                                       std::string_view path, const Approval& approval) {
  auto target = resolve_fs_path(tokens, settings, path, false, approval);
  if (!target) return std::unexpected(target.error());
  bool is_dir = false;
  auto opened = open_regular(*target, is_dir);
  if (!opened) {
    if (is_dir) return std::unexpected(fs_err("Path is a directory; use fs_list."));
    return std::unexpected(
        fs_err("Failed to read file.", opened.error() == EINVAL ? kNotRegular : os_text(opened.error())));
  }
  auto& [fd, st] = *opened;
  // The extra byte shows whether the file goes on past the limit.
  auto bytes = read_up_to(fd.get(), kMaxReadBytes + 1);
  if (!bytes) return std::unexpected(fs_err("Failed to read file.", os_text(bytes.error())));
  auto size = static_cast<std::uint64_t>(st.st_size);
  // The search for a NUL covers the first kBinaryProbeBytes bytes; one further on doesn't make the
  // file binary.
  std::string_view probe = std::string_view(*bytes).substr(0, kBinaryProbeBytes);
  if (probe.find('\0') != std::string_view::npos)
    return FsReadResult{target->text,
                        fmt::format("(binary file, {} bytes \u2014 not shown)", size),
                        false, true};
  // Both tests are needed: the size was taken when the file was opened, and the file may have
  // grown since, or its metadata may report 0 as for many files in /proc.
  bool truncated = size > kMaxReadBytes || bytes->size() > kMaxReadBytes;
  // The cut is made in bytes and may split a character, so the conversion to valid text comes
  // after it.
  std::string_view kept = std::string_view(*bytes).substr(0, kMaxReadBytes);
  return FsReadResult{target->text, unicode::lossy_utf8(kept), truncated, false};
}

std::expected<FsWriteResult, std::string> fs_write_inner(host::AppHandle& app, path_token::PathTokenState& tokens,
                                                         agent_settings::AgentSettingsState& settings,
                                                         std::string_view path, std::string_view content,
                                                         const Approval& approval) {
  auto target = resolve_fs_path(tokens, settings, path, true, approval);
  if (!target) return std::unexpected(target.error());
  auto parts = target->below_base();
  if (parts.empty()) return std::unexpected(os_text(EISDIR));  // the base folder itself
  // The last component is the file, and the ones before it are folders to be created if missing.
  // The base itself must already exist.
  std::string leaf = parts.back();
  parts.pop_back();
  auto base = open_base(*target);
  if (!base) return std::unexpected(os_text(base.error()));
  auto parent = make_dirs(std::move(*base), parts);
  if (!parent) return std::unexpected(os_text(parent.error()));
  if (auto done = replace_file(parent->get(), leaf, content, target->text); !done)
    return std::unexpected(done.error());
  // Entered after the file is in place, so a failed write leaves no entry. The path and the size
  // are logged, not the content.
  agent_audit::log_action(app, "fs_write", fmt::format("{} ({} bytes)", target->text, content.size()));
  return FsWriteResult{target->text, content.size()};
}

std::expected<FsSearchResult, std::string> fs_search_inner(path_token::PathTokenState& tokens,
                                                           agent_settings::AgentSettingsState& settings,
                                                           std::string_view query,
                                                           const std::optional<std::string>& path,
                                                           const Approval& approval) {
  auto target = resolve_fs_path(tokens, settings, path.value_or("."), false, approval);
  if (!target) return std::unexpected(target.error());
  // Comes after the path check, so a refused path is reported even when the query is blank too.
  auto trimmed = unicode::trim(query);
  if (trimmed.empty()) return std::unexpected(fs_err("Search query cannot be empty."));
  // The search works on the lowered query, while the reply returns the trimmed one in its original
  // case.
  Searcher searcher(unicode::to_lower(trimmed), target->workspace, target->path);
  // The starting point must be a folder: a path to a file fails to open with O_DIRECTORY, and that
  // error is reported.
  if (auto done = searcher.search_dir(*target, target->path, true); !done)
    return std::unexpected(os_text(done.error()));
  return FsSearchResult{std::string(trimmed), searcher.take()};
}

// ---- commands ----

namespace {

template <class T>
host::CommandResult reply(const std::expected<T, std::string>& r) {
  if (!r) return std::unexpected(r.error());
  // The overload for T chooses the wire form, so a new result type needs a to_json of its own.
  return to_json(*r);
}

Approval approval_of(const support::args::Args& a) {
  // deps stays unset, so resolve_fs_path uses the system's dependencies for commands from the
  // page.
  return Approval{a.opt_text("pathApprovalToken"), a.opt_flag("pathApproved")};
}

}  // namespace

void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  using path_token::PathTokenState;
  using agent_settings::AgentSettingsState;
  table.add({.name = "agent_fs_list",
             .lane = host::Lane::Command,
             .args = {a::opt_text("path"), a::opt_text("pathApprovalToken"), a::opt_flag("pathApproved")},
             .injected = {"PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               auto& s = app.states();
               return reply(fs_list_inner(s.get<PathTokenState>(), s.get<AgentSettingsState>(),
                                          args.opt_text("path"), approval_of(args)));
             }});
  table.add({.name = "agent_fs_read",
             .lane = host::Lane::Command,
             .args = {a::text("path"), a::opt_text("pathApprovalToken"), a::opt_flag("pathApproved")},
             .injected = {"PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               auto& s = app.states();
               return reply(fs_read_inner(s.get<PathTokenState>(), s.get<AgentSettingsState>(), args.text("path"),
                                          approval_of(args)));
             }});
  table.add({.name = "agent_fs_write",
             .lane = host::Lane::Command,
             .args = {a::text("path"), a::text("content"), a::opt_text("pathApprovalToken"),
                      a::opt_flag("pathApproved")},
             .injected = {"app", "PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               // The write command alone passes app on, because the audit log needs it to find the
               // data folder.
               auto& s = app.states();
               return reply(fs_write_inner(app, s.get<PathTokenState>(), s.get<AgentSettingsState>(),
                                           args.text("path"), args.text("content"), approval_of(args)));
             }});
  table.add({.name = "agent_fs_search",
             .lane = host::Lane::Command,
             .args = {a::text("query"), a::opt_text("path"), a::opt_text("pathApprovalToken"),
                      a::opt_flag("pathApproved")},
             .injected = {"PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               auto& s = app.states();
               return reply(fs_search_inner(s.get<PathTokenState>(), s.get<AgentSettingsState>(),
                                            args.text("query"), args.opt_text("path"), approval_of(args)));
             }});
}

}  // namespace wrenly::agent_fs
