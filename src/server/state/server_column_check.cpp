/*
 * Checks one JSON value against a named server column and gives the cell to store. The column
 * comes from the transaction's own catalogue, parse_value converts the value, and a refusal or a
 * Null becomes a 400 error that carries the column's name.
 */
#include "server/state/server_column_check.h"

#include <boost/json.hpp>

#include "server/state/account_rows.h"
#include "server/state/server_state.h"
#include "server/state/value_context_impl.h"
#include "types/client_json.h"
#include "types/column_type.h"
#include "types/stop.h"

namespace tarnivel {

std::expected<Value, ApiError> server_column_check(const ServerTables& state, const WriteTransaction& transaction,
                                                   std::string_view table, std::string_view column,
                                                   const boost::json::value* json) {
  FoundTable found = server_table(transaction, table);
  std::optional<std::size_t> at = visible_column_position(found.table, column);
  if (!at) throw Stop("a column of the server's");
  const Column& def = found.table.columns[*at];
  static const boost::json::value kNull;
  ServerValueContext context(transaction.catalogue().tables, state.key);
  auto parsed = parse_value(def.ty, def.values, json != nullptr ? *json : kNull, context);
  if (!parsed) {
    boost::json::object params;
    params["type"] = column_type_word(def.ty);
    params["why"] = parsed.error().why;
    return std::unexpected(
        set_error_params(set_error_column(ApiError(400, parsed.error().code), column), std::move(params)));
  }
  // Tested on the parsed cell and not on the JSON, so whatever input the parser reads as Null is
  // refused, not only an absent key.
  if (parsed->is_null()) return std::unexpected(set_error_column(make_error(400, "required"), column));
  return std::move(*parsed);
}

}  // namespace tarnivel
