// The shell output parser: the marker scanner fed in pieces, the run's output cleaner, the
// exit status and working-directory readers. The first byte sets the piece size; the rest is
// what the terminal printed. A run only ends on a whole line that, once terminal controls and
// carriage returns are dropped, starts with the exit marker and the run's own nonce.
#include <string>

#include "fuzz_input.hpp"
#include "shell/shell_protocol.hpp"

namespace {

using namespace wrenly::shell_protocol;

constexpr std::string_view kNonce = "0123456789abcdef";

bool has_exit_line(std::string_view buffer) {
  std::string exit_line = std::string(kExitMarker) + std::string(kNonce);
  std::string_view rest = buffer;
  while (!rest.empty()) {
    std::string line = strip_escapes(wrenly::fuzz::take_until(rest, '\n'));
    std::erase(line, '\r');
    if (line.starts_with(exit_line)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t piece = 1 + data[0] % 64;
  std::string_view output = wrenly::fuzz::as_text(data + 1, size - 1);

  MarkerScanner scanner;
  scanner.reset(std::string(kNonce));
  std::string buffer;
  for (std::size_t at = 0; at < output.size() && !scanner.done(); at += piece) {
    buffer.append(output.substr(at, piece));
    scanner.scan(buffer);
    if (scanner.position() > buffer.size()) wrenly::fuzz::fail("scanner past the end of the buffer");
  }
  if (scanner.done() && !has_exit_line(buffer)) wrenly::fuzz::fail("run ended without its exit line");

  auto parsed = parse_run_output(output, kNonce);
  if (parsed.exit_code && !has_exit_line(output)) wrenly::fuzz::fail("exit status without an exit line");
  if (parsed.cwd && (parsed.cwd->empty() || parsed.cwd->front() != '/')) wrenly::fuzz::fail("relative cwd");
  (void)classify_line(output.substr(0, output.find('\n')), kNonce);
  (void)parse_exit_status(output.substr(0, 32));
  (void)strip_escapes(output);
  return 0;
}
