#include "support/json_text.hpp"

namespace wrenly::support::json_text {

using namespace std::string_view_literals;

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    std::size_t run = plain_run(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\""sv); break;
      case '\\': out.append("\\\\"sv); break;
      case '\b': out.append("\\b"sv); break;
      case '\f': out.append("\\f"sv); break;
      case '\n': out.append("\\n"sv); break;
      case '\r': out.append("\\r"sv); break;
      case '\t': out.append("\\t"sv); break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(buf, 6);
      }
    }
  }
  out.push_back('"');
}

}  // namespace wrenly::support::json_text
