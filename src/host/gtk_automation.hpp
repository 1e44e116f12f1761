#pragma once
// Automation by WebKitWebDriver: allowed only when the program was started for it.
#include <functional>
#include <string>

#include <webkit2/webkit2.h>

namespace wrenly::host {

// Lets a driver session attach; its "new window" is the view `main_view` answers.
void allow_automation(WebKitWebContext* context, std::string product_name, std::string version,
                      std::function<WebKitWebView*()> main_view);

}  // namespace wrenly::host
