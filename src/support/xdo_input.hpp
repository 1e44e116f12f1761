#pragma once
// Input simulation on X11 through libxdo, loaded at run time (libxdo.so.3). Each session opens
// its own display connection with libxdo's defaults and closes it at the end.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace wrenly::support::xdo {

class Session {
public:
  // Fails (with a reason) when the library cannot be loaded or no X display can be opened.
  static std::expected<Session, std::string> open();

  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;
  ~Session();

  // Absolute pointer position in pixels on the default screen.
  std::expected<void, std::string> move_pointer(int x, int y);
  // Press and release `button` (1 = left) wherever the pointer is.
  std::expected<void, std::string> click(int button);
  // Types the text into the focused window.
  std::expected<void, std::string> type(std::string_view text);

private:
  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace wrenly::support::xdo
