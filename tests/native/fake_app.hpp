/*
 * Lets code that needs a host::AppHandle run without a desktop. Paths come from a temporary folder
 * owned by the handle, and calls that would reach the system are stored in public members for the
 * test to read. Failures are switched on beforehand, by an emptied path or a failure text. The
 * data and cache folders are only named here, not created, so a test or the code it runs must make
 * them.
 */
#pragma once
// An application handle for tests: temporary folders, recorded events, optional fake windows.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "host/app_handle.hpp"

namespace wrenly::testing {

// A fresh temporary folder, removed at the end of the test.
class TempDir {
public:
  TempDir() {
    std::string base = std::filesystem::temp_directory_path() / "wrenly-test-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer
    // ending in NUL.
    std::vector<char> buf(base.begin(), base.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
  }
  ~TempDir() {
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // would end the program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same folder while the other object still used it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

class FakeApp : public host::AppHandle {
public:
  FakeApp() : data_(root_.path() / "data"), cache_(root_.path() / "cache") {}

  host::StateRegistry& states() override { return states_; }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    // The plain json copy sorts its keys, so a test can compare payloads without caring about
    // their order; sent_ keeps the order for tests that do.
    events_.emplace_back(std::string(event), payload);
    sent_.emplace_back(std::string(event), payload);
  }
  // Returns a copy made under the lock, so the test can walk it while other threads go on
  // emitting.
  std::vector<std::pair<std::string, nlohmann::json>> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // The same events with their payloads' keys in the order they were sent.
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent_events() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

  host::Window* window(std::string_view label) override {
    auto it = windows_.find(std::string(label));
    return it == windows_.end() ? nullptr : it->second;
  }
  // The window is borrowed and must outlive its use through this handle. A second window with the
  // same label takes the place of the first.
  void add_window(host::Window* w) { windows_[w->label()] = w; }

  // Calling set_data_dir with an empty path makes this fail, which is how a test plays a system
  // without a data folder.
  std::expected<std::filesystem::path, std::string> app_data_dir() const override {
    if (data_.empty()) return std::unexpected(std::string("no data directory"));
    return data_;
  }
  std::expected<std::filesystem::path, std::string> app_cache_dir() const override {
    if (cache_.empty()) return std::unexpected(std::string("no cache directory"));
    return cache_;
  }
  std::filesystem::path resource_dir() const override { return resources_; }

  std::expected<void, std::string> open_url(std::string_view url) override {
    std::lock_guard lock(mutex_);
    opened_.emplace_back(url);
    return {};
  }
  void request_exit(int code) override { exit_codes_.push_back(code); }
  void request_restart() override { ++restarts_; }

  // Menus, tray and shortcuts: recorded; each fails with its text when one is set.
  host::Result<void> set_app_menu(const host::Menu& menu) override {
    // Noted before the failure check, so the journal also shows attempts that failed, while
    // app_menus_ holds only the menus that were accepted. The tray and shortcut calls keep the
    // same order.
    note("set_app_menu");
    if (menu_failure_) return std::unexpected(*menu_failure_);
    app_menus_.push_back(menu);
    return {};
  }
  host::Result<void> create_tray(host::TrayIconSpec spec) override {
    note("create_tray");
    if (tray_failure_) return std::unexpected(*tray_failure_);
    trays_.push_back(std::move(spec));
    return {};
  }
  host::Result<void> register_global_shortcut(std::string_view accelerator) override {
    note("register_global_shortcut " + std::string(accelerator));
    if (shortcut_failure_) return std::unexpected(*shortcut_failure_);
    shortcuts_.emplace_back(accelerator);
    return {};
  }

  const std::filesystem::path& root() const { return root_.path(); }
  void set_data_dir(std::filesystem::path p) { data_ = std::move(p); }
  void set_cache_dir(std::filesystem::path p) { cache_ = std::move(p); }
  void set_resource_dir(std::filesystem::path p) { resources_ = std::move(p); }

  std::vector<std::string> opened_;
  std::vector<int> exit_codes_;
  int restarts_ = 0;
  std::vector<host::Menu> app_menus_;
  std::vector<host::TrayIconSpec> trays_;
  std::vector<std::string> shortcuts_;
  std::optional<std::string> menu_failure_, tray_failure_, shortcut_failure_;
  // When set, menu, tray and shortcut calls are written here too (for order checks).
  std::vector<std::string>* journal_ = nullptr;

private:
  void note(std::string line) {
    if (journal_) journal_->push_back(std::move(line));
  }

  // Must stay the first member: the constructor derives data_ and cache_ from it, and members are
  // built in order of declaration. It is also destroyed last, so the folder is still there while
  // the registered states are torn down.
  TempDir root_;
  std::filesystem::path data_, cache_, resources_;
  host::StateRegistry states_;
  std::map<std::string, host::Window*> windows_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::json>> events_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> sent_;
};

}  // namespace wrenly::testing
