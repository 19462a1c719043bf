#include "server/state/rows_json.h"

#include <boost/json.hpp>

#include <algorithm>

#include "types/client_json.h"
#include "types/column_type.h"
#include "types/json_reader.h"

namespace tarnivel {

std::expected<boost::json::value, ApiError> parse_json_body(std::string_view body) {
  if (body.empty()) return boost::json::value(boost::json::object());
  boost::json::parse_options options;
  options.max_depth = kBodyDepth;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  std::size_t used = parser.write_some(body.data(), body.size(), ec);
  if (!ec && used < body.size())
    return std::unexpected(make_invalid_error_from("trailing characters at " + json_position_text(body, used)));
  if (!ec) parser.finish(ec);
  if (ec) {
    std::size_t at = ec == boost::json::error::incomplete ? body.size() : used;
    return std::unexpected(make_invalid_error_from(ec.message() + " at " + json_position_text(body, at)));
  }
  return parser.release();
}

std::expected<boost::json::object, ApiError> parse_json_object_body(std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(make_invalid_error("a JSON object"));
  return std::move(parsed->get_object());
}

std::expected<void, ApiError> parse_row_values(const std::vector<Table>& tables, std::uint32_t table,
                                               std::vector<Value>& cells, const boost::json::object& values,
                                               std::span<const std::string> roles, const ValueContext& context) {
  const Table& def = tables.at(table);
  for (const auto& entry : values) {
    std::string_view key = entry.key();
    if (key == "id" || key == "tx") continue;
    std::optional<std::size_t> position = visible_column_position(def, key);
    if (!position) return std::unexpected(set_error_column(make_error(400, "unknown"), key));
    const Column& column = def.columns[*position];
    if (column.restricted) {
      std::optional<std::uint16_t> kind;
      if (std::optional<std::size_t> at = kind_column_position(def); at && *at < cells.size())
        if (const auto* choice = cells[*at].get_if<Value::Enum>()) kind = choice->index;
      if (const std::string* role = column.restricted->item_for(kind)) {
        if (std::find(roles.begin(), roles.end(), *role) == roles.end())
          return std::unexpected(set_error_column(make_error(403, "role"), key));
      }
    }
    auto parsed = parse_value(column.ty, column.values, entry.value(), context);
    if (!parsed) {
      boost::json::object params;
      params["type"] = column_type_word(column.ty);
      params["why"] = parsed.error().why;
      return std::unexpected(
          set_error_params(set_error_column(ApiError(400, parsed.error().code), key), std::move(params)));
    }
    if (*position >= cells.size()) cells.resize(*position + 1);
    cells[*position] = std::move(*parsed);
  }
  return {};
}

std::string text_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

}  // namespace tarnivel
