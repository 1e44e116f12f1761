// The chat store reader: whatever it accepts, the writer writes back into a file it accepts.
#include "chats/chat_history.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenly::chat_history;
  auto store = parse_store(wrenly::fuzz::as_text(data, size));
  if (!store) {
    if (store.error().empty()) wrenly::fuzz::fail("rejection without a reason");
    return 0;
  }
  if (!parse_store(write_store(*store))) wrenly::fuzz::fail("written store does not read back");
  return 0;
}
