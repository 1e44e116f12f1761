#pragma once
// The page's two schemes: "app" serves the embedded page, "asset" the local files the asset
// scope allows, to the main window's view only.
#include <string>

#include <webkit2/webkit2.h>

#include "host/assets.hpp"
#include "host/scope.hpp"

namespace wrenly::host {

inline constexpr const char* kAppScheme = "app";
inline constexpr const char* kAssetScheme = "asset";
inline constexpr const char* kAppOrigin = "app://localhost/";

class PageSchemes {
public:
  PageSchemes(AssetTable assets, AssetScope scope);
  PageSchemes(const PageSchemes&) = delete;
  PageSchemes& operator=(const PageSchemes&) = delete;

  // Registers both schemes on the context; this object must outlive it.
  void install(WebKitWebContext* context);
  // The only view the asset scheme answers.
  void set_main_view(WebKitWebView* view) { main_view_ = view; }

private:
  static void on_app_scheme(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_scheme(WebKitURISchemeRequest* request, gpointer self);

  AssetTable assets_;
  AssetScope scope_;
  std::string policy_;  // the content-security policy sent with every page file
  WebKitWebView* main_view_ = nullptr;
};

}  // namespace wrenly::host
