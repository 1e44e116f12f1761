#pragma once
// The built-in commands the page of the window "main" may call, and the opener's URL scope.
#include <string_view>

#include "host/acl.hpp"

namespace wrenly::config {

// The label of the one window, as the grants name it.
inline constexpr std::string_view kMainWindowPattern = "main";

// The grant record: every granted key has one entry {no scope, windows {"main"}, no web views,
// local origin}; nothing is denied; the opener's global scope allows mailto, tel, http, https.
host::Acl build_permissions();

}  // namespace wrenly::config
