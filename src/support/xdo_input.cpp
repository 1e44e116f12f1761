/*
 * Moves the pointer, clicks and types on an X display through libxdo, which is loaded at run time
 * so that the program also starts without it. The first use loads the library and binds its
 * functions; the result, good or bad, is shared by the whole process. Session::open checks that
 * result and the display before it creates a handle, and the other methods rely on both.
 */
#include "support/xdo_input.hpp"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>
#include <string>

namespace wrenly::support::xdo {
namespace {

// libxdo's handle is opaque here; its X window ids are unsigned long.
struct xdo_handle;
using XWindowId = unsigned long;
constexpr XWindowId kCurrentWindow = 0;
// Pause between keystrokes in microseconds, that is 12 ms.
constexpr unsigned kKeyDelayMicros = 12000;

// A null handle means the library is unusable and `error` says why; otherwise all five function
// pointers are set.
struct Library {
  void* handle = nullptr;
  std::string error;
  xdo_handle* (*xdo_new)(const char*) = nullptr;
  void (*xdo_free)(xdo_handle*) = nullptr;
  int (*xdo_move_mouse)(const xdo_handle*, int, int, int) = nullptr;
  int (*xdo_click_window)(const xdo_handle*, XWindowId, int) = nullptr;
  int (*xdo_enter_text_window)(const xdo_handle*, XWindowId, const char*, unsigned) = nullptr;

  template <class F>
  bool bind(F& fn, const char* name) {
    fn = reinterpret_cast<F>(::dlsym(handle, name));
    if (!fn) error = std::string("libxdo lacks ") + name;
    return fn != nullptr;
  }
};

const Library& library() {
  // Initialised once, even with several threads calling. A failed load is remembered too, so
  // installing libxdo later takes effect only after a restart.
  static const Library lib = [] {
    Library l;
    l.handle = ::dlopen("libxdo.so.3", RTLD_NOW | RTLD_LOCAL);
    if (!l.handle) {
      const char* why = ::dlerror();
      l.error = std::string("libxdo is not available: ") + (why ? why : "unknown error");
      return l;
    }
    // Evaluation stops at the first missing function, so the error names that one.
    bool ok = l.bind(l.xdo_new, "xdo_new") && l.bind(l.xdo_free, "xdo_free") &&
              l.bind(l.xdo_move_mouse, "xdo_move_mouse") && l.bind(l.xdo_click_window, "xdo_click_window") &&
              l.bind(l.xdo_enter_text_window, "xdo_enter_text_window");
    if (!ok) {
      ::dlclose(l.handle);
      // Open tests this field, so it must be null once the library has been closed.
      l.handle = nullptr;
    }
    return l;
  }();
  return lib;
}

}  // namespace

// Owns the libxdo handle and frees it through the loaded library, which stays loaded after a
// successful bind.
struct Session::Impl {
  xdo_handle* xdo = nullptr;
  ~Impl() {
    if (xdo) library().xdo_free(xdo);
  }
};

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// A moved-from Session has no Impl left and may only be assigned to or destroyed. These members
// are defaulted here because Impl is a complete type only in this file.
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;
Session::~Session() = default;

std::expected<Session, std::string> Session::open() {
  const auto& lib = library();
  if (!lib.handle) return std::unexpected(lib.error);
  // Without a display libxdo only prints a complaint; answer that plainly instead.
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::unexpected(std::string("no X display (DISPLAY is not set)"));
  auto impl = std::make_unique<Impl>();
  // Null makes libxdo use the display named by DISPLAY.
  impl->xdo = lib.xdo_new(nullptr);
  if (!impl->xdo) return std::unexpected(std::string("cannot open the X display ") + display);
  return Session(std::move(impl));
}

std::expected<void, std::string> Session::move_pointer(int x, int y) {
  // The coordinates are absolute on screen 0, the last argument.
  if (library().xdo_move_mouse(impl_->xdo, x, y, 0) != 0) return std::unexpected(std::string("moving the pointer failed"));
  return {};
}

std::expected<void, std::string> Session::click(int button) {
  if (library().xdo_click_window(impl_->xdo, kCurrentWindow, button) != 0)
    return std::unexpected(std::string("clicking failed"));
  return {};
}

std::expected<void, std::string> Session::type(std::string_view text) {
  // libxdo expects a terminated string, which a string_view does not guarantee; typing ends at the
  // first zero byte.
  std::string z(text);
  if (library().xdo_enter_text_window(impl_->xdo, kCurrentWindow, z.c_str(), kKeyDelayMicros) != 0)
    return std::unexpected(std::string("typing failed"));
  return {};
}

}  // namespace wrenly::support::xdo
