#pragma once
// Decoding of IPC command arguments from the page's JSON object, driven by a per-command table.
// Rejection texts follow the wire contract: "invalid args `{key}` for command `{name}`: {reason}".
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::support::record {
std::string describe(const nlohmann::json& value);
}

namespace wrenly::support::args {

enum class Kind { Text, Flag, U32, I32, U64, TextList, RecordList, Record };

class Args;

// Converts one element of a record list, or answers the reason text for the rejection.
using RecordReader = std::function<std::expected<nlohmann::json, std::string>(const nlohmann::json&)>;
// Decodes a whole record list into the command's own type, or answers the reason text: the
// handler then takes the records as decoded, with no second reading.
// (The value is wrapped and made only through `of`: clang cannot check the constructors of an
// std::expected of something constructible from the expected itself, as std::any is.)
class DecodedList {
public:
  template <class T>
  static DecodedList of(T decoded) {
    DecodedList list;
    list.value = std::move(decoded);
    return list;
  }
  std::any value;

private:
  DecodedList() = default;
};
using ListDecoder = std::function<std::expected<DecodedList, std::string>(const nlohmann::json&)>;

struct ArgSpec {
  std::string key;
  Kind kind = Kind::Text;
  bool optional = false;
  bool borrowed = false;  // expected text reads "a borrowed string"
  RecordReader reader;    // RecordList only
  ListDecoder decoder;    // RecordList only, in place of `reader`
  // Record, and RecordList without a reader: the table that decodes each object. Failures
  // inside name the field ("field `title`: invalid type: ...").
  std::vector<ArgSpec> fields;
};

ArgSpec text(std::string key);
ArgSpec opt_text(std::string key);
ArgSpec borrowed_text(std::string key);
ArgSpec flag(std::string key);
ArgSpec opt_flag(std::string key);
ArgSpec u32(std::string key);
ArgSpec opt_u32(std::string key);
ArgSpec i32(std::string key);
ArgSpec u64(std::string key);
ArgSpec opt_u64(std::string key);
ArgSpec text_list(std::string key);
ArgSpec record_list(std::string key, RecordReader reader);
ArgSpec decoded_list(std::string key, ListDecoder decoder);
ArgSpec opt_record(std::string key, std::vector<ArgSpec> fields);
ArgSpec opt_record_list(std::string key, std::vector<ArgSpec> fields);

// The request body as the transport hands it over: a JSON value, or a raw byte body.
struct Payload {
  nlohmann::json json = nlohmann::json::object();
  bool bytes = false;
};

using Value = std::variant<std::monostate, std::string, bool, std::uint32_t, std::int32_t,
                           std::uint64_t, std::vector<std::string>, nlohmann::json, std::any,
                           std::shared_ptr<const Args>, std::shared_ptr<const std::vector<Args>>>;

// Decoded arguments by key. Accessors for required kinds assume decode() succeeded.
class Args {
public:
  const std::string& text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::optional<std::uint32_t> opt_u32(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::uint64_t u64(std::string_view key) const;
  std::optional<std::uint64_t> opt_u64(std::string_view key) const;
  const std::vector<std::string>& text_list(std::string_view key) const;
  const nlohmann::json& records(std::string_view key) const;  // JSON array of reader outputs
  // What a decoded_list decoder made, as the type it made.
  template <class T>
  const T& decoded(std::string_view key) const {
    return std::any_cast<const T&>(any(key));
  }
  // A decoded Record, or null when it was not given.
  const Args* opt_record(std::string_view key) const;
  // The decoded objects of a RecordList with fields; empty when it was not given.
  std::span<const Args> record_items(std::string_view key) const;
  bool has(std::string_view key) const;

  void put(std::string key, Value v);

private:
  const Value& at(std::string_view key) const;
  const std::any& any(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// Names a JSON value the way rejection texts do (the strict record reader's names).
using record::describe;

// Decodes in table order; the first argument that fails ends decoding with its full rejection text.
std::expected<Args, std::string> decode(std::string_view command, std::span<const ArgSpec> specs,
                                        const Payload& payload);

}  // namespace wrenly::support::args
