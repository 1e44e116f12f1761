/*
 * Exercises the gate that lets an agent reach a path outside its workspace with a signed approval
 * token. Resolution first decides whether an argument lands inside the root; a token matters just
 * for paths that land outside. The token binds the hash of the resolved path, a scope, a nonce and
 * an expiry. Issuing and using must share the signing secret, while spent nonces gather in a
 * PathTokenState, which is what makes a token good for one use.
 */
#include "gates/path_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "credential_fakes.hpp"
#include "fake_app.hpp"
#include "gates/hitl_token.hpp"
#include "support/crypto.hpp"
#include "support/secret_store.hpp"

namespace pt = wrenly::path_token;
namespace crypto = wrenly::support::crypto;
namespace fs = std::filesystem;
using wrenly::testing::TempDir;

namespace {

constexpr std::int64_t kT0 = 1'700'000'000;

// Builds the exact error text of a rejected token, so comparisons also fix the key order, the hint
// and the retryable flag. The message is pasted in raw and must therefore need no JSON escaping.
std::string refused(const std::string& message) {
  return R"({"code":"path_policy","message":")" + message +
         R"(","hint":"Approve the path again in Path Gate.","retryable":false})";
}

// A workspace with links in and out, and neighbours whose names share its prefix.
class Tree {
public:
  // The temp directory is made canonical first: resolved paths come back without links, so a
  // linked temp directory would make the expected paths differ.
  Tree() : t_(fs::canonical(tmp_.path())), w_(t_ / "ws") {
    fs::create_directories(w_ / "sub");
    fs::create_directories(t_ / "outside");
    fs::create_directories(t_ / "other");
    fs::create_directories(t_ / "ws-evil");
    fs::create_directories(t_ / "ws2");
    touch(w_ / "notes.txt");
    touch(w_ / "sub" / "deep.txt");
    touch(t_ / "outside" / "file.txt");
    fs::create_symlink(t_ / "outside", w_ / "link_out");
    // The target does not exist, yet the link must still be followed and judged outside, because a
    // write through it would create the file there.
    fs::create_symlink(t_ / "outside" / "ghost", w_ / "dangling");
    // A relative target counts from the directory of the link, so this one leads to ws/ghost and
    // stays inside.
    fs::create_symlink("ghost", w_ / "dangling_in");
    fs::create_symlink("sub", w_ / "inner");
    fs::create_symlink("../outside", w_ / "rel_up");
    // These two links point at each other, so following them never ends and resolution has to give
    // up.
    fs::create_symlink("loop_b", w_ / "loop_a");
    fs::create_symlink("loop_a", w_ / "loop_b");
    fs::create_symlink(w_, t_ / "wslink");
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  const fs::path& t() const { return t_; }
  const fs::path& w() const { return w_; }

private:
  // Members are initialised in the order they are declared: t_ is built from tmp_ and w_ from t_,
  // so this order must stay.
  TempDir tmp_;
  fs::path t_, w_;
};

TEST(PathResolution, InsideAndOutside) {
  Tree tree;
  const auto& T = tree.t();
  const auto& W = tree.w();
  struct Case {
    std::string arg;
    fs::path expected;
    bool inside;
  };
  // Whitespace around the argument is trimmed and an empty argument means the root. Links are
  // followed as far as the path exists and the missing rest is appended: "inner/x.txt" goes
  // through inner to sub and gives W/sub/x.txt, though there is no x.txt. A ".." after a missing
  // component has nothing to be taken from, so such a path counts as not resolvable. The row with
  // a NUL gives its length, 17, because a plain literal would end at the NUL.
  const std::vector<Case> cases = {
      {"notes.txt", W / "notes.txt", true},
      {"", W, true},
      {".", W, true},
      {"  sub/deep.txt \n", W / "sub/deep.txt", true},
      {"sub/../notes.txt", W / "notes.txt", true},
      {(W / "sub").string(), W / "sub", true},
      {"./sub//x.txt", W / "sub/x.txt", true},
      {"new/file.txt", W / "new/file.txt", true},
      {"inner/x.txt", W / "sub/x.txt", true},
      {"dangling_in", W / "ghost", true},
      {"notes.txt/x", W / "notes.txt/x", true},
      {"link_out/../ws/notes.txt", W / "notes.txt", true},  // ".." taken after the link, as the kernel does
      {(T / "wslink" / "sub").string(), W / "sub", true},
      {"../outside/new.txt", T / "outside/new.txt", false},
      {"../missing/new.txt", T / "missing/new.txt", false},
      {"link_out/new.txt", T / "outside/new.txt", false},
      {"link_out/file.txt", T / "outside/file.txt", false},
      {"rel_up/file.txt", T / "outside/file.txt", false},
      {"dangling", T / "outside/ghost", false},
      {"dangling/child", T / "outside/ghost/child", false},
      {(T / "ws-evil/a").string(), T / "ws-evil/a", false},
      {(T / "ws2/a").string(), T / "ws2/a", false},
      {"/", "/", false},
      // Not resolvable: left as joined, and never inside.
      {"new/../notes.txt", W / "new/../notes.txt", false},
      {"new/../../x.txt", W / "new/../../x.txt", false},
      {"new/../link_out/x", W / "new/../link_out/x", false},
      {"loop_a/x", W / "loop_a/x", false},
      {std::string("sub\0/../notes.txt", 17), W / std::string("sub\0/../notes.txt", 17), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto r = pt::resolve(c.arg, W);
    // fs::path compares element by element without normalising, so W/new/../notes.txt differs from
    // W/notes.txt and the unresolvable rows really demand the joined form.
    EXPECT_EQ(r.path, c.expected);
    EXPECT_EQ(r.inside, c.inside);
    // The variant that returns just the path must agree with resolve on each row, the unresolvable
    // ones included.
    EXPECT_EQ(pt::resolve_path_input(c.arg, W), c.expected);
  }
}

TEST(PathResolution, RootForms) {
  Tree tree;
  // A linked root is judged by its target.
  auto via_link = pt::resolve("notes.txt", tree.t() / "wslink");
  EXPECT_EQ(via_link.path, tree.w() / "notes.txt");
  EXPECT_TRUE(via_link.inside);
  // Reaching the root by a link does not loosen the check: link_out still leads away from the real
  // workspace.
  EXPECT_FALSE(pt::resolve("link_out/file.txt", tree.t() / "wslink").inside);
  // The whole file system as the workspace.
  EXPECT_TRUE(pt::resolve("/etc", "/").inside);
  // A root that does not exist is compared as given.
  auto missing_root = pt::resolve("a.txt", tree.t() / "nope");
  EXPECT_EQ(missing_root.path, tree.t() / "nope/a.txt");
  EXPECT_TRUE(missing_root.inside);
  EXPECT_EQ(pt::canonical_root(tree.t() / "nope"), tree.t() / "nope");
  // A trailing slash gives an fs::path an empty last element, which would make it unequal to w(),
  // so canonical_root has to drop it.
  EXPECT_EQ(pt::canonical_root(tree.t() / "wslink/"), tree.w());
}

TEST(PathResolution, WholeComponentPrefix) {
  struct Case {
    const char* path;
    const char* root;
    bool within;
  };
  // The comparison goes by whole components. As plain text "/home/u/work" is a prefix of
  // "/home/u/work-evil", yet that directory is a neighbour and must fail. A slash at the end of
  // the root changes nothing, and a relative path is not within even "/".
  for (const auto& c : std::vector<Case>{{"/home/u/work", "/home/u/work", true},
                                          {"/home/u/work/a", "/home/u/work", true},
                                          {"/home/u/work/a", "/home/u/work/", true},
                                          {"/home/u/work-evil", "/home/u/work", false},
                                          {"/home/u/workx/a", "/home/u/work", false},
                                          {"/home/u", "/home/u/work", false},
                                          {"/anything", "/", true},
                                          {"relative/a", "/", false}})
    EXPECT_EQ(pt::is_within(c.path, c.root), c.within) << c.path << " in " << c.root;
}

// Drives the token code with a settable clock, predictable random bytes and its own secret store,
// so tokens come out the same on each run. googletest builds a new fixture for each test, so no
// secret or spent nonce carries over.
class PathToken : public ::testing::Test {
protected:
  PathToken() {
    deps_.now = [this] { return now_.load(); };
    deps_.random = [this](std::size_t n) -> std::expected<std::string, std::string> {
      // A forced failure returns before the counter moves, so draws_ counts successful draws
      // alone.
      if (random_error_) return std::unexpected(*random_error_);
      // Each draw repeats one byte, a step higher than the last: the first is filled with 0x01,
      // the second with 0x02. Nonces therefore differ from token to token while staying
      // predictable.
      return std::string(n, static_cast<char>(++draws_));
    };
    deps_.secrets = &secrets_;
    settings_.workspace_root = tree_.w().string();
  }
  // A refusal is recorded as a test failure and gives an empty string, so the test runs on without
  // reading a missing value.
  std::string issue(std::string_view path, std::string_view scope = "read") {
    auto t = pt::issue_path_gate_token(path, scope, settings_, deps_);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t.value_or("");
  }
  // Goes the whole way: resolves the path, checks the token and spends its nonce in state_. The
  // settings are read at the call, so a test can switch yolo between two uses.
  std::expected<fs::path, std::string> use(std::string_view path, const std::optional<std::string>& token,
                                           bool write = false, bool legacy = false) {
    return pt::resolve_agent_path_with_token(path, settings_.workspace_root, settings_.yolo, state_, write, token,
                                             legacy, deps_);
  }
  // Counts the spent nonces, which tells a refusal that burned the token from one that left it
  // usable.
  std::size_t used() { return state_.with([](pt::NonceSet& s) { return s.size(); }).value(); }

  Tree tree_;
  wrenly::gate_token::SigningSecrets secrets_;
  std::atomic<std::int64_t> now_{kT0};
  std::atomic<int> draws_{0};
  std::optional<std::string> random_error_;
  // Holds lambdas that capture this and a pointer to secrets_, so it is valid only while the
  // fixture lives at the same address.
  pt::Deps deps_;
  pt::PathTokenState state_;
  wrenly::agent_settings::AgentSettings settings_;
};

TEST_F(PathToken, IssuesByteExactTokens) {
  // A token is "pv1", the base64url payload and the signature, joined by dots. With clock and
  // random bytes fixed, a change in key order, spacing or encoding would alter this text.
  EXPECT_EQ(issue(" /nonexistent-wrenly/x ", "fs_list"),
            "pv1.eyJ2IjoicHYxIiwicGF0aF9oYXNoIjoiMzZiZThhNDU0ZTJjMjhmZmZjM2VkOTRkNzQ5N2JkZGMzMjU3N2NjNjRjNGNlMDE3ODhmM"
            "Tk2YjAwZTRlZjZkYSIsIm5vbmNlIjoiMDEwMTAxMDEwMTAxMDEwMTAxMDEwMTAxMDEwMTAxMDEiLCJpc3N1ZWRfYXQiOjE3MDAwMDAw"
            "MDAsImV4cGlyZXNfYXQiOjE3MDAwMDAzMDAsInNjb3BlIjoicmVhZCJ9."
            "4365993f1b7a18aa919ca9d43e103826f760a946db3542c0cd07584f82f936ab");
  EXPECT_EQ(pt::path_hash("/etc/hosts"), "4a666ea3a3b04a24f574974df10592d51bd191614ee41b02d09f6d13c0c2f52a");
  // A Linux file name may hold bytes that are not valid UTF-8, and hashing has to give a stable
  // result for them too.
  EXPECT_EQ(pt::path_hash("/tmp/\xff"), "6c8ee82500dc945cdfa0e91114466fb9b8c2584996c4fcb39490a292235a51ef");
}

TEST_F(PathToken, AcceptedOnceForItsPathAndAccess) {
  const auto outside = tree_.t() / "outside" / "file.txt";
  // fs_search stands for read access, so the write request on the next line is refused for its
  // scope.
  auto token = issue(outside.string(), "fs_search");
  EXPECT_EQ(use(outside.string(), token, true).error(), refused("Path approval token scope mismatch."));
  // Neither this refusal nor the one before spends the nonce; otherwise the proper use below would
  // fail.
  EXPECT_EQ(use((tree_.t() / "other").string(), token).error(),
            refused("Path approval token does not match this path."));
  // The same file through a link in the workspace is the same resolved path.
  EXPECT_EQ(use(" link_out/file.txt ", token).value(), outside);
  EXPECT_EQ(used(), 1u);
  EXPECT_EQ(use(outside.string(), token).error(), refused("Path approval token was already used."));

  // Spaces around the scope are ignored and fs_write stands for write. Write does not include
  // read: the read that follows is refused.
  auto write = issue("../outside/new.txt", " fs_write ");
  EXPECT_EQ(use("../outside/new.txt", write).error(), refused("Path approval token scope mismatch."));
  // The token was issued for a relative path and is used with the absolute one. Both resolve to
  // the same target, which need not exist yet.
  EXPECT_EQ(use((tree_.t() / "outside" / "new.txt").string(), write, true).value(), tree_.t() / "outside/new.txt");

  // A Sudo Gate token is not a Path Gate token.
  auto hitl = wrenly::hitl_token::issue_hitl_approval_token("rm -rf x", "shell_run", deps_);
  ASSERT_TRUE(hitl);
  EXPECT_EQ(use(outside.string(), *hitl).error(), refused("Malformed path approval token."));
  // Both gates keep their secrets behind the same deps_, but each must have its own, so that a
  // signature from one does not hold in the other.
  EXPECT_NE(wrenly::hitl_token::load_or_create_secret(deps_).value(), pt::load_or_create_secret(deps_).value());
}

TEST_F(PathToken, LivesThreeHundredSeconds) {
  const auto p = (tree_.t() / "outside" / "file.txt").string();
  // Two tokens are needed, because the successful use at the limit spends the first.
  auto a = issue(p);
  auto b = issue(p);
  // The limit itself still counts: at kT0 + 300 the token is accepted, at kT0 + 301 it has
  // expired.
  now_ = kT0 + 300;
  EXPECT_TRUE(use(p, a));
  now_ = kT0 + 301;
  EXPECT_EQ(use(p, b).error(), refused("Path approval token expired."));
}

TEST_F(PathToken, RefusesMalformedTokens) {
  // Loading the secret through the same deps_ gives the key that the checker uses, so tokens
  // signed by hand here can verify.
  const std::string k = pt::load_or_create_secret(deps_).value();
  const auto p = tree_.t() / "outside" / "file.txt";
  // Follows the layout of a real payload. The nonce "n1" is accepted at the end of the test, so
  // the checker does not insist on the form of nonce the issuer makes.
  const std::string payload = R"({"v":"pv1","path_hash":")" + pt::path_hash(p) + R"(","nonce":"n1","issued_at":)" +
                              std::to_string(kT0) + R"(,"expires_at":)" + std::to_string(kT0 + 300) +
                              R"(,"scope":"read"})";
  const std::string b64 = crypto::base64url_encode(payload);
  const std::string sig = pt::sign_payload(k, payload);
  // Swaps one fragment and signs the result anew, so just the changed field can be at fault. The
  // fragment must occur in the payload, since replace throws on npos.
  auto with = [&](std::string from, std::string to) {
    std::string q = payload;
    q.replace(q.find(from), from.size(), to);
    return "pv1." + crypto::base64url_encode(q) + "." + pt::sign_payload(k, q);
  };
  // Each row breaks one thing. An added "=" is refused although many base64 decoders allow
  // padding. A signature one character short is "invalid", while a well-formed one made with
  // another key is a "mismatch".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"pv1." + b64, "Malformed path approval token."},
      {"pv1." + b64 + "=." + sig, "Malformed path token payload."},
      {"pv1." + crypto::base64url_encode("\xc3(") + "." + sig, "Invalid path token payload."},
      {with(R"("scope":"read")", R"("scope":7)"), "Invalid path token payload."},
      {with(R"("v":"pv1")", R"("v":"v1")"), "Unsupported path token version."},
      {"pv1." + b64 + "." + sig.substr(1), "Invalid path token signature."},
      {"pv1." + b64 + "." + pt::sign_payload("other", payload), "Path approval token signature mismatch."},
  };
  for (const auto& [token, message] : cases) {
    EXPECT_EQ(use(p.string(), token).error(), refused(message)) << token;
  }
  // No malformed token may leave a nonce behind, so the unaltered token built from the same
  // payload still passes.
  EXPECT_EQ(used(), 0u);
  EXPECT_TRUE(use(p.string(), "pv1." + b64 + "." + sig));
}

TEST_F(PathToken, TokensNameTheResolvedTarget) {
  // A link retargeted after the approval no longer matches it.
  fs::create_symlink(tree_.t() / "outside", tree_.w() / "swing");
  // The hash covers outside/file.txt, where the link led at this moment. After the swap the same
  // text resolves to other/file.txt and the hashes differ.
  auto token = issue("swing/file.txt");
  fs::remove(tree_.w() / "swing");
  fs::create_symlink(tree_.t() / "other", tree_.w() / "swing");
  EXPECT_EQ(use("swing/file.txt", token).error(), refused("Path approval token does not match this path."));
  EXPECT_EQ(used(), 0u);
}

TEST_F(PathToken, NoTokenTexts) {
  const auto p = tree_.t() / "outside" / "file.txt";
  // ordered_json keeps the keys in the order given. The default json type sorts them, and dump()
  // would no longer match the text byte for byte.
  nlohmann::ordered_json legacy = {{"code", "path_policy"},
                                   {"message", "Unsigned path approval is not accepted."},
                                   {"detail", p.string()},
                                   {"hint", "Approve via Path Gate in the app UI to obtain a signed approval token."},
                                   {"retryable", false}};
  // The legacy flag changes the wording of the refusal and grants nothing. The detail names the
  // resolved target, not the link that was typed, so the user sees what would be opened.
  EXPECT_EQ(use("link_out/file.txt", std::nullopt, false, true).error(), legacy.dump());
  nlohmann::ordered_json plain = {{"code", "path_policy"},
                                  {"message", "Path is outside workspace."},
                                  {"detail", p.string()},
                                  {"hint", "Approve access once or enable YOLO! in Settings."},
                                  {"retryable", false}};
  // A blank token counts as none, so the answer asks for approval instead of calling the token
  // malformed.
  EXPECT_EQ(use("link_out/file.txt", "  ").error(), plain.dump());
  // Inside the workspace and in YOLO! mode nothing is asked.
  EXPECT_EQ(use("notes.txt", std::nullopt, true).value(), tree_.w() / "notes.txt");
  settings_.yolo = true;
  EXPECT_EQ(use("link_out/file.txt", std::nullopt, true).value(), p);
  // In this mode the token is not even parsed, so "garbage" does no harm, and a path that cannot
  // be resolved comes back as joined.
  EXPECT_EQ(use("new/../../x", "garbage").value(), tree_.w() / "new/../../x");
  // No random bytes were drawn, so none of these calls made a nonce or a new secret.
  EXPECT_EQ(draws_, 0);
}

TEST_F(PathToken, IssueRefusals) {
  const std::string def_hint = R"(,"hint":"Approve the path or enable YOLO! in Settings.","retryable":false})";
  auto err = [&](std::string_view path, std::string_view scope) {
    return pt::issue_path_gate_token(path, scope, settings_, deps_).error();
  };
  // Scope names are case-sensitive: "Read" is refused and repeated in the message.
  EXPECT_EQ(err("/etc/hosts", "Read"),
            R"({"code":"path_policy","message":"Invalid path scope: Read","detail":"Use read or write.")" + def_hint);
  EXPECT_EQ(err("  ", "read"), R"({"code":"path_policy","message":"Path cannot be empty.")" + def_hint);
  // The detail repeats the trimmed argument, not the resolved path: "inner/new.txt" stays as typed
  // although it leads to sub/new.txt.
  const std::string allowed = R"({"code":"path_policy","message":"This path is already allowed (inside workspace or YOLO mode).","detail":")";
  EXPECT_EQ(err(" notes.txt ", "read"), allowed + "notes.txt\"" + def_hint);
  EXPECT_EQ(err("inner/new.txt", "write"), allowed + "inner/new.txt\"" + def_hint);
  settings_.yolo = true;
  EXPECT_EQ(err(" /etc/hosts ", "write"), allowed + "/etc/hosts\"" + def_hint);
  // The refusals above come before randomness is drawn, so a bad request costs no nonce.
  EXPECT_EQ(draws_, 0);

  settings_.yolo = false;
  // The same failure has two texts, one for issuing a token and one for loading the secret. Both
  // are marked retryable, unlike the refusals above.
  random_error_ = "no entropy";
  EXPECT_EQ(err("/etc/hosts", "read"),
            R"({"code":"internal","message":"Path token store error.","detail":"no entropy","retryable":true})");
  EXPECT_EQ(pt::load_or_create_secret(deps_).error(),
            R"({"code":"internal","message":"Failed to generate path gate signing secret.","detail":"no entropy","retryable":true})");
  random_error_.reset();
}

TEST_F(PathToken, CheckLeavesTheTokenForConsume) {
  const auto p = (tree_.t() / "outside" / "file.txt").string();
  auto token = issue(p);
  // Checking and spending are separate steps: the check hands back the nonce and leaves the state
  // alone, so a caller can still turn back without losing the approval.
  auto access = pt::check_path_access(p, settings_.workspace_root, false, false, token, false, deps_);
  ASSERT_TRUE(access && access->nonce);
  EXPECT_EQ(used(), 0u);
  // From here on the nonce is recorded, and the token is refused although its signature and expiry
  // still hold.
  EXPECT_TRUE(pt::consume(state_, *access));
  EXPECT_EQ(use(p, token).error(), refused("Path approval token was already used."));
  auto inside = pt::check_path_access("notes.txt", settings_.workspace_root, false, false, std::nullopt, false, deps_);
  ASSERT_TRUE(inside);
  // A path inside the workspace needs no approval, so there is no nonce to consume.
  EXPECT_FALSE(inside->nonce);
}

TEST_F(PathToken, PoisonedNonceLock) {
  const auto p = (tree_.t() / "outside" / "file.txt").string();
  auto token = issue(p);
  // An exception thrown while the lock is held poisons it. Later uses must then fail, because the
  // set of spent nonces may be half changed and could let a token through twice.
  EXPECT_THROW((void)state_.with([](pt::NonceSet&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(use(p, token).error(),
            R"({"code":"internal","message":"Path token store error.","detail":"poisoned lock: another task failed inside","retryable":true})");
}

TEST_F(PathToken, CommandUsesTheSettingsOfTheMoment) {
  wrenly::testing::FakeApp app;
  auto settings = std::make_shared<wrenly::agent_settings::AgentSettingsState>(settings_);
  ASSERT_TRUE(app.states().manage(settings));
  ASSERT_TRUE(app.states().manage(std::make_shared<pt::PathTokenState>()));
  wrenly::host::CommandTable table;
  pt::register_commands(table);
  ASSERT_EQ(table.size(), 1u);
  auto* spec = table.find("issue_path_gate_token");
  ASSERT_NE(spec, nullptr);
  // Takes the route of a real call: JSON is decoded against the argument list of the command
  // before the handler sees it.
  auto run = [&](nlohmann::json a) {
    auto decoded = wrenly::support::args::decode(spec->name, spec->args, {.json = std::move(a), .bytes = false});
    EXPECT_TRUE(decoded);
    return spec->handler(app, *decoded);
  };
  EXPECT_NE(run({{"path", "notes.txt"}, {"scope", "read"}}).error().find("already allowed"), std::string::npos);
  // The change comes after registration, so the next call sees it only if the handler reads the
  // settings each time. The first refusal was due to the path, this one is due to YOLO! mode.
  ASSERT_TRUE(settings->with([](auto& s) { s.yolo = true; }));
  EXPECT_NE(run({{"path", "/etc/hosts"}, {"scope", "read"}}).error().find("already allowed"), std::string::npos);
}

// The real defaults: nothing reaches the Secret Service; a restart (new secrets) voids old tokens.
TEST(PathTokenKeyring, NoSecretReachesTheSecretService) {
  WRENLY_REQUIRE_KEYRING();
  namespace store = wrenly::support::secret_store;
  constexpr std::string_view service = "com.dovazorezire.wrenly";
  // An entry left by an earlier run would make the lookup below fail the test for the wrong
  // reason.
  ASSERT_TRUE(store::clear(service, "path-gate-hmac-secret"));
  Tree tree;
  wrenly::agent_settings::AgentSettings settings;
  settings.workspace_root = tree.w().string();
  // Without a deps argument the real defaults apply. They must share one secret between calls, or
  // the token would fail its check further down.
  auto token = pt::issue_path_gate_token("link_out/file.txt", "read", settings);
  ASSERT_TRUE(token) << token.error();
  // This token stays unspent, so its later refusal cannot come from reuse.
  auto again = pt::issue_path_gate_token("link_out/file.txt", "read", settings);
  ASSERT_TRUE(again) << again.error();
  pt::PathTokenState state;
  EXPECT_EQ(pt::resolve_agent_path_with_token("link_out/file.txt", tree.w(), false, state, false, *token, false).value(),
            tree.t() / "outside/file.txt");
  EXPECT_EQ(store::lookup(service, "path-gate-hmac-secret").value(), std::nullopt);

  // An empty secret store plays the part of a restarted process. The nonce state is new as well,
  // which leaves the signature as the one thing that can fail.
  wrenly::gate_token::SigningSecrets restarted;
  pt::Deps deps = wrenly::gate_token::system_deps();
  deps.secrets = &restarted;
  pt::PathTokenState new_state;
  EXPECT_EQ(pt::resolve_agent_path_with_token("link_out/file.txt", tree.w(), false, new_state, false, *again, false,
                                              deps)
                .error(),
            refused("Path approval token signature mismatch."));
}

}  // namespace
