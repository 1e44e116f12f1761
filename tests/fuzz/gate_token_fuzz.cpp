// The Sudo Gate and Path Gate token readers. The first byte picks the gate; the rest is the
// token. Time, randomness and so the signing secrets are fixed, so seeds issued with the same
// values reach every check.
#include "fuzz_input.hpp"
#include "gates/hitl_token.hpp"
#include "gates/path_token.hpp"

namespace {

using namespace wrenly;

constexpr std::int64_t kNow = 1'800'000'000;
// The random source answers 0x5a bytes, so each gate's secret is "5a" 32 times.
gate_token::Deps& deps() {
  static gate_token::SigningSecrets secrets;
  static gate_token::Deps d{
      .now = [] { return kNow; },
      .random = [](std::size_t n) -> std::expected<std::string, std::string> { return std::string(n, '\x5a'); },
      .secrets = &secrets,
  };
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::optional<std::string> token(std::string(fuzz::as_text(data + 1, size - 1)));
  if (data[0] & 1) {
    // Outside every workspace, so a token is always needed; the path need not exist.
    auto access = path_token::check_path_access("/nonexistent-fuzz/target.txt", "/nonexistent-fuzz-root", false,
                                                data[0] & 2, token, false, deps());
    if (access && !access->nonce) fuzz::fail("path outside the workspace let through without a token");
  } else {
    auto approval = hitl_token::verify_hitl("sudo true", hitl_token::kScopeShellRun, token, false, deps());
    if (approval && !approval->nonce) fuzz::fail("approval without a token");
  }
  return 0;
}
