// The app scheme's asset lookup over the embedded page, and the wildcard and path-glob
// matchers of the access rules. The input is "request path\npattern\ntext".
#include "fuzz_input.hpp"
#include "host/assets.hpp"
#include "host/scope.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenly::host;
  std::string_view rest = wrenly::fuzz::as_text(data, size);
  auto request = wrenly::fuzz::take_until(rest, '\n');
  auto pattern = wrenly::fuzz::take_until(rest, '\n');
  auto text = rest;

  static const AssetTable table = embedded_assets();
  if (auto asset = resolve_asset(request, table); asset && asset->mime.empty()) wrenly::fuzz::fail("asset without a type");

  bool well_formed = parse_wildcard(pattern).has_value();
  if (wildcard_match(pattern, text) && !well_formed) wrenly::fuzz::fail("malformed wildcard matched");
  (void)glob_match_path(pattern, text);
  if (!glob_match_path(escape_glob(text), text) && !text.empty() && text.front() == '/' &&
      text.find("//") == std::string_view::npos && text.find("/.") == std::string_view::npos &&
      text.back() != '/')
    wrenly::fuzz::fail("escaped path does not match itself");
  return 0;
}
