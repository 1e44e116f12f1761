// The `.env` reader over arbitrary files.
#include "fuzz_input.hpp"
#include "support/dotenv.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = wrenly::support::dotenv::parse(wrenly::fuzz::as_text(data, size));
  // An empty list passes; what must hold is that no entry the reader returns has an empty name.
  for (const auto& entry : parsed.entries) {
    if (entry.name.empty()) wrenly::fuzz::fail("entry without a name");
  }
  return 0;
}
