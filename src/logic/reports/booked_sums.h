// The booked ledger as the statements and the ledger reports read it.
//
// A booked entry is an `entry` row whose `state` is the choice "final" or "reversed"; a
// "provisional" entry, and one whose state the reader may not see, counts nowhere. Every
// row is read in the reader's view (restricted columns read Null), whole tables at a
// time and without indexes, so that one report sees one snapshot.
//
// Amounts are the scaled payloads of decimal cells taken as stored (cents for Amount);
// any other cell counts 0.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/value.h"

namespace tarnivel {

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

}  // namespace tarnivel
