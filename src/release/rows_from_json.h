// Writing rows given as JSON into one engine in one write transaction: the product's
// shipped rows and the rows of a seed file come through here.
//
// A batch is a list of (table name, rows), each row a JSON object whose members name
// visible columns, plus:
//   "$key"                  a text: the row's key in its table, the target of "@"
//                           references and, when recording, of the row in `shipped`
//   "$headers", "$answers"  ignored here (they select shipped rows)
// Values by the column's type before the cell parser sees them:
//   Text, with a language   an object gives its member of that language, else its first
//                           member's value, else null
//   Reference               "@" + key: the id of the row with that key in the target table
//   AnyReference            {"table": name, "key": "@" + key}: {"table", "id"} of that row
// Keys resolve against the rows recorded in `shipped` and every keyed row of the batch,
// which gets its id before anything is written (rows are added in batch order, so the
// ids `add_row` gives are the ones foreseen; every row of a single table takes id 1).
//
// Rows are named in messages by their locator: table + "[" + position + "]", followed by
// " ($" + key + ")" when the row has a key.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/sealing.h"
#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "engine/db/transactions.h"
#include "types/api_error.h"
#include "types/value_context.h"

namespace tarnivel {

using RowBatch = std::vector<std::pair<std::string, boost::json::array>>;

// (table number, key) -> row id.
using KeyMap = std::map<std::pair<std::uint32_t, std::string>, std::uint64_t, std::less<>>;

// The rows recorded in the visible table `shipped`: (the number of the visible table its
// `table` names, its `key` text or "" without one) -> the id its `row` refers to. Rows
// whose table is absent or hidden, or whose `row` is no AnyReference, are passed over.
// Empty without a visible `shipped` table.
KeyMap shipped_key_map(const RowSource& source);

// Parses the object's members into the row's cells, in the object's order; "id" and "tx"
// are skipped. Refusals, the first one winning (cells set before it stay set):
//   400 "unknown", column = the key           no visible column of that name
//   403 "role", column = the key              the column is restricted (to one role, or
//                                             per kind by the row's current kind) to a
//                                             role that `roles` lacks
//   400 the check's code, column = the key,   the value does not read as the column's type
//       params {"type": the type word, "why"}
std::expected<void, ApiError> parse_row_cells(const std::vector<Table>& tables, std::uint32_t table,
                                              std::vector<Value>& values, const boost::json::object& cells,
                                              const std::vector<std::string>& roles, const ValueContext& context);

std::string row_locator(std::string_view table, std::size_t position, const std::optional<std::string>& key);

// The row's members with the multi-language values of its Text columns resolved.
boost::json::object localize_cells(const boost::json::object& row, const Table& table, std::string_view language);

// What a batch wrote: the number of rows, and the locator of each written (table, id).
struct BatchWrite {
  std::uint64_t count = 0;
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::string> written;
};

// Writes the batch into the transaction without committing it. `roles` decide which
// restricted columns the rows may fill; `language` resolves multi-language texts (none:
// values go to the parser as they are); `record` records each written keyed row in
// `shipped`. On a fault (see the .cpp for the forms) the transaction must be dropped.
std::expected<BatchWrite, std::string> write_row_batch(WriteTransaction& transaction, const SealingKey& key,
                                                       const std::vector<std::string>& roles, const RowBatch& batch,
                                                       std::optional<std::string_view> language, bool record);

// The batch checked against `tables` alone, before any engine holds them: every table
// is one of them, every row an object whose members name visible columns, and every
// value reads as its column's type for a caller with `roles` (passwords are hashed to
// be checked; secrets sealed with a throwaway key). A reference by "@" key is resolved
// only on writing, where the product's shipped rows are known. The first fault, in the
// forms of write_row_batch.
std::expected<void, std::string> check_row_batch(const std::vector<Table>& tables, const std::vector<std::string>& roles,
                                                 const RowBatch& batch);

// The batch in a write transaction of its own with `caller` as its context, committed.
// The number of rows written, or the first fault as a text; on a fault nothing is written.
std::expected<std::uint64_t, std::string> record_shipped_rows(Engine& engine, const SealingKey& key,
                                                             TransactionContext caller, const RowBatch& batch,
                                                             std::optional<std::string_view> language, bool record);

// The text of a refused commit: the locator of the row it names when this batch wrote
// that row (else ""), ": ", and the engine's text.
std::string commit_refusal_text(const std::map<std::pair<std::uint32_t, std::uint64_t>, std::string>& written,
                                const std::vector<Table>& tables, const EngineError& refusal);

// An ApiError as a message piece: code + " " + column ("" without one) + " " + params as
// compact JSON.
std::string api_error_text(const ApiError& error);

}  // namespace tarnivel
