#pragma once
// The web context and the web views that show the page.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace wrenly::host {

// A context whose site data lives in dot-folders of the data and cache folders (the asset
// scope's wildcards never reach them); without both folders the data is not kept.
WebKitWebContext* create_web_context(const std::expected<std::filesystem::path, std::string>& data_dir,
                                     const std::expected<std::filesystem::path, std::string>& cache_dir);

struct ViewOptions {
  bool automation = false;  // driven by WebKitWebDriver: developer tools on
};

// A view on `context` showing content through `content` (scripts and the bridge).
WebKitWebView* create_web_view(WebKitWebContext* context, WebKitUserContentManager* content, const ViewOptions& options);

// Keeps the view's main frame on the program's own page. Navigations elsewhere are refused;
// those the user started are offered to `open_external` (which applies the opener's scope).
void keep_on_app_page(WebKitWebView* view, std::function<void(const std::string& uri)> open_external);

}  // namespace wrenly::host
