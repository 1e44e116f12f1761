#pragma once
// Records that go out as JSON objects with their keys in a fixed order. A record lists its
// fields once, in that order, and its JSON is built from that list:
//
//   struct Verdict {
//     bool is_safe = true;
//     std::optional<std::string> reason;
//     static constexpr auto fields() {
//       return std::tuple{record::field("is_safe", &Verdict::is_safe), record::field("reason", &Verdict::reason)};
//     }
//   };
//
// An absent optional goes out as null.
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::support::record {

template <class Record, class Value>
struct Field {
  std::string_view key;
  Value Record::*member;
};

template <class Record, class Value>
constexpr Field<Record, Value> field(std::string_view key, Value Record::*member) {
  return {key, member};
}

namespace detail {
template <class T>
nlohmann::ordered_json value(const T& v) {
  return nlohmann::ordered_json(v);
}
template <class T>
nlohmann::ordered_json value(const std::optional<T>& v) {
  return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}
}  // namespace detail

template <class Record>
nlohmann::ordered_json to_json(const Record& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  std::apply([&](const auto&... f) { ((out[std::string(f.key)] = detail::value(r.*(f.member))), ...); },
             Record::fields());
  return out;
}

// The keys in the order they go out.
template <class Record>
std::vector<std::string> keys() {
  std::vector<std::string> out;
  std::apply([&](const auto&... f) { (out.emplace_back(f.key), ...); }, Record::fields());
  return out;
}

}  // namespace wrenly::support::record
