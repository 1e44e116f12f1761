#pragma once
// Settings a build may change: who makes the program, where its releases live and the key that
// signs them. The key must belong to the secret key with which the release packages are signed.
#include <string_view>

namespace wrenly::config::build {

inline constexpr std::string_view kMakerName = "Wrenly Labs";
inline constexpr std::string_view kMakerWebsiteUrl = "https://wrenly.example/";

// Release manifests of the two update channels.
inline constexpr std::string_view kStableManifestUrl =
    "https://downloads.wrenly.example/desktop/releases/latest/download/latest.json";
inline constexpr std::string_view kBetaManifestUrl =
    "https://downloads.wrenly.example/desktop/releases/download/v0.1.0-alpha/latest.json";

// The minisign public-key file (comment line and key line), base64 encoded.
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODRENTA2QTdCRDdGRDE0MApSV1JBMFgrOXB3YlZo"
    "SU9UQ3RCR1RGb2pRU2ZOaHhZUU1tTEtkRWtXMy9naGZFSGw5NG9zZlREYwo=";

}  // namespace wrenly::config::build
