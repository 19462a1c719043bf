// The answer a client gets when a commit refuses: an EngineError turned into its ApiError
// with the names of the catalogue the refusing transaction held.
//
//   Invalid        400 "invalid"     column; params "type", "why"
//   Required       400 "required"    column
//   Unique         409 "unique"      the index's first column; params "index"
//   Single         409 "unique"      params "index": "single"
//   Missing        404 "missing"
//   Dangling       400 "invalid"     column; params "type", "why": "no row " + target
//   WrongKind      400 "kind"        column
//   Referenced     409 "referenced"  field "by": [{"table", "id"} ...]
//   Moved          409 "conflict"
//   ClosedPeriod   409 "closed"      params "period": "YYYY-MM"
//   Unbalanced     409 "balance"     params "sum" (two decimals); a zero sum: 409 "empty"
//   Locked         409 "locked"      params "date": "YYYY-MM-DD"
//   Frozen         409 "state"       field "state": the word
//   Other          400 "invalid"     params "why": the text
//   OlderSoftware, Failed  500 "unknown" (the text is not shown to clients)
// A Failed that names its transaction as being in the log (logged_transaction_of) is
// 202 "stored", params "tx": the transaction is durable and is seen once the page file
// takes it, at the engine's next write or start. It is neither refused nor to be sent
// again: a client that retried a failure would store it twice.
// A table, column or index number the catalogue lacks gives the empty text as its name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "types/api_error.h"

namespace tarnivel {

ApiError map_commit_error(const std::vector<Table>& tables, const EngineError& error);

// The column's type word ("Date", a checked column's kind name); empty when the table
// or the column is not in the catalogue.
std::string column_type_word_at(const std::vector<Table>& tables, std::uint32_t table, std::uint32_t column);

}  // namespace tarnivel
