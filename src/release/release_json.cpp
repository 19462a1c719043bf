/*
 * Turns release text into Boost.JSON values and gives the other release code forgiving ways to
 * look inside them. A file goes through read_release_json, which checks the UTF-8 before
 * parse_json_text, and comes back as a value or as one error text led by the path. The lookup
 * helpers treat a missing member and one of the wrong type alike, answering nullptr, none or an
 * empty list, so calls can be chained without a check at each step.
 */
#include "release/release_json.h"

#include <boost/json.hpp>

#include "platform/files.h"
#include "types/json_reader.h"
#include "types/json_writer.h"
#include "types/utf8.h"

namespace tarnivel {

JsonRef make_json_ref(boost::json::value value) {
  return std::make_shared<const boost::json::value>(std::move(value));
}

JsonRef json_null_ref() {
  // Built on the first call and then shared; C++ makes the initialisation of a local static safe
  // between threads.
  static const JsonRef null_value = make_json_ref(nullptr);
  return null_value;
}

std::expected<boost::json::value, std::string> parse_json_text(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = 512;  // onboarding questions nest deeply
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  // write_some stops behind the first complete value and its white space, so for "{} x" it returns
  // 3 of 4 bytes without an error.
  std::size_t used = parser.write_some(text.data(), text.size(), ec);
  if (!ec && used < text.size()) {
    // A complete value followed by more than white space.
    return std::unexpected("trailing characters at " + json_position_text(text, used));
  }
  // Without finish, text that ends inside a value, or empty text, would pass as parsed.
  if (!ec) parser.finish(ec);
  if (ec) {
    // Input that ended too early is placed at the end of the text; other faults are placed where
    // the parser stopped.
    if (ec == boost::json::error::incomplete || ec == boost::json::error::extra_data)
      return std::unexpected(ec.message() + " at " + json_position_text(text, text.size()));
    return std::unexpected(ec.message() + " at " + json_position_text(text, used));
  }
  return parser.release();
}

std::expected<boost::json::value, std::string> read_release_json(const std::string& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(path + ": " + bytes.error());
  if (!is_valid_utf8(*bytes)) return std::unexpected(path + ": stream did not contain valid UTF-8");
  auto value = parse_json_text(*bytes);
  if (!value) return std::unexpected(path + ": " + value.error());
  return std::move(*value);
}

std::string compact_json(const boost::json::value& value) {
  std::string out;
  JsonWriter writer(out);
  write_json_value(writer, value);
  return out;
}

std::vector<std::string> strings_of(const boost::json::value* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (const auto* s = value->if_string()) {
    out.emplace_back(s->data(), s->size());
  } else if (const auto* a = value->if_array()) {
    for (const auto& e : *a)
      if (const auto* t = e.if_string()) out.emplace_back(t->data(), t->size());
  }
  return out;
}

std::vector<std::string> strings_of(const boost::json::value& value) { return strings_of(&value); }

const boost::json::value* json_member(const boost::json::value* value, std::string_view key) {
  if (value == nullptr) return nullptr;
  const auto* object = value->if_object();
  if (object == nullptr) return nullptr;
  return object->if_contains(key);
}

const boost::json::value* json_member(const boost::json::value& value, std::string_view key) {
  return json_member(&value, key);
}

std::optional<std::string_view> text_member(const boost::json::value& value, std::string_view key) {
  const boost::json::value* member = json_member(value, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_string().data(), member->get_string().size());
}

const boost::json::object* json_object_member(const boost::json::value* value, std::string_view key) {
  const boost::json::value* member = json_member(value, key);
  return member ? member->if_object() : nullptr;
}

}  // namespace tarnivel
