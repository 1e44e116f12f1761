// The agent settings file reader: a file it accepts must also turn into the page's record.
#include "fuzz_input.hpp"
#include "gates/agent_settings.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto settings = wrenly::agent_settings::parse_settings(wrenly::fuzz::as_text(data, size));
  if (settings) (void)wrenly::agent_settings::settings_to_dto(*settings).dump();
  return 0;
}
