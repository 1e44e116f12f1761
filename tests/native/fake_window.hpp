/*
 * Plays a host::Window with plain fields in place of a desktop. Changes go through change(), which
 * logs the call and then either fails or applies it; questions go through query(), which leaves no
 * log line. A test can set the public fields before the call and read them afterwards. Visibility,
 * size, position, fullscreen and maximize changes update a field, while the others, such as
 * decorations and size limits, show up only in the log.
 */
#pragma once
// A window for tests: records every change as a line of text, answers queries from fields, and
// fails any operation named in `failures`.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/window.hpp"

namespace wrenly::testing {

class FakeWindow : public host::Window {
public:
  explicit FakeWindow(std::string label = "main", std::vector<std::string>* journal = nullptr)
      : label_(std::move(label)), journal_(journal) {}

  // Changes in order, e.g. "set_size 600x920", "set_position 1308,8", "show".
  std::vector<std::string> ops;
  // Operation or query name -> the error message it fails with.
  std::map<std::string, std::string> failures;

  bool visible = false;
  bool fullscreen = false;
  bool maximized = false;
  host::PhysicalSize inner{600, 920};
  // What the desktop's frame adds to the inner size.
  host::PhysicalSize frame{0, 0};
  host::PhysicalPosition position{};
  // These three are independent: changing one does not touch the others, so a test with another
  // screen layout sets each one it needs. An empty primary is a successful answer holding no
  // monitor, which differs from a failed query.
  std::optional<host::Monitor> current = host::Monitor{{0, 0}, {1920, 1080}, 1.0};
  std::optional<host::Monitor> primary;
  std::vector<host::Monitor> monitors{host::Monitor{{0, 0}, {1920, 1080}, 1.0}};

  // The ops after the given index, for checking what one call did.
  std::vector<std::string> ops_since(std::size_t from) const {
    // Pass the size of ops noted before the call. The index is held to the current size, so with 3
    // ops an index of 5 gives an empty list and not a range past the end.
    return std::vector<std::string>(ops.begin() + static_cast<std::ptrdiff_t>(std::min(from, ops.size())), ops.end());
  }

  std::string label() const override { return label_; }

  host::Result<void> show() override {
    return change("show", "", [&] { visible = true; });
  }
  host::Result<void> hide() override {
    return change("hide", "", [&] { visible = false; });
  }
  host::Result<void> set_focus() override { return change("set_focus", "", [] {}); }
  host::Result<void> set_decorations(bool on) override { return change("set_decorations", onoff(on), [] {}); }
  host::Result<void> set_resizable(bool on) override { return change("set_resizable", onoff(on), [] {}); }
  host::Result<void> set_always_on_top(bool on) override { return change("set_always_on_top", onoff(on), [] {}); }
  // The limit is logged but not enforced: a later set_size is stored as given, even when it is
  // smaller.
  host::Result<void> set_min_size(std::optional<host::PhysicalSize> s) override {
    return change("set_min_size", s ? size_text(*s) : "none", [] {});
  }
  host::Result<void> set_max_size(std::optional<host::PhysicalSize> s) override {
    return change("set_max_size", s ? size_text(*s) : "none", [] {});
  }
  host::Result<void> set_size(host::PhysicalSize s) override {
    return change("set_size", size_text(s), [&] { inner = s; });
  }
  host::Result<void> set_position(host::PhysicalPosition p) override {
    return change("set_position", std::to_string(p.x) + "," + std::to_string(p.y), [&] { position = p; });
  }
  // Leaves position as it was, so a test checks centring by its op and not by coordinates.
  host::Result<void> center() override { return change("center", "", [] {}); }
  // Only the flag changes; inner and position keep their windowed values.
  host::Result<void> set_fullscreen(bool on) override {
    return change("set_fullscreen", onoff(on), [&] { fullscreen = on; });
  }
  host::Result<void> minimize() override { return change("minimize", "", [] {}); }
  host::Result<void> toggle_maximize() override {
    return change("toggle_maximize", "", [&] { maximized = !maximized; });
  }
  host::Result<void> start_dragging() override { return change("start_dragging", "", [] {}); }

  host::Result<bool> is_visible() override { return query("is_visible", visible); }
  host::Result<bool> is_fullscreen() override { return query("is_fullscreen", fullscreen); }
  host::Result<bool> is_maximized() override { return query("is_maximized", maximized); }
  host::Result<host::PhysicalSize> inner_size() override { return query("inner_size", inner); }
  host::Result<host::PhysicalSize> outer_size() override {
    // With an inner size of 600x920 and a frame of 10x30 this answers 610x950. With the default
    // frame of zero both sizes are equal.
    return query("outer_size", host::PhysicalSize{inner.width + frame.width, inner.height + frame.height});
  }
  host::Result<host::PhysicalPosition> outer_position() override { return query("outer_position", position); }
  host::Result<std::optional<host::Monitor>> current_monitor() override { return query("current_monitor", current); }
  host::Result<std::optional<host::Monitor>> primary_monitor() override { return query("primary_monitor", primary); }
  host::Result<std::vector<host::Monitor>> available_monitors() override {
    return query("available_monitors", monitors);
  }

private:
  static std::string onoff(bool on) { return on ? "on" : "off"; }
  static std::string size_text(host::PhysicalSize s) {
    return std::to_string(s.width) + "x" + std::to_string(s.height);
  }

  // Logs first, then looks for a failure, and applies last. A failed call therefore still appears
  // in ops but leaves the fields alone: with a failure set for "set_size", asking for 800x600 adds
  // "set_size 800x600" while inner stays 600x920. Failures are looked up by the bare name, without
  // the detail.
  template <class Apply>
  host::Result<void> change(const std::string& name, const std::string& detail, Apply apply) {
    std::string line = detail.empty() ? name : name + " " + detail;
    ops.push_back(line);
    // The prefix tells window lines from those of other writers when one journal is shared, for
    // example with FakeApp, to check the order across both.
    if (journal_) journal_->push_back("window: " + line);
    if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
    apply();
    return {};
  }

  // A failure strikes only the query of that name: failing "inner_size" leaves outer_size working,
  // although it is computed from inner.
  template <class T>
  host::Result<T> query(const std::string& name, const T& value) {
    if (auto f = failures.find(name); f != failures.end()) return std::unexpected(f->second);
    return value;
  }

  std::string label_;
  // Borrowed and may be null; when set, it has to outlive the window.
  std::vector<std::string>* journal_;
};

}  // namespace wrenly::testing
