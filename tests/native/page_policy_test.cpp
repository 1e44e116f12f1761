/*
 * Checks how the host turns the page it serves into a Content-Security-Policy. Inline scripts are
 * cut out of the HTML, each is hashed into a source expression, and the finished policy must carry
 * the hash for the embedded start page while leaving out loose sources.
 */
#include "host/page_policy.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using namespace wrenly::host;

TEST(PagePolicy, FindsOnlyInlineScripts) {
  // Tag names match in either case, and a src after a space or a newline makes a script external.
  // data-src is not src, so two() still counts as inline.
  const std::string html =
      "<head><script>one()</script><SCRIPT type=\"module\" src=\"/a.js\"></SCRIPT>"
      "<script data-src=\"x\">two()</script><script\nsrc='/b.js'></script><Script>three()</sCript></head>";
  EXPECT_EQ(inline_scripts(html), (std::vector<std::string_view>{"one()", "two()", "three()"}));
  EXPECT_TRUE(inline_scripts("<p>no scripts</p><script>unclosed").empty());
}

TEST(PagePolicy, HashesAsTheBrowserDoes) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("alert('Hello, world.');"), "'sha256-qznLcsROx4GACP2dm0UCKCzCG+HiZ1guq6ZZDob/Tng='");
}

TEST(PagePolicy, TheEmbeddedPageAllowsItsOwnInlineScriptAndNothingFromOutside) {
  auto page = resolve_asset("/index.html", embedded_assets());
  ASSERT_TRUE(page.has_value());
  // The view borrows page->bytes and the script views borrow from it in turn, so page must outlive
  // both.
  std::string_view html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
  auto scripts = inline_scripts(html);
  ASSERT_EQ(scripts.size(), 1u) << "the start page has one inline script: the theme";
  EXPECT_NE(scripts[0].find("wrenly_theme"), std::string_view::npos);

  const std::string policy = content_security_policy(embedded_assets());
  for (const std::string& directive : std::vector<std::string>
       {"default-src 'none'", "script-src 'self' " + script_hash_source(scripts[0]) + ";", "style-src 'self';",
        "style-src-elem 'self' 'unsafe-inline';",
        "img-src 'self' asset:;", "connect-src 'self';", "object-src 'none'", "frame-src 'none'", "base-uri 'none'"})
    EXPECT_NE(policy.find(directive), std::string::npos) << directive << " in " << policy;
  // The terminal's renderer adds <style> elements; styles run no code, and with no network origin
  // allowed they cannot send anything out. Nothing else may be inline.
  std::string rest = policy;
  // With the permitted 'unsafe-inline' cut out, the loop below can search for plain substrings.
  // Were the directive absent, find would give npos and erase would throw.
  rest.erase(rest.find("style-src-elem 'self' 'unsafe-inline';"), std::string_view("style-src-elem 'self' 'unsafe-inline';").size());
  for (const char* loose : {"unsafe-inline", "unsafe-eval", "http", "*", "data:", "blob:"})
    EXPECT_EQ(rest.find(loose), std::string::npos) << loose << " in " << policy;
}

}  // namespace
