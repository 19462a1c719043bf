// The JSON of the release: reading it from bytes and files into the DOM, the compact
// text of a value for messages, and the one reading of "a text or a list of texts".
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <memory>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnivel {

// A JSON value that the release keeps and shares read-only. Never a null pointer: a
// JSON null is a value holding null.
using JsonRef = std::shared_ptr<const boost::json::value>;
JsonRef make_json_ref(boost::json::value value);
JsonRef json_null_ref();

// Parses a whole text as one JSON value. The error text names the fault and where it
// was met ("syntax error at line 2 column 7").
std::expected<boost::json::value, std::string> parse_json_text(std::string_view text);

// Reads a file as UTF-8 text and parses it. Every failure is the path + ": " + the
// system's, the UTF-8 check's or the JSON reader's error text.
std::expected<boost::json::value, std::string> read_release_json(const std::string& path);

// The compact text of a value, as the team's JSON writer writes it.
std::string compact_json(const boost::json::value& value);

// A text gives a list of that one text; an array gives its text elements in order
// (others skipped); anything else, or no value at all, gives the empty list.
std::vector<std::string> strings_of(const boost::json::value* value);
std::vector<std::string> strings_of(const boost::json::value& value);

// The member `key` of `value` when `value` is an object holding it; else nullptr.
const boost::json::value* json_member(const boost::json::value* value, std::string_view key);
const boost::json::value* json_member(const boost::json::value& value, std::string_view key);

// The member `key` of `value` when that member is a text; else none.
std::optional<std::string_view> text_member(const boost::json::value& value, std::string_view key);

// The member `key` of `value` when that member is an object; else nullptr.
const boost::json::object* json_object_member(const boost::json::value* value, std::string_view key);

}  // namespace tarnivel
