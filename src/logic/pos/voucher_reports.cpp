/*
 * Rebuilds voucher values for two read-only reports from `initial` plus the uses, so neither
 * relies on the stored `balance`. Both look up their tables, check their arguments and find a
 * voucher's uses through the index `voucher`. The statement sorts the uses and shows every step,
 * while the liability report needs only their sum and so filters them by day without sorting. Sums
 * stay in Quantity units until a row is built, and one that leaves the range ends the report with
 * an error instead of a partial result.
 */
#include "logic/pos/voucher_reports.h"

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/lookups.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/core/run_report.h"
#include "logic/pos/till_orders.h"
#include "logic/pos/vouchers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// Quantity units in one cent: a total of 125'000'000'000, which is 12.50, divided by this gives
// 1250 cents.
constexpr i128 kCentInQuantity = 100'000'000;

// A use without a timestamp counts as 0, so it sorts ahead of uses with a positive time.
std::int64_t use_time(const Table& uses, const Row& use) {
  const auto* date = cell(uses, use, "date").get_if<Value::Timestamp>();
  return date ? date->micros : 0;
}

// The order decides the balance shown on each row, though not the last one. Equal times fall back
// to the id, so the rows come out the same on each run.
void sort_uses_by_date(std::vector<Row>& uses, const Table& table) {
  std::stable_sort(uses.begin(), uses.end(), [&table](const Row& a, const Row& b) {
    const std::int64_t at = use_time(table, a);
    const std::int64_t bt = use_time(table, b);
    if (at != bt) return at < bt;
    return a.id < b.id;
  });
}

std::vector<Row> uses_of(const ReadTransaction& read, const FoundTable& uses, std::uint64_t voucher) {
  const std::array<Value, 1> key{Value::Reference{voucher}};
  return find_rows_by_index(read, uses, "voucher", key);
}

}  // namespace

std::expected<ReportResult, ApiError> voucher_statement(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto tables = find_report_tables(read, {"voucher", "voucher_use"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  // The positions follow the order of the names passed above; change both together.
  const FoundTable& vouchers = (*tables)[0];
  const FoundTable& uses = (*tables)[1];
  auto voucher_id = read_id_argument(call.arguments, "voucher");
  if (!voucher_id) return std::unexpected(std::move(voucher_id.error()));
  // An argument that does not read has failed above; an absent one arrives as an empty optional
  // and is refused here.
  if (!*voucher_id) return std::unexpected(build_required_error("voucher"));
  auto voucher = read.get_row(vouchers.number, **voucher_id);
  if (!voucher) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  result.columns = {report_column("date", {Kind::Timestamp, {}}, "tables.voucher_use.date"),
                    report_column("kind", {Kind::Text, {}}, "tables.voucher_use.kind"),
                    report_column("amount", {Kind::Quantity, {}}, "tables.voucher_use.amount"),
                    report_column("balance", {Kind::Quantity, {}}, "tables.voucher.balance"),
                    report_column("document", {Kind::AnyReference, {}}, "tables.voucher_use.document")};
  // With an `initial` of 50 and uses of -20 and +10, the balance column shows 50, 30 and 40.
  i128 balance = cell_decimal(cell(vouchers.table, *voucher, "initial"));
  result.rows.push_back({Value(), Value::Text{report_word(call, "tables.voucher.issued")}, Value::Quantity{balance},
                         Value::Quantity{balance}, Value()});
  std::vector<Row> history = uses_of(read, uses, voucher->id);
  sort_uses_by_date(history, uses.table);
  for (const Row& use : history) {
    const i128 amount = cell_decimal(cell(uses.table, use, "amount"));
    // Adds in place, so `balance` already includes this use when its row is built below.
    if (auto added = add_or_too_large(balance, amount, "balance"); !added)
      return std::unexpected(std::move(added.error()));
    auto kind = enum_choice_of(uses.table, use.values, "kind");
    Value kind_word = kind ? Value(Value::Text{report_word(call, "tables.voucher_use.kind." + std::string(*kind))})
                           : Value(Value::Text{});
    result.rows.push_back({cell(uses.table, use, "date"), std::move(kind_word), Value::Quantity{amount},
                           Value::Quantity{balance}, cell(uses.table, use, "document")});
  }
  return result;
}

std::expected<ReportResult, ApiError> voucher_liability(const ReportCall& call) {
  const ReadTransaction& read = call.transaction;
  auto tables = find_report_tables(read, {"voucher_program", "voucher", "voucher_use"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& programs = (*tables)[0];
  const FoundTable& vouchers = (*tables)[1];
  const FoundTable& uses = (*tables)[2];
  auto date = optional_date_argument(call, "date");
  if (!date) return std::unexpected(std::move(date.error()));
  const std::int32_t day = date->value_or(call.today);
  // Uses carry a moment but `day` is a calendar day, so the zone decides: 23:30 UTC on the 10th is
  // already the 11th at UTC+1.
  const Zone zone = today_for_administration(read).zone;

  struct Outstanding {
    std::int64_t vouchers = 0;
    i128 total = 0;
  };
  std::map<std::uint64_t, Outstanding> by_program;
  for (const Row& voucher : read.rows_of_table(vouchers.number)) {
    auto program_id = referenced_row(cell(vouchers.table, voucher, "program"));
    if (!program_id) continue;
    auto program = read.get_row(programs.number, *program_id);
    if (!program || !is_choice(programs.table, program->values, "unit", "money")) continue;
    // A voucher without an issue date passes this test and counts on whatever day is asked.
    if (const auto* issued = cell(vouchers.table, voucher, "issued").get_if<Value::Date>();
        issued && issued->day > day) {
      continue;
    }
    i128 outstanding = cell_decimal(cell(vouchers.table, voucher, "initial"));
    for (const Row& use : uses_of(read, uses, voucher.id)) {
      const auto* when = cell(uses.table, use, "date").get_if<Value::Timestamp>();
      // A use without a date is left out here, although the statement does list it and add it.
      if (when == nullptr || local_date_of(when->micros, zone) > day) continue;
      if (auto added = add_or_too_large(outstanding, cell_decimal(cell(uses.table, use, "amount")), "outstanding");
          !added) {
        return std::unexpected(std::move(added.error()));
      }
    }
    // Leaves before `by_program` is indexed, because indexing creates the program's entry.
    if (outstanding == 0) continue;
    Outstanding& sums = by_program[*program_id];
    ++sums.vouchers;
    if (auto added = add_or_too_large(sums.total, outstanding, "outstanding"); !added)
      return std::unexpected(std::move(added.error()));
  }

  ReportResult result;
  result.columns = {report_column("program", ColumnType::reference("voucher_program"), "tables.voucher.program"),
                    report_column("vouchers", {Kind::Integer, {}}, std::nullopt),
                    report_column("outstanding", {Kind::Amount, {}}, std::nullopt)};
  for (const auto& [program, sums] : by_program) {
    // Vouchers of +5 and -5 cancel out, so their program gets no row although two were counted.
    if (sums.total == 0) continue;
    // Dividing only the total matters: two vouchers of 0.004 make 0.008 and so 1 cent, where
    // rounding each would give 0.
    result.rows.push_back({Value::Reference{program}, Value::Integer{sums.vouchers},
                           Value::Amount{divide_decimal(sums.total, kCentInQuantity)}});
  }
  return result;
}

}  // namespace tarnivel
