// Times one app-scheme request for the page script: lookup plus brotli decode of the largest
// embedded ".js" entry, as every page load pays it.
#include "host/assets.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Picks the script entry once, then resolves it by path over and over, timing each call by itself
// and keeping the figures in milliseconds for sorting. A table without a script, or a path that
// resolves to another key, ends the run with status 1.
int main() {
  using wrenly::host::EmbeddedAsset;
  const auto table = wrenly::host::embedded_assets();

  const EmbeddedAsset* script = nullptr;
  for (const auto& asset : table) {
    if (asset.path.ends_with(".js") && (!script || asset.brotli.size() > script->brotli.size())) {
      script = &asset;
    }
  }
  if (!script) {
    std::fprintf(stderr, "no .js entry in the embedded table\n");
    return 1;
  }
  const std::string path(script->path);

  constexpr int kRuns = 50;
  std::vector<double> ms;
  ms.reserve(kRuns);
  std::size_t plain_size = 0;
  // One pass more than kRuns, because the first is not recorded; the indexing below relies on
  // exactly kRuns samples.
  for (int i = 0; i < kRuns + 1; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const auto resolved = wrenly::host::resolve_asset(path, table);
    const auto stop = std::chrono::steady_clock::now();
    if (!resolved || resolved->key != path) {
      std::fprintf(stderr, "%s did not resolve to itself\n", path.c_str());
      return 1;
    }
    plain_size = resolved->bytes.size();
    if (i == 0) continue;  // warm-up
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // For 50 samples this averages ms[24] and ms[25], the two middle ones.
  const double median = (ms[kRuns / 2 - 1] + ms[kRuns / 2]) / 2;
  // ceil(0.99 * 50) is 50, so the p99 printed is ms[49], the slowest run.
  const auto p99_rank = static_cast<std::size_t>(std::ceil(0.99 * kRuns));  // nearest rank
  const double p99 = ms[p99_rank - 1];

  std::printf("(%zu brotli bytes -> %zu bytes)\n", script->brotli.size(), plain_size);
  std::printf("resolve+decode %s: median %.3f ms, p99 %.3f ms\n", path.c_str(), median, p99);
  return 0;
}
