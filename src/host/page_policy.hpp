#pragma once
// The content-security policy the app scheme sends with the page.
#include <string>
#include <string_view>
#include <vector>

#include "host/assets.hpp"

namespace wrenly::host {

// The bodies of the inline scripts of an HTML text (scripts with a src are left out).
std::vector<std::string_view> inline_scripts(std::string_view html);

// "'sha256-<base64>'": the source expression that allows one inline script.
std::string script_hash_source(std::string_view script);

// Scripts and styles from the app scheme only, plus the start page's own inline scripts by
// hash; images from the app and asset schemes; no connection, frame, plugin or form target
// beyond the program's own page.
std::string content_security_policy(AssetTable table);

}  // namespace wrenly::host
