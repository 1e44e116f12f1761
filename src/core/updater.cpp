#include "core/updater.hpp"

#include <cstdlib>
#include <regex>

#include <fmt/format.h>
#include <glib.h>

#include "config/app_config.hpp"
#include "config/build_settings.hpp"
#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "host/updater.hpp"
#include "support/unicode.hpp"

namespace wrenly::updater {
namespace {

namespace engine = host::updater;

// Test builds may point the updater at a loopback server with a certificate of their own; a
// release build reads no such setting.
std::string test_setting([[maybe_unused]] const char* name, std::string_view fallback) {
#ifdef WRENLY_TEST_HOOKS
  if (const char* v = std::getenv(name); v && *v) return v;
#endif
  return std::string(fallback);
}

std::expected<engine::Updater, std::string> updater_for(std::string_view channel) {
  auto url = endpoint_for_channel(channel);
  if (!url) return std::unexpected(url.error());
  engine::Description description{
      .public_key = test_setting("WRENLY_TEST_UPDATER_PUBKEY", config::build::kUpdatePublicKey),
      .endpoints = {},
      .current_version = std::string(config::kVersion),
      .install_path = engine::running_executable(),
      .ca_file = test_setting("WRENLY_TEST_UPDATER_CA", ""),
  };
  if (auto set = engine::set_endpoint(description, *url); !set) {
    return std::unexpected(fmt::format("Updater misconfigured: {}", set.error()));
  }
  auto built = engine::Updater::build(std::move(description));
  if (!built) return std::unexpected(fmt::format("Updater build failed: {}", built.error()));
  return built;
}

std::string channel_or_stable(const std::optional<std::string>& channel) { return channel.value_or("stable"); }

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& r) {
  const auto or_null = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["available"] = r.available;
  j["currentVersion"] = r.current_version;
  j["version"] = or_null(r.version);
  j["notes"] = or_null(r.notes);
  j["date"] = or_null(r.date);
  j["channel"] = r.channel;
  return j;
}

std::expected<std::string, std::string> endpoint_for_channel(std::string_view channel) {
  const bool beta = support::unicode::ascii_iequals(channel, "beta");
  const std::string url = beta ? test_setting("WRENLY_TEST_UPDATER_BETA_URL", config::build::kBetaManifestUrl)
                               : test_setting("WRENLY_TEST_UPDATER_STABLE_URL", config::build::kStableManifestUrl);
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, &error);
  if (uri == nullptr) {
    std::string message = error != nullptr ? error->message : "unparsable URL";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(fmt::format("Invalid updater endpoint: {}", message));
  }
  g_uri_unref(uri);
  return url;
}

std::optional<std::string> render_release_date(std::string_view text) {
  static const std::regex rfc3339(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d{1,9}))?([Zz]|([+-])(\d{2}):(\d{2}))$)");
  std::cmatch m;
  if (!std::regex_match(text.data(), text.data() + text.size(), m, rfc3339)) return std::nullopt;
  const int month = std::stoi(m[2]), day = std::stoi(m[3]), hour = std::stoi(m[4]);
  const int minute = std::stoi(m[5]), second = std::stoi(m[6]);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  std::string fraction = m[7].matched ? m[7].str() : "0";
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  std::string offset = "+00:00:00";
  if (m[9].matched) {
    if (std::stoi(m[10]) > 23 || std::stoi(m[11]) > 59) return std::nullopt;
    offset = fmt::format("{}{}:{}:00", m[9].str(), m[10].str(), m[11].str());
  }
  return fmt::format("{}-{}-{} {}:{}:{}.{} {}", m[1].str(), m[2].str(), m[3].str(), hour, m[5].str(), m[6].str(),
                     fraction, offset);
}

std::expected<UpdateCheckResult, std::string> check_for_updates(std::optional<std::string> channel) {
  UpdateCheckResult result;
  result.current_version = std::string(config::kVersion);
  result.channel = channel_or_stable(channel);
  auto updater = updater_for(result.channel);
  if (!updater) return std::unexpected(updater.error());
  auto release = updater->check();
  if (!release) return std::unexpected(fmt::format("Update check failed: {}", release.error()));
  if (*release) {
    result.available = true;
    result.version = (*release)->version;
    result.notes = (*release)->notes;
    if ((*release)->pub_date) result.date = render_release_date(*(*release)->pub_date);
  }
  return result;
}

std::expected<void, std::string> install_update(host::AppHandle& app, std::optional<std::string> channel) {
  auto updater = updater_for(channel_or_stable(channel));
  if (!updater) return std::unexpected(updater.error());
  auto release = updater->check();
  if (!release) return std::unexpected(fmt::format("Update check failed: {}", release.error()));
  if (!*release) return std::unexpected("No update available.");
  auto package = updater->download(**release);
  if (!package) return std::unexpected(fmt::format("Update install failed: {}", package.error()));
  if (auto ok = updater->verify(**release, *package); !ok) {
    return std::unexpected(fmt::format("Update install failed: {}", ok.error()));
  }
  if (auto ok = updater->install(*package); !ok) {
    return std::unexpected(fmt::format("Update install failed: {}", ok.error()));
  }
  app.request_restart();
  return {};
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  table.add({.name = "check_for_updates",
             .lane = host::Lane::Async,
             .args = {args::opt_text("channel")},
             .injected = {},
             .handler = [](host::AppHandle&, const args::Args& a) -> host::CommandResult {
               auto result = check_for_updates(a.opt_text("channel"));
               if (!result) return std::unexpected(result.error());
               return to_json(*result);
             }});
  table.add({.name = "install_update",
             .lane = host::Lane::Async,
             .args = {args::opt_text("channel")},
             .injected = {},
             .handler = [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               auto done = install_update(app, a.opt_text("channel"));
               if (!done) return std::unexpected(done.error());
               // The restart ends the process; the page gets no answer.
               return host::CommandResult(std::in_place, nullptr);
             }});
}

}  // namespace wrenly::updater
