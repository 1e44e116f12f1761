// The knowledge manifest reader: whatever it accepts, its own writer's output reads back.
#include "chats/knowledge.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenly::knowledge;
  auto manifest = parse_manifest(wrenly::fuzz::as_text(data, size));
  if (!manifest) return 0;
  if (!parse_manifest(serialize_manifest(*manifest))) wrenly::fuzz::fail("written manifest does not read back");
  return 0;
}
