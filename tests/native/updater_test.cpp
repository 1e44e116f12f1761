// The updater against a loopback https server with a certificate made here, and manifests and
// packages signed with the real minisign tool.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/updater.hpp"
#include "host/updater.hpp"
#include "scoped_env.hpp"
#include "support/crypto.hpp"
#include "test_files.hpp"

namespace fs = std::filesystem;
using namespace wrenly;

namespace {

using wrenly::testing::slurp;
using wrenly::testing::spit;

// Returns the raw status of std::system, which is 0 only when the command succeeded. The text
// reaches the shell unquoted, so paths built into it must hold no spaces.
int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// A minisign key pair without a password.
struct KeyPair {
  fs::path pub, sec;
  // Encodes the whole public key file, not only its key line. The result is in the URL alphabet,
  // so callers pass it through to_std_base64 first.
  std::string pubkey_b64() const { return support::crypto::base64url_encode(slurp(pub)); }
};

// Turns URL-safe base64 into the standard form: '-' becomes '+', '_' becomes '/', and '=' fills up
// to a multiple of four. For example, "a-_" becomes "a+/=".
std::string to_std_base64(std::string url) {
  for (char& c : url) c = c == '-' ? '+' : (c == '_' ? '/' : c);
  while (url.size() % 4) url.push_back('=');
  return url;
}

KeyPair make_keys(const fs::path& dir, const std::string& name) {
  KeyPair k{dir / (name + ".pub"), dir / (name + ".key")};
  EXPECT_EQ(sh("minisign -G -W -p " + k.pub.string() + " -s " + k.sec.string()), 0);
  return k;
}

// The signature file of `file` under `keys`; `legacy` makes the pre-hash-less form.
std::string sign(const KeyPair& keys, const fs::path& file, bool legacy = false) {
  EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + keys.sec.string() + " -m " + file.string()),
            0);
  // The tool writes the signature beside the signed file, so signing the same path again replaces
  // the earlier signature.
  return slurp(file.string() + ".minisig");
}

// Gives each test its own directory, key pair, https server and installed program. The members are
// public because the refusal table's arrange functions reach them through a plain UpdaterTest
// reference.
class UpdaterTest : public ::testing::Test {
public:
  void SetUp() override {
    dir_ = wrenly::testing::fresh_dir("updater");
    // The updater connects to an IP address, so the certificate needs that address as a subject
    // alternative name; the common name alone would not match it. Being self-signed, it also
    // serves as the CA file in description().
    ASSERT_EQ(sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost"
                 " -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                 (dir_ / "tls.key").string() + " -out " + (dir_ / "tls.crt").string()),
              0);
    keys_ = make_keys(dir_, "release");
    server_ = std::make_unique<httplib::SSLServer>((dir_ / "tls.crt").c_str(), (dir_ / "tls.key").c_str());
    server_->Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      auto it = files_.find(req.path);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      // Request paths begin with a slash, so an empty cut_path_ matches nothing.
      if (req.path == cut_path_) {
        // Announce the whole body, send half of it, then drop the line.
        const std::string body = it->second;
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                   // With 65536 bytes, the first call comes at offset 0 and writes
                                   // 32768; the second comes at 32768, which is no longer below
                                   // the half, and returning false makes the server give up the
                                   // response.
                                   if (offset >= body.size() / 2) return false;
                                   sink.write(body.data(), body.size() / 2);
                                   return true;
                                 });
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    // Binding before the thread starts makes the port known to url() at once, and taking any free
    // port avoids clashes between test runs.
    port_ = server_->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 200 times 5 ms, one second, for the server to run; otherwise a quick test
    // could send its request or stop the server too early.
    for (int i = 0; i < 200 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    installed_ = dir_ / "bin" / "wrenly";
    fs::create_directories(installed_.parent_path());
    spit(installed_, "old program");
    ::chmod(installed_.c_str(), 0755);
  }
  void TearDown() override {
    // stop() must come first: it ends the blocking listen call, without which join() would wait
    // forever. A thread left unjoined would end the process when destroyed.
    server_->stop();
    thread_.join();
  }

  std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  void serve(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }

  // Publishes `package` as version `version` with a signature made by `signer`.
  void publish(const std::string& version, const std::string& package, const KeyPair& signer,
               nlohmann::json extra = nlohmann::json::object()) {
    spit(dir_ / "package", package);
    nlohmann::json manifest = {{"version", version},
                               {"notes", "Faster and safer."},
                               {"pub_date", "2025-03-01T09:30:00Z"},
                               {"platforms",
                                {{host::updater::platform_key(),
                                  {{"url", url("/package")},
                                   {"signature", to_std_base64(support::crypto::base64url_encode(
                                                     sign(signer, dir_ / "package")))}}}}}};
    // update() replaces top-level keys whole rather than merging into them, so an extra
    // "platforms" drops the entry for this platform.
    manifest.update(extra);
    serve("/package", package);
    serve("/latest.json", manifest.dump());
  }

  // The installed version is a pre-release: by semantic versioning 0.2.0-1 comes before 0.2.0, so
  // a manifest with 0.2.0 offers an update.
  host::updater::Description description() const {
    return {.public_key = to_std_base64(keys_.pubkey_b64()),
            .endpoints = {url("/latest.json")},
            .current_version = "0.2.0-1",
            .install_path = installed_,
            .ca_file = (dir_ / "tls.crt").string()};
  }

  // check, download, verify, install: the first failure's text.
  std::expected<void, std::string> update_once() {
    // The stages up to verify put their name before their error, so a test can tell which of them
    // refused a release and not only that something did.
    auto updater = host::updater::Updater::build(description());
    if (!updater) return std::unexpected("build: " + updater.error());
    auto release = updater->check();
    if (!release) return std::unexpected("check: " + release.error());
    // check() has two layers: a failed check is an error, while a good manifest without a newer
    // version gives an empty optional, reported here as "none".
    if (!*release) return std::unexpected("none");
    auto package = updater->download(**release);
    if (!package) return std::unexpected("download: " + package.error());
    if (auto ok = updater->verify(**release, *package); !ok) return std::unexpected("verify: " + ok.error());
    return updater->install(*package);
  }

  fs::path dir_, installed_;
  KeyPair keys_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::string cut_path_;
};

TEST_F(UpdaterTest, ASignedNewerReleaseIsInstalledInPlaceKeepingTheMode) {
  publish("0.2.0", "new program", keys_);
  ASSERT_TRUE(update_once()) << update_once().error();
  EXPECT_EQ(slurp(installed_), "new program");
  struct stat st {};
  ASSERT_EQ(::stat(installed_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(std::distance(fs::directory_iterator(installed_.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside the program";
}

TEST_F(UpdaterTest, TheLegacySignatureFormVerifiesToo) {
  spit(dir_ / "package", "new program");
  auto updater = host::updater::Updater::build(description());
  ASSERT_TRUE(updater);
  // The release is filled in by hand, so verify() runs alone, without a server request. The
  // signature here is the plain file text, not the base64 that a manifest carries.
  host::updater::Release release;
  release.version = "0.2.0";
  release.url = url("/package");
  release.signature = sign(keys_, dir_ / "package", true);
  EXPECT_TRUE(updater->verify(release, "new program"));
  EXPECT_FALSE(updater->verify(release, "new programme"));
}

struct Refusal {
  const char* name;
  std::function<void(UpdaterTest&)> arrange;
  const char* failure_prefix;
};

TEST_F(UpdaterTest, EveryFaultyReleaseIsRefusedAndTheProgramStaysAsItWas) {
  const KeyPair other = make_keys(dir_, "other");
  // 0.2.0-1 equals the installed version and 0.1.9 is below it, so both end as "none" without an
  // error from check(); "v0.3" cannot be parsed, which is an error.
  const std::vector<Refusal> cases = {
      {"equal version", [](UpdaterTest& t) { t.publish("0.2.0-1", "new", t.keys_); }, "none"},
      {"older version", [](UpdaterTest& t) { t.publish("0.1.9", "new", t.keys_); }, "none"},
      {"malformed version", [](UpdaterTest& t) { t.publish("v0.3", "new", t.keys_); }, "check: invalid version"},
      {"not JSON", [](UpdaterTest& t) { t.serve("/latest.json", "<html>"); }, "check: the manifest is not"},
      {"no entry for this platform",
       [](UpdaterTest& t) { t.publish("0.3.0", "new", t.keys_, {{"platforms", {{"windows-x86_64", {}}}}}); },
       "check: the manifest has no package"},
      {"package signed by another key", [&](UpdaterTest& t) { t.publish("0.3.0", "new", other); },
       "verify: the signature was made with a different key"},
      {"package changed after signing",
       [](UpdaterTest& t) {
         t.publish("0.3.0", "new", t.keys_);
         // Only the served bytes change; the manifest still carries the right key's signature for
         // "new", so the failure lies in the signature and not in the key.
         t.serve("/package", "evil");
       },
       "verify: signature verification failed"},
      {"missing signature",
       [](UpdaterTest& t) {
         t.publish("0.3.0", "new", t.keys_);
         auto m = nlohmann::json::parse(t.files_["/latest.json"]);
         m["platforms"][host::updater::platform_key()].erase("signature");
         t.serve("/latest.json", m.dump());
       },
       "check: the package entry"},
      {"plain http package",
       [](UpdaterTest& t) {
         t.publish("0.3.0", "new", t.keys_);
         auto m = nlohmann::json::parse(t.files_["/latest.json"]);
         // The manifest itself still comes over https and passes check(). The package is refused
         // at download, for its scheme and not for a failed connection.
         m["platforms"][host::updater::platform_key()]["url"] = "http://127.0.0.1:1/package";
         t.serve("/latest.json", m.dump());
       },
       "download: refusing a URL that is not https"},
      {"download cut half-way",
       [](UpdaterTest& t) {
         t.publish("0.3.0", std::string(1 << 16, 'x'), t.keys_);
         t.cut_path_ = "/package";
       },
       "download: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so what the last one served or cut must not reach the next.
    files_.clear();
    cut_path_.clear();
    c.arrange(*this);
    auto outcome = update_once();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with(c.failure_prefix)) << outcome.error();
    EXPECT_EQ(slurp(installed_), "old program");
  }
}

TEST_F(UpdaterTest, OnlyHttpsManifestsAreAccepted) {
  auto d = description();
  EXPECT_FALSE(host::updater::set_endpoint(d, "http://127.0.0.1/latest.json"));
  // Writing the field directly bypasses set_endpoint(), so build() has to refuse the address by
  // itself.
  d.endpoints = {"http://127.0.0.1/latest.json"};
  EXPECT_FALSE(host::updater::Updater::build(d));
}

TEST_F(UpdaterTest, TheCommandsAnswerWithTheirRecordsAndTexts) {
  wrenly::testing::ScopedEnv env({"WRENLY_TEST_UPDATER_STABLE_URL", "WRENLY_TEST_UPDATER_BETA_URL",
                                  "WRENLY_TEST_UPDATER_CA", "WRENLY_TEST_UPDATER_PUBKEY"});
  ::setenv("WRENLY_TEST_UPDATER_STABLE_URL", url("/latest.json").c_str(), 1);
  ::setenv("WRENLY_TEST_UPDATER_BETA_URL", url("/beta.json").c_str(), 1);
  ::setenv("WRENLY_TEST_UPDATER_CA", (dir_ / "tls.crt").c_str(), 1);
  ::setenv("WRENLY_TEST_UPDATER_PUBKEY", to_std_base64(keys_.pubkey_b64()).c_str(), 1);

  publish("0.2.0", "new", keys_);
  auto found = updater::check_for_updates(std::nullopt);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(updater::to_json(*found).dump(),
            R"({"available":true,"currentVersion":"0.2.0-1","version":"0.2.0","notes":"Faster and safer.",)"
            R"("date":"2025-03-01 9:30:00.0 +00:00:00","channel":"stable"})");

  // This version equals the installed one, so no update is offered and the filler url and
  // signature are enough for the check.
  serve("/beta.json", nlohmann::json({{"version", "0.2.0-1"}, {"platforms", {{host::updater::platform_key(), {{"url", "x"}, {"signature", "x"}}}}}}).dump());
  auto none = updater::check_for_updates("BETA");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(updater::to_json(*none).dump(),
            R"({"available":false,"currentVersion":"0.2.0-1","version":null,"notes":null,"date":null,"channel":"BETA"})");

  // An unknown channel reads the stable manifest, which still offers 0.2.0, but the record keeps
  // the name as asked for.
  auto again = updater::check_for_updates("nightly");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->channel, "nightly");
  EXPECT_TRUE(again->available);

  ::setenv("WRENLY_TEST_UPDATER_STABLE_URL", "http://127.0.0.1/latest.json", 1);
  auto refused = updater::check_for_updates(std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Updater misconfigured: ")) << refused.error();

  ::setenv("WRENLY_TEST_UPDATER_STABLE_URL", url("/missing.json").c_str(), 1);
  auto failed = updater::check_for_updates(std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Update check failed: ")) << failed.error();
}

TEST(UpdaterDates, RenderAsTheReleaseRecordShowsThem) {
  // The offset is kept, not converted to UTC, and gains seconds. The hour loses its leading zero,
  // and the fraction loses trailing zeros but keeps one digit: .250 becomes .25 and a missing
  // fraction becomes .0. Text that is no date, or a month 13, gives nothing.
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"2025-03-01T09:30:00Z", "2025-03-01 9:30:00.0 +00:00:00"},
      {"2025-03-01T21:05:09.250Z", "2025-03-01 21:05:09.25 +00:00:00"},
      {"2024-12-31T00:00:00.123456789+02:30", "2024-12-31 0:00:00.123456789 +02:30:00"},
      {"2024-12-31T10:00:00-05:00", "2024-12-31 10:00:00.0 -05:00:00"},
      {"yesterday", std::nullopt},
      {"2024-13-01T10:00:00Z", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(updater::render_release_date(in), out) << in;
}

TEST(UpdaterChannels, BetaInAnyCaseSelectsTheBetaManifest) {
  wrenly::testing::ScopedEnv env({"WRENLY_TEST_UPDATER_STABLE_URL", "WRENLY_TEST_UPDATER_BETA_URL"});
  ::unsetenv("WRENLY_TEST_UPDATER_STABLE_URL");
  ::unsetenv("WRENLY_TEST_UPDATER_BETA_URL");
  for (const char* beta : {"beta", "BETA", "Beta"}) {
    EXPECT_TRUE(updater::endpoint_for_channel(beta)->ends_with("/releases/download/v0.1.0-alpha/latest.json"));
  }
  for (const char* stable : {"stable", "nightly", ""}) {
    EXPECT_TRUE(updater::endpoint_for_channel(stable)->ends_with("/releases/latest/download/latest.json"));
  }
}

}  // namespace
