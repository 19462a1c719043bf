// Request bodies and rows between the HTTP interface and the database.
//
// A row's JSON form (logic/row_json.h, `row_to_json`) is {"id", "tx", then every visible
// column by name in catalogue order}. Rows of the server's own tables leave the server
// without the columns the release marks private (`password` of account, `token` of
// session, `secret` of device). An engine refusal becomes its ApiError through
// `map_commit_error` (logic/commit_error.h).
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"
#include "types/value_context.h"

namespace tarnivel {

// Containers deeper than this are refused.
inline constexpr std::size_t kBodyDepth = 128;

// The body as one JSON value: an empty body is {}; otherwise one value of any kind and
// nothing after it but white space; objects keep the body's key order, and an object
// that gives a key twice is refused ("duplicate key `name`"), never read as one of its
// values. Error: 400 "invalid" with why = the reader's message, which names where reading
// stopped ("... at line L column C").
std::expected<boost::json::value, ApiError> parse_json_body(std::string_view body);
// The same for a body that must be an object: 400 "invalid" why "a JSON object" for any
// other value.
std::expected<boost::json::object, ApiError> parse_json_object_body(std::string_view body);

// Fills `cells` (one per column of the table) from a client's object of column values,
// in the object's order. "id" and "tx" are skipped; a key that names no visible column is
// 400 "unknown"; a column restricted to a role outside `roles` (for a per-kind
// restriction, the role of the row's kind as the cells hold it at that moment) is 403
// "role"; a value its type refuses is 400 with the check's code word, params "type" and
// "why". The error's column is the key. Cells set before a refusal stay set.
std::expected<void, ApiError> parse_row_values(const std::vector<Table>& tables, std::uint32_t table,
                                               std::vector<Value>& cells, const boost::json::object& values,
                                               std::span<const std::string> roles, const ValueContext& context);

// An object member as text: the string's text, or "" when absent or not a string.
std::string text_member(const boost::json::object& object, std::string_view key);

}  // namespace tarnivel
