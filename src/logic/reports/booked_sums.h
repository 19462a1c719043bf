// The booked ledger as the statements and the ledger reports read it.
//
// A booked entry is an `entry` row whose `state` is the choice "final" or "reversed"; a
// "provisional" entry, and one whose state the reader may not see, counts nowhere. Every
// row is read in the reader's view (restricted columns read Null), within the one
// snapshot of the report; the line readers below read whole tables without indexes.
//
// Amounts are the scaled payloads of decimal cells taken as stored (cents for Amount);
// any other cell counts 0.
//
// The reports over a year of lines read the booked ledger's sums from the indexes of
// `ledger_line` instead of from every line.
//
// The indexes count every line. The lines of the entries that are not booked (whose
// `state` is neither "final" nor "reversed") are found through the index "state" of
// `entry` and taken off again; drafts are few, so that costs little. A line's period and
// date are its entry's: the periods guard copies them onto the lines at every commit.
//
// An index stands for the lines only when it says what reading them would: the index
// has the expected kind and columns, each of them (and a Sum index's summed column) is a
// visible column of the expected type, and the reader sees all of its cells
// (roles_see_column). Otherwise the reports read the lines themselves.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/tables/index_entries.h"
#include "types/api_error.h"
#include "types/column_type.h"
#include "types/value.h"

namespace tarnivel {

class ReadTransaction;
class RowSource;
struct ReportCall;

// The ids of the booked entries; empty without a visible `entry` table.
std::set<std::uint64_t> booked_entry_ids(const RowSource& source);

struct StatementAccount {
  std::optional<std::uint64_t> parent;  // the `parent` Reference
  int sign = 1;                         // -1 for the side "credit", else +1
  std::string code;                     // Text, Code or Checked; else empty
  std::string name;
  bool group = false;                   // `group` is Boolean true
  bool result = false;                  // `type` is the choice "result"
};
using StatementAccounts = std::map<std::uint64_t, StatementAccount>;

// Every `ledger_account` row by id. No visible table: 404 "missing".
std::expected<StatementAccounts, ApiError> read_ledger_accounts(const RowSource& source);

struct BookedLine {
  std::uint64_t account = 0;
  Value::Period period;
  i128 amount = 0;
};

// The lines of booked entries, ascending line id, that have an account Reference and a
// Period. No visible `ledger_line` or one of its columns entry, account, amount, period
// absent or hidden: 404 "missing".
std::expected<std::vector<BookedLine>, ApiError> read_booked_lines(const RowSource& source);

// Periods ordered by year, then month.
inline std::pair<std::int16_t, std::uint8_t> period_order(const Value::Period& period) {
  return {period.year, period.number};
}

// What a statement over the periods from..to reads: the accounts, the optional Period
// arguments `from` and `to`, and the booked lines, refused in that order.
struct PeriodStatement {
  StatementAccounts accounts;
  std::optional<Value::Period> from;
  std::optional<Value::Period> to;
  std::vector<BookedLine> lines;
  // Whether the line's period lies within from..to (an absent bound does not bind).
  bool covers(const BookedLine& line) const {
    return (!from || period_order(line.period) >= period_order(*from)) &&
           (!to || period_order(line.period) <= period_order(*to));
  }
};
std::expected<PeriodStatement, ApiError> read_period_statement(const ReportCall& call);

// ---- Sums from the indexes ----

struct IndexColumn {
  std::string_view name;
  ColumnType::Kind kind;
};

// The number of the table's index of that name when its leading columns are `on` and it
// is a Sum index over `sum` (given) or an Ordered index (none), every column named
// standing for what the reader would read (see above); none otherwise.
std::optional<std::uint16_t> readable_index(const ReadTransaction& reader, const Table& table, std::string_view name,
                                            std::span<const IndexColumn> on,
                                            std::optional<IndexColumn> sum = std::nullopt);

// Whether the total of a Sum index entry is the true sum of its rows: with at most a
// million addends, each under 10^32 (thirty whole digits and two decimals, as the ledger
// guard keeps every line it writes: kMostLedgerAmount), it cannot have wrapped around
// the 128-bit range.
bool is_exact_sum(const SumEntry& entry);

// The tables and indexes through which the lines of unbooked entries are found.
struct BookedIndexes {
  FoundTable entries;
  FoundTable lines;
  std::uint16_t state = 0;     // entry: Ordered on (state, period)
  std::uint16_t by_entry = 0;  // ledger_line: Ordered on (entry, ...)
};
std::optional<BookedIndexes> booked_indexes(const ReadTransaction& reader);

// The lines of the entries that are not booked, in the reader's view; with a period,
// only those of the entries of that period.
std::vector<Row> unbooked_lines(const ReadTransaction& reader, const BookedIndexes& indexes,
                                const std::optional<Value::Period>& period = std::nullopt);

}  // namespace tarnivel
