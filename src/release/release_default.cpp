#include "release/release_default.h"

#include <boost/json.hpp>

#include "crypto/password_hash.h"
#include "types/client_json.h"
#include "types/value_context.h"

namespace tarnivel {

std::expected<Value, std::string> read_default_cell(const ColumnType& type, const std::vector<std::string>& values,
                                                    const boost::json::value& json) {
  // Defaults are read once per release; the context knows no table and seals every
  // secret to the empty text.
  static const TablelessValueContext context(
      [](std::string_view password) { return hash_password(password); });
  auto cell = parse_value(type, values, json, context);
  if (!cell) return std::unexpected(std::move(cell.error().why));
  return std::move(*cell);
}

}  // namespace tarnivel
