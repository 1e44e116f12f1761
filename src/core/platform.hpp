#pragma once
// What kind of desktop the program runs on, and the texts that fit it.
#include <string>

#include <nlohmann/json.hpp>

namespace wrenly::host { class CommandTable; }

namespace wrenly::platform {

// "x11", "wayland" or "unknown", read from the environment on every call.
std::string linux_session_type();

// The PlatformInfo record, keys in their fixed order.
nlohmann::ordered_json get_platform_info();

void register_commands(host::CommandTable& table);

}  // namespace wrenly::platform
