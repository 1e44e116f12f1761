#include "support/redaction.hpp"

#include <cstring>

#include "support/json_escapes.hpp"

namespace wrenly::support {
namespace {

// Whether the source text from `at` reads as `secret`, each piece either a raw byte or an
// escape; `end` is where the reading stopped. At a backslash the escape is tried first, then the
// backslash as a plain byte (a secret may hold one).
bool reads_as(std::string_view text, std::size_t at, std::string_view secret, std::size_t& end) {
  std::size_t k = 0;
  while (k < secret.size()) {
    if (at >= text.size()) return false;
    if (text[at] == '\\') {
      if (auto unit = json_escapes::read_escape(text, at);
          unit && unit->size <= secret.size() - k && std::memcmp(unit->bytes, secret.data() + k, unit->size) == 0) {
        k += unit->size;
        at += unit->consumed;
        continue;
      }
    }
    if (text[at] != secret[k]) return false;
    ++k;
    ++at;
  }
  end = at;
  return true;
}

}  // namespace

void redact_secret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  std::string out;
  bool changed = false;
  std::size_t copied = 0;  // text before this offset is in `out` already
  for (std::size_t i = 0; i < text.size();) {
    std::size_t end = 0;
    if ((text[i] == secret[0] || text[i] == '\\') && reads_as(text, i, secret, end)) {
      if (!changed) out.reserve(text.size());
      out.append(text, copied, i - copied);
      out.append(kRedacted);
      copied = i = end;
      changed = true;
      continue;
    }
    ++i;
  }
  if (!changed) return;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
}

}  // namespace wrenly::support
