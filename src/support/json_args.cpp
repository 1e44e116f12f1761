/*
 * Turns a JSON payload into typed values by key, following a table of specs, and hands them to
 * command handlers. decode looks up each spec's key, convert checks the value and picks the Value
 * alternative for its kind, and Args stores it; nested objects go through decode_fields, which
 * calls convert again. The accessors must ask for the same alternative that convert stored. Bad
 * input comes back as an error text, while a handler that asks for the wrong key or kind gets a
 * std::logic_error.
 */
#include "support/json_args.hpp"

#include <limits>
#include <stdexcept>

#include <fmt/format.h>

#include "support/record_reader.hpp"

namespace wrenly::support::args {

using nlohmann::json;

// ---- builders ----

namespace {

// Leaves reader, decoder and fields empty; the list and record builders below fill in the one they
// need, and convert chooses its path by which is set.
ArgSpec make(std::string key, Kind kind, bool optional, bool borrowed = false) {
  ArgSpec spec;
  spec.key = std::move(key);
  spec.kind = kind;
  spec.optional = optional;
  spec.borrowed = borrowed;
  return spec;
}

}  // namespace

ArgSpec text(std::string key) { return make(std::move(key), Kind::Text, false); }
ArgSpec opt_text(std::string key) { return make(std::move(key), Kind::Text, true); }
// Differs from text() only in the wording of a type error; the value is still an owned string,
// read with Args::text.
ArgSpec borrowed_text(std::string key) { return make(std::move(key), Kind::Text, false, true); }
ArgSpec flag(std::string key) { return make(std::move(key), Kind::Flag, false); }
ArgSpec opt_flag(std::string key) { return make(std::move(key), Kind::Flag, true); }
ArgSpec u32(std::string key) { return make(std::move(key), Kind::U32, false); }
ArgSpec opt_u32(std::string key) { return make(std::move(key), Kind::U32, true); }
ArgSpec i32(std::string key) { return make(std::move(key), Kind::I32, false); }
ArgSpec u64(std::string key) { return make(std::move(key), Kind::U64, false); }
ArgSpec opt_u64(std::string key) { return make(std::move(key), Kind::U64, true); }
ArgSpec text_list(std::string key) { return make(std::move(key), Kind::TextList, false); }

// The reader's outputs are gathered in a JSON array, which handlers get from Args::records.
ArgSpec record_list(std::string key, RecordReader reader) {
  ArgSpec spec = make(std::move(key), Kind::RecordList, false);
  spec.reader = std::move(reader);
  return spec;
}

// Shares its kind with record_list but is stored as std::any, so it is read with Args::decoded;
// Args::records would throw.
ArgSpec decoded_list(std::string key, ListDecoder decoder) {
  ArgSpec spec = make(std::move(key), Kind::RecordList, false);
  spec.decoder = std::move(decoder);
  return spec;
}

ArgSpec opt_record(std::string key, std::vector<ArgSpec> fields) {
  ArgSpec spec = make(std::move(key), Kind::Record, true);
  spec.fields = std::move(fields);
  return spec;
}

// The table should not be empty: without fields convert stores plain JSON, which record_items
// cannot read.
ArgSpec opt_record_list(std::string key, std::vector<ArgSpec> fields) {
  ArgSpec spec = make(std::move(key), Kind::RecordList, true);
  spec.fields = std::move(fields);
  return spec;
}

// ---- Args ----

const Value& Args::at(std::string_view key) const {
  auto it = values_.find(key);
  // Reached when a required accessor is used for a key missing from the table, or for an optional
  // argument that was not given.
  if (it == values_.end()) throw std::logic_error(fmt::format("argument {} was not decoded", key));
  return it->second;
}

namespace {

// The stored type must match exactly: a U64 argument holding 5 still throws when read as u32.
template <class T>
const T& get_as(const Value& v, std::string_view key) {
  const T* p = std::get_if<T>(&v);
  if (!p) throw std::logic_error(fmt::format("argument {} read as the wrong kind", key));
  return *p;
}

// Absence gives nullopt, but a present value of another kind still throws. The result is a copy.
template <class T>
std::optional<T> get_opt(const std::map<std::string, Value, std::less<>>& values,
                         std::string_view key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return get_as<T>(it->second, key);
}

}  // namespace

const std::string& Args::text(std::string_view key) const { return get_as<std::string>(at(key), key); }
std::optional<std::string> Args::opt_text(std::string_view key) const {
  return get_opt<std::string>(values_, key);
}
bool Args::flag(std::string_view key) const { return get_as<bool>(at(key), key); }
std::optional<bool> Args::opt_flag(std::string_view key) const { return get_opt<bool>(values_, key); }
std::uint32_t Args::u32(std::string_view key) const { return get_as<std::uint32_t>(at(key), key); }
std::optional<std::uint32_t> Args::opt_u32(std::string_view key) const {
  return get_opt<std::uint32_t>(values_, key);
}
std::int32_t Args::i32(std::string_view key) const { return get_as<std::int32_t>(at(key), key); }
std::uint64_t Args::u64(std::string_view key) const { return get_as<std::uint64_t>(at(key), key); }
std::optional<std::uint64_t> Args::opt_u64(std::string_view key) const {
  return get_opt<std::uint64_t>(values_, key);
}
const std::vector<std::string>& Args::text_list(std::string_view key) const {
  return get_as<std::vector<std::string>>(at(key), key);
}
const json& Args::records(std::string_view key) const { return get_as<json>(at(key), key); }
const std::any& Args::any(std::string_view key) const { return get_as<std::any>(at(key), key); }
const Args* Args::opt_record(std::string_view key) const {
  // This copy of the shared_ptr ends with the call; the map holds another, so the returned pointer
  // is good while this Args keeps the entry.
  auto record = get_opt<std::shared_ptr<const Args>>(values_, key);
  return record ? record->get() : nullptr;
}
std::span<const Args> Args::record_items(std::string_view key) const {
  // As above, the span points into a vector kept alive by the map. An absent list and an empty one
  // look alike here; has() tells them apart.
  auto items = get_opt<std::shared_ptr<const std::vector<Args>>>(values_, key);
  if (!items) return {};
  return **items;
}
bool Args::has(std::string_view key) const { return values_.find(key) != values_.end(); }

// A key put twice keeps the later value.
void Args::put(std::string key, Value v) { values_.insert_or_assign(std::move(key), std::move(v)); }

// ---- decode ----

namespace {

// The key comes first in the text although it is the second parameter: command `open` and key `id`
// give "invalid args `id` for command `open`: ...".
std::string frame(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

std::string invalid_type(const json& v, std::string_view expected) {
  return record::invalid_type(describe(v), expected);
}

std::string invalid_value(const json& v, std::string_view expected) {
  return record::invalid_value(describe(v), expected);
}

using Converted = std::expected<Value, std::string>;  // error: the reason

// Declared early because convert and decode_fields call each other. The depth follows the nesting
// of the table, not that of the incoming JSON.
std::expected<Args, std::string> decode_fields(std::span<const ArgSpec> fields, const json& v);

Converted read_text(const json& v, std::string_view expected) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, expected));
  // Naming the alternative leaves no doubt about which one is built, since json and std::any
  // accept a string too.
  return Value(std::in_place_type<std::string>, v.get<std::string>());
}

// Integers only (no fraction, no exponent), checked against [lo, hi].
template <class T>
Converted read_integer(const json& v, std::string_view expected) {
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Must come before the signed test, because is_number_integer is also true for unsigned values,
  // and one above the int64 maximum would be misread there. For i32, 2147483648 is refused here as
  // an invalid value.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return std::unexpected(invalid_value(v, expected));
    return Value(std::in_place_type<T>, static_cast<T>(u));
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    const bool below = std::is_signed_v<T> ? i < static_cast<std::int64_t>(lo) : i < 0;
    // The sign is tested before the cast: -1 would become 18446744073709551615 and be refused even
    // for i32.
    const bool above = i >= 0 && static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(hi);
    if (below || above) return std::unexpected(invalid_value(v, expected));
    return Value(std::in_place_type<T>, static_cast<T>(i));
  }
  // Fractions end up here too: 1.0 is stored as a floating-point number and gets a type error, not
  // a range error.
  return std::unexpected(invalid_type(v, expected));
}

// The error is the bare reason; callers add the field, key and command around it.
Converted convert(const ArgSpec& spec, const json& v) {
  switch (spec.kind) {
    case Kind::Text:
      return read_text(v, spec.borrowed ? "a borrowed string" : "a string");
    case Kind::Flag:
      if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
      return Value(std::in_place_type<bool>, v.get<bool>());
    case Kind::U32:
      return read_integer<std::uint32_t>(v, "u32");
    case Kind::I32:
      return read_integer<std::int32_t>(v, "i32");
    case Kind::U64:
      return read_integer<std::uint64_t>(v, "u64");
    case Kind::TextList: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      std::vector<std::string> items;
      items.reserve(v.size());
      for (const auto& element : v) {
        if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
        items.push_back(element.get<std::string>());
      }
      return Value(std::in_place_type<std::vector<std::string>>, std::move(items));
    }
    case Kind::Record: {
      auto record = decode_fields(spec.fields, v);
      if (!record) return std::unexpected(std::move(record.error()));
      // Held by pointer because Args is still incomplete where Value is declared.
      return Value(std::make_shared<const Args>(std::move(*record)));
    }
    case Kind::RecordList: {
      if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
      // A decoder takes precedence over reader and fields. It runs after the array check, so it is
      // handed an array, possibly empty.
      if (spec.decoder) {
        auto decoded = spec.decoder(v);
        if (!decoded) return std::unexpected(std::move(decoded.error()));
        return Value(std::in_place_type<std::any>, std::move(decoded->value));
      }
      // One bad element rejects the whole list, so a handler does not see a partial one.
      if (!spec.reader && !spec.fields.empty()) {
        auto items = std::make_shared<std::vector<Args>>();
        items->reserve(v.size());
        for (const auto& element : v) {
          auto record = decode_fields(spec.fields, element);
          if (!record) return std::unexpected(std::move(record.error()));
          items->push_back(std::move(*record));
        }
        return Value(std::shared_ptr<const std::vector<Args>>(std::move(items)));
      }
      // With a reader the array holds its outputs; with neither reader nor fields, the elements
      // are copied unchanged.
      json items = json::array();
      for (const auto& element : v) {
        if (!spec.reader) {
          items.push_back(element);
          continue;
        }
        auto record = spec.reader(element);
        if (!record) return std::unexpected(std::move(record.error()));
        items.push_back(std::move(*record));
      }
      return Value(std::in_place_type<json>, std::move(items));
    }
  }
  return std::unexpected(std::string("unknown argument kind"));
}

// One nested object, decoded like the arguments themselves; the reason names the field.
std::expected<Args, std::string> decode_fields(std::span<const ArgSpec> fields, const json& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
  Args record;
  for (const auto& field : fields) {
    auto it = v.find(field.key);
    // An optional field treats null as absent. For a required one, a missing key has its own text,
    // while null goes on to convert and usually fails as a wrong type.
    if (it == v.end() || it->is_null()) {
      if (field.optional) continue;
      if (it == v.end()) return std::unexpected(fmt::format("missing field `{}`", field.key));
    }
    auto converted = convert(field, *it);
    // Prefixes build up with depth, as in "field `a`: field `b`: invalid type: ...".
    if (!converted) return std::unexpected(fmt::format("field `{}`: {}", field.key, converted.error()));
    record.put(field.key, std::move(*converted));
  }
  return record;
}

}  // namespace

std::expected<Args, std::string> decode(std::string_view command, std::span<const ArgSpec> specs,
                                        const Payload& payload) {
  Args args;
  // A bytes payload has no keys, so it is refused under the first key in the table, even an
  // optional one. A command without arguments accepts it.
  if (payload.bytes && !specs.empty()) {
    const auto& key = specs.front().key;
    return std::unexpected(frame(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  }

  // JSON that is not an object counts as having no keys: `[]` passes if all arguments are
  // optional, otherwise the first required key is reported missing.
  const json* object = payload.json.is_object() ? &payload.json : nullptr;
  // Walks the table rather than the object, so keys the table does not list are ignored.
  for (const auto& spec : specs) {
    const json* value = nullptr;
    if (object) {
      auto it = object->find(spec.key);
      if (it != object->end()) value = &*it;
    }
    if (!value || (value->is_null() && spec.optional)) {
      if (spec.optional) continue;
      return std::unexpected(frame(
          command, spec.key, fmt::format("command {} missing required key {}", command, spec.key)));
    }
    // A required argument given as null gets this far, so its error speaks of the type, not of a
    // missing key.
    auto converted = convert(spec, *value);
    if (!converted) return std::unexpected(frame(command, spec.key, converted.error()));
    args.put(spec.key, std::move(*converted));
  }
  return args;
}

}  // namespace wrenly::support::args
