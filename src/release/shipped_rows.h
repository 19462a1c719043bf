// The rows the product ships (the release's "rows": table name -> array of row objects)
// and which of them an administration gets.
//
// A row's own members besides its columns (rows_from_json.h):
//   "$key"      text: recorded with the written row in the table `shipped`; a recorded
//               (table, key) is never shipped again, whatever became of the row
//   "$headers"  array of domain names: shipped only to an onboarded administration in
//               which at least one of them is not hidden
//   "$answers"  question path -> array of options: shipped only to an onboarded
//               administration whose answer to one of the questions is one of its options
//   "group"     true: a grouping row, shipped only when a shipped row names it as
//               "parent" ("@" + its key)
//
// A shipping reads what the administration holds already, selects, prunes the grouping
// rows, and writes the rest in one transaction of the system (origin System, every role
// of the release, reason "the rows the product ships, " + the release's version).
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/sealing.h"
#include "engine/db/transactions.h"
#include "release/rows_from_json.h"

namespace tarnivel {

struct Engine;
struct Release;

// The selection of one row: its "$headers" test and its "$answers" test both hold. A
// member of another JSON form than the tests read passes its test.
bool row_is_selected(const boost::json::value& row, bool onboarded, const std::vector<std::string>& hidden,
                     const boost::json::object& answers);

// Drops, in passes until a pass drops nothing, every grouping row ("group": true) whose
// text "$key" no row of any table names as "parent" ("@" + key). The order of the rest
// is kept.
void prune_unreferenced_groups(RowBatch& tables);

// Drops from the table's rows those whose text "$key" is recorded for the table.
void unshipped_release_rows(boost::json::array& rows, std::uint32_t table, const KeyMap& recorded);

// The names of the administration's hidden domains (table `hidden_domain`, column
// `domain`), in row order; empty when the table or column is missing.
std::vector<std::string> read_hidden_domains(Engine& engine);
std::vector<std::string> read_hidden_domains(const RowSource& source);

// The caller of the shipping's transactions: account 0, origin System, every role of the
// release in name order, the given reason.
TransactionContext shipping_context(const Release& release, std::string reason);

// Ships into the administration the rows it should hold and does not hold yet. `hidden`
// absent: read from the administration. The number of rows written (0 when there is
// nothing to ship), or a fault as a text: table + ": the product ships rows for a table
// the release lacks", or one of record_shipped_rows's. A fault writes nothing.
std::expected<std::uint64_t, std::string> add_shipped_rows(const Release& release, const SealingKey& key,
                                                          Engine& engine, std::optional<std::string_view> language,
                                                          bool onboarded,
                                                          const std::optional<std::vector<std::string>>& hidden,
                                                          const boost::json::object& answers);

// The rows of the release that an administration with these tables, recorded rows,
// onboarding state, hidden domains and answers should get and does not hold, by table,
// groups pruned. Fault: table + ": the product ships rows for a table the release lacks".
std::expected<RowBatch, std::string> select_shipped_rows(const Release& release, const std::vector<Table>& tables,
                                                         const KeyMap& recorded, bool onboarded,
                                                         const std::vector<std::string>& hidden,
                                                         const boost::json::object& answers);

// The same shipping inside a write transaction of the administration that the caller
// commits (or drops on a fault), the hidden domains read from the transaction. The rows
// are parsed with every role of the release.
std::expected<BatchWrite, std::string> ship_rows_in(WriteTransaction& transaction, const Release& release,
                                                    const SealingKey& key, std::optional<std::string_view> language,
                                                    bool onboarded, const boost::json::object& answers);

}  // namespace tarnivel
