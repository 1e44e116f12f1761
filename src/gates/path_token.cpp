/*
 * Decides whether a path named by an agent may be used: freely inside the workspace or in YOLO
 * mode, elsewhere only with a signed token for that path and scope. Issuing and checking both send
 * the argument through resolve, which follows links itself to find where the path leads, and then
 * hash the result. gate_token does the signing and checking with the wording in kFlavor. A check
 * returns the resolved path together with the token's nonce; callers should pass that result to
 * consume before they touch the path, as resolve_agent_path_with_token does.
 */
#include "gates/path_token.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "core/error.hpp"
#include "host/app_handle.hpp"
#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace wrenly::path_token {
namespace {

namespace fs = std::filesystem;
namespace unicode = support::unicode;

// Bounds the links followed in one walk, so a loop such as a -> b -> a ends without an answer at
// the 41st link instead of running on.
constexpr int kMaxLinks = 40;

// Version and subject key differ from those of the command tokens. The refuse hook gives failures
// found in gate_token this gate's error kind and hint.
const gate_token::Flavor kFlavor{
    .version = "pv1",
    .subject_key = "path_hash",
    .lifetime = kLifetimeSeconds,
    .store_error = "Path token store error.",
    .secret_error = "Failed to generate path gate signing secret.",
    .malformed = "Malformed path approval token.",
    .malformed_payload = "Malformed path token payload.",
    .invalid_payload = "Invalid path token payload.",
    .unsupported_version = "Unsupported path token version.",
    .expired = "Path approval token expired.",
    .scope_mismatch = "Path approval token scope mismatch.",
    .subject_mismatch = "Path approval token does not match this path.",
    .invalid_signature = "Invalid path token signature.",
    .signature_mismatch = "Path approval token signature mismatch.",
    .already_used = "Path approval token was already used.",
    .refuse = invalid_token_err,
};

constexpr const char* kAlreadyAllowed = "This path is already allowed (inside workspace or YOLO mode).";

// Folds tool names into two scopes: "fs_list" and "fs_search" become read, "fs_write" becomes
// write. Anything else, including other letter case, gives nullopt.
std::optional<std::string_view> normalise_scope(std::string_view raw) {
  auto s = unicode::trim(raw);
  if (s == "read" || s == "fs_read" || s == "fs_list" || s == "fs_search") return kScopeRead;
  if (s == "write" || s == "fs_write") return kScopeWrite;
  return std::nullopt;
}

// With root /w, "a/b" gives /w/a/b, "" and "." give /w, and "/etc" stays /etc. Neither ".." nor
// links are looked at here, so the result may lie anywhere until resolve has judged it.
fs::path joined(std::string_view arg, const fs::path& root) {
  auto trimmed = unicode::trim(arg);
  if (trimmed.empty() || trimmed == ".") return root;
  fs::path p{std::string(trimmed)};
  if (p.is_absolute()) return p;
  return root / p;
}

// Walks `p` component by component as the kernel would, resolving every link it meets, until
// the first component that does not exist. Answers nothing when the walk cannot be completed.
std::optional<fs::path> walk(const fs::path& p) {
  // The components still to visit. Link targets go in at the front, so they are resolved before
  // the rest of the path.
  std::deque<std::string> todo;
  for (auto& c : components(p)) todo.push_back(std::move(c));
  // current holds only components already resolved, so it contains no link and no ".."; tail
  // collects what does not exist yet.
  fs::path current = "/";
  fs::path tail;
  bool missing = false;
  int links = 0;
  while (!todo.empty()) {
    std::string c = std::move(todo.front());
    todo.pop_front();
    if (missing) {
      // Below a missing component ".." has no defined meaning yet: the folder could later be
      // created as a link anywhere.
      if (c == "..") return std::nullopt;
      tail /= c;
      continue;
    }
    if (c == "..") {
      // Dropping the last name is right only because current is free of links. For /w/link/.. with
      // link -> /data/x this gives /data, where shortening the text would give /w. At "/" the
      // parent is "/" again.
      current = current.parent_path();
      continue;
    }
    fs::path candidate = current / c;
    struct stat st;
    // lstat reports on the entry itself; stat would follow a link and hide it from the test below.
    if (::lstat(candidate.c_str(), &st) != 0) {
      // ENOTDIR means a plain file stands where a folder is needed, as in /w/file/x, and counts as
      // missing. Other errors, such as EACCES, leave open what is there, so the walk gives up.
      if (errno == ENOENT || errno == ENOTDIR) {
        missing = true;
        tail = c;
        continue;
      }
      return std::nullopt;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return std::nullopt;
      // Some links, such as many in /proc, report size 0, hence the fallback of 256. readlink adds
      // no NUL and cuts long targets silently, so the spare byte tells the cases apart: a result
      // that fills the buffer may be cut and is read again at double size.
      std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
      ssize_t n;
      while ((n = ::readlink(candidate.c_str(), target.data(), target.size())) >= 0 &&
             static_cast<std::size_t>(n) == target.size())
        target.resize(target.size() * 2);
      if (n < 0) return std::nullopt;
      target.resize(static_cast<std::size_t>(n));
      fs::path link_target(target);
      // A relative target starts at the folder that holds the link, which current still is,
      // because candidate has not been taken over.
      if (link_target.is_absolute()) current = "/";
      auto parts = components(link_target);
      // For /w/a/b with a -> ../x, the list becomes "..", "x", "b" with current at /w, and the
      // walk goes on to /x/b.
      todo.insert(todo.begin(), parts.begin(), parts.end());
      continue;
    }
    current = std::move(candidate);
  }
  return missing ? current / tail : current;
}

std::string text_of(const fs::path& p) { return unicode::lossy_utf8(p.native()); }

std::string refusal(const char* message, std::optional<std::string> detail = std::nullopt,
                    std::optional<std::string> hint = std::nullopt) {
  return error::into_invoke_err(error::path_policy(message, std::move(detail), std::move(hint)));
}

}  // namespace

PathTokenState::PathTokenState(NonceSet used) : NonceState(kFlavor, std::move(used)) {}

// Needed because walk yields paths without links: if /w links to /data/w, a file in it resolves to
// /data/w/f, which does not begin with /w. When the root cannot be resolved, for instance because
// it does not exist, it comes back as given.
fs::path canonical_root(const fs::path& workspace_root) {
  std::error_code ec;
  auto c = fs::canonical(workspace_root, ec);
  return ec ? workspace_root : c;
}

// Leaves out the root, "." and the empty element after a trailing slash, so "/a/./b/" gives "a",
// "b". ".." is kept, since its meaning depends on links that only walk looks up.
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.relative_path()) {
    const auto& s = part.native();
    if (s.empty() || s == ".") continue;
    out.push_back(s);
  }
  return out;
}

// Compares whole components, so /w/ab is not within /w/a although the text begins alike. A path is
// within itself. ".." is compared as an ordinary name, so resolve paths before passing them in.
bool is_within(const fs::path& path, const fs::path& root) {
  auto p = components(path);
  auto r = components(root);
  if (path.is_absolute() != root.is_absolute() || r.size() > p.size()) return false;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (p[i] != r[i]) return false;
  return true;
}

// Each failure returns inside = false with the path as far as it is known, so a path that cannot
// be followed is treated as outside the workspace.
Resolution resolve(std::string_view arg, const fs::path& workspace_root) {
  fs::path p = joined(arg, workspace_root);
  // The system calls would see only the text before a NUL.
  if (p.native().find('\0') != std::string::npos) return Resolution{p, false};
  // Reached only when workspace_root is itself relative; the current directory then completes the
  // path.
  if (!p.is_absolute()) {
    std::error_code ec;
    auto abs = fs::absolute(p, ec);
    if (ec) return Resolution{p, false};
    p = abs;
  }
  auto walked = walk(p);
  if (!walked) return Resolution{p, false};
  // Judged on the walked path: with /w/out -> /srv, the argument "out/f" becomes /srv/f and is
  // outside /w.
  bool inside = is_within(*walked, canonical_root(workspace_root));
  return Resolution{std::move(*walked), inside};
}

// Drops the inside flag, so the result alone does not say whether access is allowed.
fs::path resolve_path_input(std::string_view arg, const fs::path& workspace_root) {
  return resolve(arg, workspace_root).path;
}

std::string path_hash(const fs::path& path) { return support::crypto::sha256_hex(text_of(path)); }

std::expected<void, std::string> verify_signature(std::string_view secret, std::string_view payload,
                                                  std::string_view signature) {
  return gate_token::verify_signature(kFlavor, secret, payload, signature);
}

std::expected<std::string, std::string> load_or_create_secret(const Deps& deps) {
  return gate_token::load_or_create_secret(kFlavor, deps);
}

std::string invalid_token_err(std::string message) {
  return error::into_invoke_err(
      error::path_policy(std::move(message), std::nullopt, "Approve the path again in Path Gate."));
}

std::string internal_token_err(std::string detail) { return gate_token::store_error(kFlavor, std::move(detail)); }

std::expected<std::string, std::string> issue_path_gate_token(std::string_view path, std::string_view scope,
                                                              const agent_settings::AgentSettings& settings,
                                                              const Deps& deps) {
  auto normal = normalise_scope(scope);
  if (!normal)
    return std::unexpected(refusal(fmt::format("Invalid path scope: {}", scope).c_str(), "Use read or write."));
  auto trimmed = unicode::trim(path);
  if (trimmed.empty()) return std::unexpected(refusal("Path cannot be empty."));
  // Tested ahead of resolve, so YOLO mode is answered without touching the disk.
  if (settings.yolo) return std::unexpected(refusal(kAlreadyAllowed, std::string(trimmed)));
  auto resolved = resolve(trimmed, settings.workspace_root);
  if (resolved.inside) return std::unexpected(refusal(kAlreadyAllowed, std::string(trimmed)));
  // The hash covers the resolved path, not the text typed. If a link on the way is changed before
  // use, the check arrives at another path, and the token no longer fits.
  return gate_token::issue(kFlavor, deps, path_hash(resolved.path), *normal);
}

std::expected<PathAccess, std::string> check_path_access(std::string_view arg, const fs::path& workspace_root,
                                                         bool yolo, bool write,
                                                         const std::optional<std::string>& token,
                                                         bool legacy_approved, const Deps& deps) {
  auto resolved = resolve(arg, workspace_root);
  // Even in YOLO mode the path returned is the resolved one. There is no nonce, so a token sent
  // along is neither examined nor spent.
  if (yolo || resolved.inside) return PathAccess{std::move(resolved.path), std::nullopt};
  // Both branches refuse; legacy_approved only changes the message and hint.
  if (gate_token::blank(token)) {
    if (legacy_approved)
      return std::unexpected(refusal("Unsigned path approval is not accepted.", text_of(resolved.path),
                                     "Approve via Path Gate in the app UI to obtain a signed approval token."));
    return std::unexpected(refusal("Path is outside workspace.", text_of(resolved.path),
                                   "Approve access once or enable YOLO! in Settings."));
  }
  auto nonce = gate_token::verify(kFlavor, deps, *token, write ? kScopeWrite : kScopeRead, path_hash(resolved.path));
  if (!nonce) return std::unexpected(nonce.error());
  return PathAccess{std::move(resolved.path), std::move(*nonce)};
}

std::expected<void, std::string> consume(PathTokenState& state, const PathAccess& access) {
  return state.spend(access.nonce);
}

std::expected<fs::path, std::string> resolve_agent_path_with_token(std::string_view arg, const fs::path& workspace_root,
                                                                   bool yolo, PathTokenState& state, bool write,
                                                                   const std::optional<std::string>& token,
                                                                   bool legacy_approved, const Deps& deps) {
  auto access = check_path_access(arg, workspace_root, yolo, write, token, legacy_approved, deps);
  if (!access) return std::unexpected(access.error());
  // The nonce is recorded before the path is handed out, so a caller whose token cannot be spent
  // gets no path.
  if (auto spent = consume(state, *access); !spent) return std::unexpected(spent.error());
  // Callers should open this path and not arg, which could lead elsewhere if it were resolved
  // again after a link had changed.
  return std::move(access->path);
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  table.add({.name = "issue_path_gate_token",
             .lane = host::Lane::Command,
             .args = {args::text("path"), args::text("scope")},
             .injected = {"PathTokenState", "AgentSettingsState"},
             .handler = [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               // Settings are read on each call, so the request is judged by the workspace and
               // YOLO mode in force at that time.
               auto settings = agent_settings::read_settings(app.states().get<agent_settings::AgentSettingsState>());
               auto token = issue_path_gate_token(a.text("path"), a.text("scope"), settings);
               if (!token) return std::unexpected(token.error());
               return nlohmann::json(*token);
             }});
}

}  // namespace wrenly::path_token
