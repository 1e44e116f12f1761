// The agent settings file reader: whatever it accepts, written back the way the program saves
// it, reads back.
#include "fuzz_input.hpp"
#include "gates/agent_settings.hpp"
#include "support/record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace wrenly::agent_settings;
  auto settings = parse_settings(wrenly::fuzz::as_text(data, size));
  if (!settings) return 0;
  std::string written = wrenly::support::record::to_json(settings_to_dto(*settings))
                            .dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (!parse_settings(written)) wrenly::fuzz::fail("written settings do not read back");
  return 0;
}
