// The check of one value of a request against the server-table column it is meant for,
// with the same value parser that checks administration rows: a Password column stores
// the Argon2id PHC text of the password (slow: call it on the blocking pool), a Secret
// column the text sealed with the server key.
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string_view>

#include "engine/db/transactions.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

class ServerTables;

// The cell (never Null) of `json` (nullptr: the key was absent, read as JSON null) for the
// visible column of the named server table. A refusal of the parser is 400 with its code
// word, the column's name as column and params "type" (the column's type word) and "why";
// a Null result is 400 "required" with the column. A table or column the release lacks is
// a stop ("the server's " + table, or "a column of the server's").
std::expected<Value, ApiError> server_column_check(const ServerTables& state, const WriteTransaction& transaction,
                                                   std::string_view table, std::string_view column,
                                                   const boost::json::value* json);

}  // namespace tarnivel
