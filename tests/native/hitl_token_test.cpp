/*
 * Exercises the approval tokens that let a dangerous command run once. Issuing binds a token to a
 * command hash, a scope, a nonce and a 120-second life, and signs it with a secret held in memory.
 * Enforcing checks the payload first, then the signature, and finally records the nonce so that a
 * second use is refused. The fixture replaces clock, random source and secrets through one Deps
 * object and keeps the spent nonces in a state of its own, so tests can predict exact bytes,
 * provoke failures and race threads. The last test runs the registered command against the real
 * keyring instead.
 */
#include "gates/hitl_token.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "credential_fakes.hpp"
#include "fake_app.hpp"
#include "gates/privilege.hpp"
#include "support/crypto.hpp"
#include "support/secret_store.hpp"

namespace hitl = wrenly::hitl_token;
namespace crypto = wrenly::support::crypto;

namespace {

// The malformed-token cases spell out 1700000000 and 1700000120 as text, and the byte-exact token
// depends on this value too, so they must change together.
constexpr std::int64_t kT0 = 1'700'000'000;

// Errors are compared as whole strings, so key order and spacing count. The message is inserted
// without JSON escaping and must hold no quotes or backslashes.
std::string refused(const std::string& message) {
  return R"({"code":"safety_blocked","message":")" + message +
         R"(","hint":"Approve the command again in Sudo Gate.","retryable":false})";
}

// A clock, a random source and signing secrets the test controls.
class HitlToken : public ::testing::Test {
protected:
  // The lambdas capture this and deps_ points at secrets_, so changing a member in a test takes
  // effect on the next call.
  HitlToken() {
    deps_.now = [this] { return now_.load(); };
    deps_.random = [this](std::size_t n) -> std::expected<std::string, std::string> {
      // The pause comes before any counting and widens the window in which several threads may
      // find no secret yet.
      if (random_delay_.count() > 0) std::this_thread::sleep_for(random_delay_);
      // A failing source returns before the counters move, so draws_ counts successful draws only.
      if (random_error_) return std::unexpected(*random_error_);
      // The signing secret is the 32-byte request, and its length is what tells it apart from a
      // nonce here.
      if (n == 32) ++secret_draws_;
      // Each draw repeats one byte, the running number of the draw: the first gives 0x01s, the
      // second 0x02s. Values differ until the byte wraps after 256 draws.
      return std::string(n, static_cast<char>(++draws_));
    };
    deps_.secrets = &secrets_;
  }
  // A failed issue is reported but yields "", as an ASSERT can't be used in a function that
  // returns a value.
  std::string issue(std::string_view command, std::string_view scope = "shell_run") {
    auto t = hitl::issue_hitl_approval_token(command, scope, deps_);
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t.value_or("");
  }
  // Calls within one test share state_, so a nonce accepted once stays spent until the test ends.
  std::expected<void, std::string> enforce(std::string_view command, const std::optional<std::string>& token,
                                           std::string_view scope = "shell_run", bool legacy = false) {
    return hitl::enforce_hitl(state_, command, scope, token, legacy, deps_);
  }
  // value() throws if the lock around the set is poisoned, so this works only while the state is
  // usable.
  std::size_t used() {
    return state_.with([](hitl::NonceSet& s) { return s.size(); }).value();
  }
  // The first call draws the secret if none exists yet, which advances draws_ and shifts the bytes
  // of later draws.
  std::string secret() { return hitl::load_or_create_secret(deps_).value(); }
  // "v1.<payload>.<signature>" signed with the gate's secret.
  std::string forge(const std::string& payload_json, std::string_view tag = "v1") {
    return std::string(tag) + "." + crypto::base64url_encode(payload_json) + "." +
           hitl::sign_payload(secret(), payload_json);
  }
  // Builds the payload with the clock's starting time and an expiry 120 seconds later. The default
  // nonce is the same in every call, so two such tokens can't both be accepted by one state.
  std::string payload_for(std::string_view command, std::string nonce = std::string(32, 'a'),
                          std::string scope = "shell_run") {
    return R"({"v":"v1","command_hash":")" + hitl::command_hash(command) + R"(","nonce":")" + nonce +
           R"(","issued_at":)" + std::to_string(kT0) + R"(,"expires_at":)" + std::to_string(kT0 + 120) +
           R"(,"scope":")" + scope + R"("})";
  }

  wrenly::gate_token::SigningSecrets secrets_;
  std::atomic<std::int64_t> now_{kT0};
  std::atomic<int> draws_{0}, secret_draws_{0};
  std::chrono::milliseconds random_delay_{0};
  std::optional<std::string> random_error_;
  hitl::Deps deps_;
  hitl::HitlTokenState state_;
};

// The nonce is drawn first, then the secret: 32 bytes of 0x02 as hex digits.
TEST_F(HitlToken, IssuesByteExactTokens) {
  EXPECT_EQ(issue("  rm -rf build\n"),
            "v1.eyJ2IjoidjEiLCJjb21tYW5kX2hhc2giOiIxN2Y2OWFlMjY5N2I2MWZkYTg1ZjRlZmVmMTJhYWQ0NWExYmI3ZGRhOTUxYjVkYWNm"
            "MDEzMmViNzZlMDgwN2JlIiwibm9uY2UiOiIwMTAxMDEwMTAxMDEwMTAxMDEwMTAxMDEwMTAxMDEwMSIsImlzc3VlZF9hdCI6MTcw"
            "MDAwMDAwMCwiZXhwaXJlc19hdCI6MTcwMDAwMDEyMCwic2NvcGUiOiJzaGVsbF9ydW4ifQ."
            "43e196d57338d486e8bb99803f11d49332606c2eae36f3309d0d6fbfa20e6498");
  // Whitespace around the command doesn't enter the hash, so an approval survives differences in
  // leading or trailing blanks.
  EXPECT_EQ(hitl::command_hash(" rm -rf build "), "17f69ae2697b61fda85f4efef12aad45a1bb7dda951b5dacf0132eb76e0807be");
  EXPECT_EQ(used(), 0u);  // issuing records nothing
}

TEST_F(HitlToken, AcceptedOnceForItsCommandAndScope) {
  auto token = issue(" rm -rf build ");
  // Neither refusal spends the token: the correct call below still succeeds and leaves exactly one
  // nonce recorded.
  EXPECT_EQ(enforce("rm -rf dist", token).error(), refused("Approval token does not match this command."));
  EXPECT_EQ(enforce("rm -rf build", token, "elevated").error(), refused("Approval token scope mismatch."));
  // The token is trimmed before it is split, so blanks picked up around it do no harm.
  ASSERT_TRUE(enforce("rm -rf build", "  " + token + "\n"));
  EXPECT_EQ(used(), 1u);
  EXPECT_EQ(enforce("rm -rf build", token).error(), refused("Approval token was already used."));

  // The scope is trimmed on issue, but the token stays bound to it: an elevated token doesn't
  // serve an ordinary run.
  auto elevated = issue("sudo apt-get install jq", " elevated ");
  EXPECT_EQ(enforce("sudo apt-get install jq", elevated).error(), refused("Approval token scope mismatch."));
  EXPECT_TRUE(enforce("sudo apt-get install jq", elevated, "elevated"));
  // Scope aliases give the same tokens.
  EXPECT_TRUE(enforce("rm -rf a", issue("rm -rf a", "shell")));
  EXPECT_TRUE(enforce("sudo ls", issue("sudo ls", "elevate"), "elevated"));
  // An ordinary-run token may be issued for an administrative command; the elevated check refuses it.
  EXPECT_EQ(enforce("sudo ls", issue("sudo ls", "shell_run"), "elevated").error(),
            refused("Approval token scope mismatch."));
}

TEST_F(HitlToken, LivesOneHundredTwentySeconds) {
  // Two tokens are needed because the first is spent by the check at the boundary.
  auto a = issue("rm -rf a");
  auto b = issue("rm -rf a");
  // The expiry second itself still counts: 1700000120 is accepted and 1700000121 is refused.
  now_ = kT0 + 120;
  EXPECT_TRUE(enforce("rm -rf a", a));
  now_ = kT0 + 121;
  EXPECT_EQ(enforce("rm -rf a", b).error(), refused("Approval token expired."));
  // A clock before the epoch skips the test; issuing then counts from 0.
  now_ = -5;
  EXPECT_TRUE(enforce("rm -rf a", b));
  auto early = issue("rm -rf a");
  // The payload starts after the three characters of "v1." and ends before the last dot, hence the
  // offset and the length reduced by 3.
  auto payload = crypto::base64url_decode(early.substr(3, early.rfind('.') - 3)).value();
  EXPECT_NE(payload.find(R"("issued_at":0,"expires_at":120,)"), std::string::npos) << payload;
}

TEST_F(HitlToken, CommandsWithoutDangerPassAndSpendNothing) {
  auto token = issue("rm -rf x");
  EXPECT_TRUE(enforce("ls -la", token));
  // The danger test comes before any look at the token, so even text that is no token passes here,
  // as does the legacy flag below.
  EXPECT_TRUE(enforce("ls -la", "garbage"));
  EXPECT_TRUE(enforce("echo hi", std::nullopt, "elevated", true));
  EXPECT_EQ(used(), 0u);
  // The same token was offered with a harmless command above and is still good for its own
  // command.
  EXPECT_TRUE(enforce("rm -rf x", token));
}

TEST_F(HitlToken, RefusesMalformedTokensWithoutSpendingThem) {
  const std::string cmd = "rm -rf build";
  const std::string good_payload = payload_for(cmd);
  const std::string good = forge(good_payload);
  const std::string b64 = crypto::base64url_encode(good_payload);
  const std::string sig = good.substr(good.rfind('.') + 1);
  auto with_payload = [&](const std::string& json) { return forge(json); };
  // Edits the valid payload and signs it again, so the signature can't be the cause of a refusal.
  // The text to replace must occur in the payload: otherwise find returns npos and string::replace
  // throws.
  auto replace = [&](std::string from, std::string to) {
    std::string p = good_payload;
    p.replace(p.find(from), from.size(), to);
    return forge(p);
  };
  // Hex digits are accepted in either case, which the last entry of the table checks with this
  // copy.
  std::string upper_sig = sig;
  for (auto& c : upper_sig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string what, token, message;  // "" = accepted
  };
  // The cases follow the order of the checks: splitting, base64url, JSON fields, signature. "Zh"
  // decodes to one byte but leaves the bits 0001 over, so it isn't canonical. "Zm9vY" has 5
  // characters, and a remainder of 1 modulo 4 can't encode whole bytes. An odd 63 hex digits fail
  // to decode, while 62 decode to 31 bytes and then fail the comparison.
  const std::vector<Case> cases = {
      {"four parts", good + ".x", "Malformed approval token."},
      {"two parts", "v1." + b64, "Malformed approval token."},
      {"other tag", "pv1." + b64 + "." + sig, "Malformed approval token."},
      {"tag case", "V1." + b64 + "." + sig, "Malformed approval token."},
      {"padding", "v1." + b64 + "=." + sig, "Malformed approval token payload."},
      {"standard alphabet", "v1." + b64.substr(0, 4) + "+" + b64.substr(5) + "." + sig,
       "Malformed approval token payload."},
      {"trailing bits", "v1.Zh." + sig, "Malformed approval token payload."},
      {"impossible length", "v1.Zm9vY." + sig, "Malformed approval token payload."},
      {"not UTF-8", "v1." + crypto::base64url_encode("{\"v\":\"\xff\"}") + "." + sig,
       "Invalid approval token payload."},
      {"not JSON", "v1." + crypto::base64url_encode("hello") + "." + sig, "Invalid approval token payload."},
      {"empty payload", "v1.." + sig, "Invalid approval token payload."},
      {"array", with_payload("[1,2]"), "Invalid approval token payload."},
      {"missing nonce", replace(R"("nonce":")" + std::string(32, 'a') + R"(",)", ""),
       "Invalid approval token payload."},
      {"float time", replace(R"("issued_at":1700000000)", R"("issued_at":1.5)"), "Invalid approval token payload."},
      {"negative time", replace(R"("expires_at":1700000120)", R"("expires_at":-1)"),
       "Invalid approval token payload."},
      {"text time", replace(R"("expires_at":1700000120)", R"("expires_at":"1700000120")"),
       "Invalid approval token payload."},
      {"numeric v", replace(R"("v":"v1")", R"("v":1)"), "Invalid approval token payload."},
      {"other v", replace(R"("v":"v1")", R"("v":"v2")"), "Unsupported approval token version."},
      {"extra keys ignored", replace(R"("scope")", R"("extra":[1],"scope")"), ""},
      {"63 digits", good.substr(0, good.size() - 1), "Invalid token signature."},
      {"not hex", good.substr(0, good.size() - 2) + "zz", "Invalid token signature."},
      {"short MAC", good.substr(0, good.size() - 2), "Approval token signature mismatch."},
      {"empty signature", "v1." + b64 + ".", "Approval token signature mismatch."},
      {"other MAC", good.substr(0, good.size() - 1) + (good.back() == '0' ? "1" : "0"),
       "Approval token signature mismatch."},
      {"signed elsewhere", "v1." + b64 + "." + hitl::sign_payload("other", good_payload),
       "Approval token signature mismatch."},
      {"uppercase signature", "v1." + b64 + "." + upper_sig, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The accepted cases carry the same nonce, so with a shared state the second of them would be
    // refused as already used.
    hitl::HitlTokenState fresh;
    auto r = hitl::enforce_hitl(fresh, cmd, "shell_run", c.token, false, deps_);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), refused(c.message));
      // A refused token must leave no trace, or a damaged copy could use up the nonce of the real
      // one.
      EXPECT_EQ(fresh.with([](hitl::NonceSet& s) { return s.size(); }).value(), 0u);
    }
  }
}

TEST_F(HitlToken, PayloadTestsComeBeforeTheSecretAndTheSignature) {
  random_error_ = "no entropy";
  // The payload is encoded directly rather than through forge, which would need the secret and
  // throw while the random source fails. The "00" is valid hex, so it is refused as a mismatch and
  // not as undecodable.
  std::string wrong_command = "v1." + crypto::base64url_encode(payload_for("rm -rf other")) + ".00";
  // The command mismatch is reported although no secret can be drawn, which shows that it is
  // checked first.
  EXPECT_EQ(enforce("rm -rf build", wrong_command).error(), refused("Approval token does not match this command."));
  std::string right = "v1." + crypto::base64url_encode(payload_for("rm -rf build")) + ".00";
  EXPECT_EQ(enforce("rm -rf build", right).error(),
            R"({"code":"internal","message":"Failed to generate HITL signing secret.","detail":"no entropy","retryable":true})");
  random_error_.reset();
  // With the source working again the secret is drawn, and only now does the bad signature come to
  // light.
  EXPECT_EQ(enforce("rm -rf build", right).error(), refused("Approval token signature mismatch."));
}

TEST_F(HitlToken, MissingTokenTexts) {
  const std::string long_cmd = "rm -rf " + std::string(300, 'x');
  // The legacy flag without a token gets its own message rather than the danger reason.
  auto legacy = enforce("  " + long_cmd + "  ", std::nullopt, "shell_run", true);
  EXPECT_EQ(legacy.error(), R"({"code":"safety_blocked","message":"Unsigned HITL approval is not accepted.","detail":")" +
                                long_cmd.substr(0, 200) +
                                R"(","hint":"Approve via Sudo Gate in the app UI to obtain a signed approval token.",)"
                                R"("retryable":false})");
  // The message is taken from the safety check itself, so rewording a danger reason doesn't break
  // this test.
  auto reason = wrenly::privilege::check_command_safety("rm -rf build").danger_reason;
  ASSERT_TRUE(reason);
  // ordered_json keeps the keys in the order written here. Plain json would sort them, and the
  // dumped text would no longer match.
  nlohmann::ordered_json expected = {{"code", "safety_blocked"},
                                     {"message", *reason},
                                     {"detail", "rm -rf build"},
                                     {"hint", "Review and approve in Sudo Gate."},
                                     {"retryable", false}};
  // A token of blanks only is treated as no token at all, not as a malformed one.
  EXPECT_EQ(enforce(" rm -rf build", "   ").error(), expected.dump());
  EXPECT_EQ(enforce("rm -rf build", std::nullopt).error(), expected.dump());
  // Multi-byte text is cut by characters.
  const std::string wide = "rm -rf " + std::string(100, 'a') + std::string(120, 'a') + "\xC3\xA9\xC3\xA9";
  std::string cut = enforce(wide, std::nullopt, "shell_run", true).error();
  EXPECT_NE(cut.find(R"("detail":")" + wide.substr(0, 200) + R"(")"), std::string::npos);
  // None of these refusals needs the random source, so no secret comes into being for them.
  EXPECT_EQ(draws_, 0);
}

TEST_F(HitlToken, IssueRefusals) {
  const std::string sv_hint = R"(,"hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.")";
  struct Case {
    std::string command, scope, error;
  };
  // Scope names are case-sensitive, and the error quotes the scope as received, blanks included.
  // The last case is refused because "rm -rf x" isn't administrative; the opposite pairing,
  // shell_run for a sudo command, is allowed.
  const std::vector<Case> cases = {
      {"rm -rf x", "Elevated",
       R"({"code":"shell_validation","message":"Invalid HITL scope: Elevated","detail":"Use shell_run or elevated.")" +
           sv_hint + R"(,"retryable":false})"},
      {"rm -rf x", " bogus ",
       R"({"code":"shell_validation","message":"Invalid HITL scope:  bogus ","detail":"Use shell_run or elevated.")" +
           sv_hint + R"(,"retryable":false})"},
      {"  \n", "shell_run",
       R"({"code":"shell_validation","message":"Command cannot be empty.")" + sv_hint + R"(,"retryable":false})"},
      {"ls", "shell_run",
       R"({"code":"safety_blocked","message":"This command does not require safety approval.","retryable":false})"},
      {"rm -rf x", "elevated",
       R"({"code":"safety_blocked","message":"Elevated approval token requires an administrative command.",)"
       R"("hint":"Use shell_run scope for non-admin commands.","retryable":false})"},
  };
  for (const auto& c : cases) {
    auto r = hitl::issue_hitl_approval_token(c.command, c.scope, deps_);
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  // All the refusals come before the nonce is drawn, so a rejected request consumes no randomness.
  EXPECT_EQ(draws_, 0);
}

TEST_F(HitlToken, SecretIsDrawnOnceAndLivesOnlyAsLongAsTheProcess) {
  auto first = issue("rm -rf a");
  const std::string key = secret();
  EXPECT_EQ(key, crypto::hex_lower(std::string(32, '\x02')));  // drawn after the first nonce
  auto second = issue("rm -rf b");
  // Two issues and one direct request have shared a single secret.
  EXPECT_EQ(secret_draws_, 1);
  EXPECT_TRUE(enforce("rm -rf a", first));

  // A guessed key, or one an earlier version kept in the Secret Service, signs nothing valid.
  for (const std::string& guess : {std::string(64, '0'), std::string("their-stored-secret")}) {
    // Command, scope and times are all valid here, so the signature is the only thing left that
    // can refuse the token.
    const std::string payload = payload_for("rm -rf c", std::string(32, 'c'));
    const std::string forged = "v1." + crypto::base64url_encode(payload) + "." + hitl::sign_payload(guess, payload);
    EXPECT_EQ(enforce("rm -rf c", forged).error(), refused("Approval token signature mismatch.")) << guess;
  }

  // A restart draws a new secret: tokens from before it no longer verify.
  wrenly::gate_token::SigningSecrets restarted;
  // Only the secrets are swapped, while state_ and its spent nonces stay. The second token was
  // never spent, so its refusal comes from the signature. The new secret is the fourth draw, after
  // two nonces and the old secret, and so differs from it.
  deps_.secrets = &restarted;
  EXPECT_NE(secret(), key);
  EXPECT_EQ(enforce("rm -rf b", second).error(), refused("Approval token signature mismatch."));
  EXPECT_TRUE(enforce("rm -rf d", issue("rm -rf d")));
}

TEST_F(HitlToken, RandomSourceFailures) {
  random_error_ = "no entropy";
  EXPECT_EQ(hitl::load_or_create_secret(deps_).error(),
            R"({"code":"internal","message":"Failed to generate HITL signing secret.","detail":"no entropy","retryable":true})");
  // The same failure reads differently here because issuing draws the nonce first, and a failed
  // nonce is reported as a store error before the secret is asked for.
  EXPECT_EQ(hitl::issue_hitl_approval_token("rm -rf a", "shell_run", deps_).error(),
            R"({"code":"internal","message":"HITL token store error.","detail":"no entropy","retryable":true})");
  EXPECT_EQ(hitl::internal_token_err("x"),
            R"({"code":"internal","message":"HITL token store error.","detail":"x","retryable":true})");
  // Nothing failed is kept: the next draw makes the secret.
  random_error_.reset();
  EXPECT_TRUE(enforce("rm -rf a", issue("rm -rf a")));
}

TEST_F(HitlToken, FirstSecretIsDrawnOnceUnderContention) {
  random_delay_ = std::chrono::milliseconds(5);
  // The vector has its full size before the threads start, and each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> tokens(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < tokens.size(); ++i)
    threads.emplace_back([&, i] { tokens[i] = hitl::issue_hitl_approval_token("rm -rf a", "shell", deps_).value_or(""); });
  for (auto& t : threads) t.join();
  // The eight threads draw eight nonces but one secret between them.
  EXPECT_EQ(secret_draws_, 1);
  random_delay_ = {};
  // Had a thread signed with a secret that was then replaced, its token would fail here. The
  // atomic counter gives each token its own nonce, so all eight can be spent in one state.
  for (const auto& t : tokens) EXPECT_TRUE(enforce("rm -rf a", t)) << t;
}

TEST_F(HitlToken, OneTokenIsAcceptedByOneOfManyRuns) {
  // Issued before the threads start, so the secret already exists and they compete only for the
  // nonce.
  auto token = issue("rm -rf a");
  std::atomic<int> accepted{0}, already_used{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&] {
      auto r = enforce("rm -rf a", token);
      if (r)
        ++accepted;
      else if (r.error() == refused("Approval token was already used."))
        ++already_used;
    });
  for (auto& t : threads) t.join();
  // Looking up and recording the nonce must be one step under the lock. The counts add up to all
  // 16 runs, so no thread saw a different error.
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(already_used, 15);
}

TEST_F(HitlToken, VerifyLeavesTheTokenForConsume) {
  auto token = issue("sudo ls", "elevated");
  // Verifying makes all the checks but takes no state, so it can't record the nonce. Spending it
  // is a separate step through consume.
  auto approval = hitl::verify_hitl("sudo ls", "elevated", token, false, deps_);
  ASSERT_TRUE(approval);
  ASSERT_TRUE(approval->nonce);
  EXPECT_TRUE(hitl::verify_hitl("sudo ls", "elevated", token, false, deps_));  // still unspent
  EXPECT_TRUE(hitl::consume(state_, *approval));
  EXPECT_EQ(hitl::consume(state_, *approval).error(), refused("Approval token was already used."));
  // consume and enforce_hitl record into the same set, so a token spent through one is refused by
  // the other.
  EXPECT_EQ(enforce("sudo ls", token, "elevated").error(), refused("Approval token was already used."));
  // Nothing to spend for a command that needs no approval.
  auto none = hitl::verify_hitl("ls", "elevated", std::nullopt, false, deps_);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->nonce);
  // An approval without a nonce can be consumed freely, so callers needn't treat harmless commands
  // separately.
  EXPECT_TRUE(hitl::consume(state_, *none));
}

TEST_F(HitlToken, PoisonedNonceLock) {
  auto token = issue("rm -rf a");
  // An exception that leaves the callback marks the lock as poisoned for good, as the contents of
  // the set can no longer be relied on.
  EXPECT_THROW((void)state_.with([](hitl::NonceSet&) -> int { throw std::runtime_error("boom"); }),
               std::runtime_error);
  // The token is valid and unspent, but without a usable nonce set a replay couldn't be detected,
  // so the command is refused.
  EXPECT_EQ(enforce("rm -rf a", token).error(),
            R"({"code":"internal","message":"HITL token store error.","detail":"poisoned lock: another task failed inside","retryable":true})");
}

TEST_F(HitlToken, CommandRefusesWithoutTouchingTheStore) {
  wrenly::host::CommandTable table;
  hitl::register_commands(table);
  ASSERT_EQ(table.size(), 1u);
  auto* spec = table.find("issue_hitl_approval_token");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
  wrenly::testing::FakeApp app;
  // The scope is left out on purpose: decoding stops at the missing key, before the handler could
  // run.
  auto decoded = wrenly::support::args::decode(spec->name, spec->args, {.json = {{"command", "ls"}}, .bytes = false});
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error(),
            "invalid args `scope` for command `issue_hitl_approval_token`: command issue_hitl_approval_token missing "
            "required key scope");
  decoded = wrenly::support::args::decode(spec->name, spec->args,
                                          {.json = {{"command", "ls"}, {"scope", "shell_run"}}, .bytes = false});
  ASSERT_TRUE(decoded);
  // The handler is given none of the fixture's Deps. "ls" needs no approval, so it is turned away
  // before a nonce or secret is drawn.
  EXPECT_EQ(spec->handler(app, *decoded).error(),
            R"({"code":"safety_blocked","message":"This command does not require safety approval.","retryable":false})");
}

// The real command with this process's secrets: nothing reaches the Secret Service, and an item
// that an earlier version left there plays no part.
TEST(HitlTokenKeyring, NoSecretReachesTheSecretService) {
  WRENLY_REQUIRE_KEYRING();
  namespace store = wrenly::support::secret_store;
  constexpr std::string_view service = "com.dovazorezire.wrenly";
  // Removes what an earlier run may have left, as the check for an absent item below would
  // otherwise fail.
  ASSERT_TRUE(store::clear(service, "hitl-hmac-secret"));
  hitl::HitlTokenState state;
  wrenly::host::CommandTable table;
  hitl::register_commands(table);
  auto* spec = table.find("issue_hitl_approval_token");
  wrenly::testing::FakeApp app;
  auto decoded = wrenly::support::args::decode(
      spec->name, spec->args, {.json = {{"command", "rm -rf build"}, {"scope", "shell_run"}}, .bytes = false});
  auto first = spec->handler(app, *decoded);
  ASSERT_TRUE(first) << first.error();
  // No Deps are passed here either. The token verifies only because this call and the handler
  // share the secret of the process.
  EXPECT_TRUE(hitl::enforce_hitl(state, "rm -rf build", "shell_run", first->get<std::string>(), false));
  EXPECT_EQ(store::lookup(service, "hitl-hmac-secret").value(), std::nullopt);

  // An item is now planted under the same key, to show that issuing neither reads nor overwrites
  // it.
  ASSERT_TRUE(store::store(service, "hitl-hmac-secret", "left by an earlier version", "old-secret"));
  auto token = spec->handler(app, *decoded);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(store::lookup(service, "hitl-hmac-secret").value(), "old-secret");
  const std::string text = token->get<std::string>();
  const std::string payload = crypto::base64url_decode(text.substr(3, text.rfind('.') - 3)).value();
  // Signing the same payload with the planted value gives another signature, so that value isn't
  // the key in use.
  EXPECT_NE(text.substr(text.rfind('.') + 1), hitl::sign_payload("old-secret", payload));
  auto again = hitl::issue_hitl_approval_token("rm -rf build", "shell_run");
  ASSERT_TRUE(again);
  // Keeps the tag, the payload and the last dot of a genuine token and swaps in a signature made
  // with the planted value.
  const std::string forged = again->substr(0, again->rfind('.') + 1) +
                             hitl::sign_payload("old-secret", crypto::base64url_decode(again->substr(3, again->rfind('.') - 3)).value());
  EXPECT_EQ(hitl::enforce_hitl(state, "rm -rf build", "shell_run", forged, false).error(),
            refused("Approval token signature mismatch."));
  // The forged copy carried the same nonce, yet the genuine token still passes: a signature
  // mismatch spends nothing.
  EXPECT_TRUE(hitl::enforce_hitl(state, "rm -rf build", "shell_run", *again, false));
  ASSERT_TRUE(store::clear(service, "hitl-hmac-secret"));
}

}  // namespace
