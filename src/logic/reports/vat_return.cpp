/*
 * Turns booked ledger lines into the box amounts of a VAT return over a range of months. The
 * report function picks the months and loads the VAT codes, then fills one shared set of running
 * totals along one of three paths: summed index entries, the lines of booked entries, or payments
 * when the cash system is set. All three, and the margin figures added after them, end in the same
 * step, which scales an amount, gives it its sign and places it. Rounding to whole euros waits
 * until those totals are complete and the rows are built.
 */
#include "logic/reports/vat_return.h"

#include <boost/json.hpp>

#include <map>
#include <optional>
#include <span>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "engine/pages/page_store.h"
#include "engine/tables/index_lookups.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/documents/secondhand_margin.h"
#include "logic/reports/booked_sums.h"
#include "logic/core/report_words.h"
#include "logic/core/run_report.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/index_key.h"

namespace tarnivel {
namespace {

// Running totals of one box in cents, on the side the return shows: sales amounts have been
// negated before they are added here.
struct BoxSums {
  i128 turnover = 0;
  i128 vat = 0;
};

// The vector keeps the order in which rows are shown, since the map orders its keys as text.
// `input` gathers the deductible VAT in ledger sign, debits positive, and is rounded apart from
// the boxes.
struct VatTotals {
  std::vector<std::string> boxes;  // choice order
  std::map<std::string, BoxSums, std::less<>> sums;
  i128 input = 0;
};

// The cells of each VAT code by row id. `table` is a plain pointer to the table description the
// caller found, which must outlive this struct.
struct VatCodes {
  const Table* table = nullptr;
  std::map<std::uint64_t, std::vector<Value>> rows;
};

// Adds one ledger line's turnover t and VAT v under the code, scaled by paid / gross;
// 400 "invalid" "too large" on `turnover` or `vat` when a total leaves the range.
std::expected<void, ApiError> add_to_vat_box(const VatCodes& codes, VatTotals& totals, std::uint64_t code, i128 t,
                                             i128 v, i128 paid, i128 gross) {
  auto found = codes.rows.find(code);
  // A code id that is not among the loaded rows adds nothing and is no error.
  if (found == codes.rows.end()) return {};
  // With 6050 paid of a gross 12100, a turnover of -10000 becomes -5000 and its VAT of -2100
  // becomes -1050. The invoice paths pass 1 and 1 and so skip the scaling.
  if (paid != gross) {
    auto paid_turnover = or_too_large(checked_mul_div(t, paid, gross), "turnover");
    if (!paid_turnover) return std::unexpected(std::move(paid_turnover.error()));
    auto paid_vat = or_too_large(checked_mul_div(v, paid, gross), "vat");
    if (!paid_vat) return std::unexpected(std::move(paid_vat.error()));
    t = *paid_turnover;
    v = *paid_vat;
  }
  if (auto box = enum_choice_of(*codes.table, found->second, "box")) {
    BoxSums& sums = totals.sums[std::string(*box)];
    const bool input_box = *box == "2a" || *box == "4a" || *box == "4b";
    // Sales boxes hold the credit side, booked negative.
    if (!input_box) {
      // A sale's credit of -2100 now raises the box by 2100, and a debit that corrects a sale
      // lowers it again.
      auto negated_turnover = or_too_large(checked_sub(0, t), "turnover");
      if (!negated_turnover) return std::unexpected(std::move(negated_turnover.error()));
      auto negated_vat = or_too_large(checked_sub(0, v), "vat");
      if (!negated_vat) return std::unexpected(std::move(negated_vat.error()));
      t = *negated_turnover;
      v = *negated_vat;
    }
    if (auto added = add_or_too_large(sums.turnover, t, "turnover"); !added) return added;
    if (auto added = add_or_too_large(sums.vat, v, "vat"); !added) return added;
    // Here v still has its ledger sign, so the same VAT raises both the box, and through it the
    // VAT due, and the input VAT. Apart from rounding the two cancel in the balance.
    if (input_box) return add_or_too_large(totals.input, v, "vat");
    return {};
  }
  // Only codes without a box get here. Their turnover is not reported, and their VAT counts as
  // booked: a purchase's debit of 2100 raises the input VAT by 2100.
  if (!cell(*codes.table, found->second, "receivable_account").is_null())
    return add_or_too_large(totals.input, v, "vat");
  return {};
}

// Whole euros as cents, rounded down (floor) or up: none when that leaves the range.
std::optional<i128> floor_to_euros(i128 cents) {
  i128 q = cents / 100;
  // Division cuts toward zero, so only a negative amount with a remainder needs a step down: -150
  // gives -1, then -2, and returns -200, while 199 returns 100.
  if (cents % 100 != 0 && cents < 0) --q;
  return checked_mul(q, 100);
}

std::optional<i128> ceil_to_euros(i128 cents) {
  i128 q = cents / 100;
  // The mirror case: 101 gives 1, then 2, and returns 200, while -150 stays at -1 and returns
  // -100.
  if (cents % 100 != 0 && cents > 0) ++q;
  return checked_mul(q, 100);
}

std::expected<Value::Period, ApiError> required_period(const ReportCall& call, std::string_view name) {
  auto value = read_argument(call.arguments, name, ColumnType{ColumnType::Kind::Period, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* period = value->get_if<Value::Period>();
  // An argument that reads without error but holds no Period is refused here, so the report can
  // use both bounds without further checks.
  if (!period) return std::unexpected(build_required_error(name));
  return *period;
}

// The ids of the lines of the entry, through the index "entry"; each line in the reader's
// view, lines that cannot be read passed over.
std::expected<void, ApiError> add_entry_lines(const ReadTransaction& source, const FoundTable& lines,
                                              const VatCodes& codes, VatTotals& totals, std::uint64_t entry, i128 paid,
                                              i128 gross) {
  const Value key[] = {Value::Reference{entry}};
  for (std::uint64_t id : ids_by_index(source, lines, "entry", key)) {
    auto line = source.read_row(lines.number, id);
    if (!line) continue;
    const auto* code = cell(lines.table, *line, "vat_code").get_if<Value::Reference>();
    // A line without a VAT code plays no part in the return.
    if (!code) continue;
    auto added = add_to_vat_box(codes, totals, code->id, cell_decimal(cell(lines.table, *line, "amount")),
                                cell_decimal(cell(lines.table, *line, "vat_amount")), paid, gross);
    if (!added) return added;
  }
  return {};
}

bool uses_cash_basis(const ReadTransaction& source, const FoundTable& settings) {
  // Without this column, or without settings row 1, the invoice system applies.
  if (!has_column(settings.table, "vat_system")) return false;
  auto row = source.read_row(settings.number, 1);
  return row && is_choice(settings.table, row->values, "vat_system", "cash");
}

// The day numbers of one kept month; both ends count as inside.
struct DateRange {
  std::int32_t start = 0;
  std::int32_t end = 0;
};

// Goes through all payments and, for each one dated within a kept month, adds the paid share of
// the lines of its document's entry. Each payment counts by itself: two payments of 6050 on a
// gross of 12100 each add half.
std::expected<void, ApiError> add_cash_basis(const ReadTransaction& source, const std::vector<DateRange>& ranges,
                                             const std::set<std::uint64_t>& booked, const FoundTable& lines,
                                             const VatCodes& codes, VatTotals& totals) {
  auto payments = find_table(source.catalogue().tables, "payment");
  if (!payments) return std::unexpected(make_error(404, "missing"));
  const std::vector<Table>& tables = source.catalogue().tables;
  for (const Row& payment : source.rows_of_table(payments->number)) {
    const auto* date = cell(payments->table, payment, "date").get_if<Value::Date>();
    if (!date) continue;
    bool within = false;
    // The ranges are only tested for a hit, so a payment that falls in two overlapping ranges
    // still counts once.
    for (const DateRange& range : ranges) within = within || (range.start <= date->day && date->day <= range.end);
    if (!within) continue;
    const auto* document = cell(payments->table, payment, "document").get_if<Value::AnyReference>();
    // The reference carries its own table number, which indexes the catalogue below, so it is
    // checked against the catalogue's size first.
    if (!document || document->table >= tables.size()) continue;
    const Table& documents = tables[document->table];
    // A payment can point to a kind of document that has no ledger entry; such a payment has no
    // lines to take a share of.
    if (documents.hidden || !has_column(documents, "entry")) continue;
    auto row = source.read_row(document->table, document->id);
    if (!row) continue;
    i128 gross = cell_decimal(cell(documents, *row, "gross"));
    const auto* entry = cell(documents, *row, "entry").get_if<Value::Reference>();
    // The gross amount is the divisor of the paid share, so a document of 0 has to be left out
    // before any line is scaled.
    if (gross == 0 || !entry) continue;
    if (!booked.contains(entry->id)) continue;
    auto added = add_entry_lines(source, lines, codes, totals, entry->id,
                                 cell_decimal(cell(payments->table, payment, "amount")), gross);
    if (!added) return added;
  }
  return {};
}

// The invoice system through the Sum indexes "vat_turnover" and "vat_amount" (period,
// vat_code) of the lines: per kept month and VAT code the two totals, less the lines of
// the month's unbooked entries. None when the indexes cannot stand for the lines.
std::optional<std::expected<void, ApiError>> add_invoice_basis_from_indexes(const ReadTransaction& source,
                                                                            const FoundTable& periods,
                                                                            const std::vector<Row>& months,
                                                                            const VatCodes& codes,
                                                                            VatTotals& totals) {
  using Kind = ColumnType::Kind;
  auto booked = booked_indexes(source);
  if (!booked) return std::nullopt;
  const Table& table = booked->lines.table;
  // The column order matters: the period comes first, so one month forms a single key range, and
  // the VAT code is then the second value of each index entry.
  const IndexColumn on[] = {{"period", Kind::Period}, {"vat_code", Kind::Reference}};
  auto turnover = readable_index(source, table, "vat_turnover", on, IndexColumn{"amount", Kind::Amount});
  auto vat = readable_index(source, table, "vat_amount", on, IndexColumn{"vat_amount", Kind::Amount});
  if (!turnover || !vat) return std::nullopt;

  // Every addition is gathered first, so that an index that cannot stand for the lines
  // leaves the totals untouched.
  struct Addition {
    std::uint64_t code = 0;
    i128 turnover = 0;
    i128 vat = 0;
  };
  std::vector<Addition> additions;
  for (const Row& month : months) {
    const Value& period = cell(periods.table, month, "period");
    // Encodes the period alone. The range from this prefix to its end covers every VAT code of
    // that month.
    const std::string prefix = encode_index_key(std::span<const Value>(&period, 1));
    for (std::uint16_t index : {*turnover, *vat}) {
      for (const SumEntry& entry : read_index_range_at_snapshot(source.snapshot(), booked->lines.number, index,
                                                                Bound::included(prefix), prefix_end(prefix))) {
        const auto* code = entry.values.size() > 1 ? entry.values[1].get_if<Value::Reference>() : nullptr;
        if (!code) continue;
        // Gives up on the indexes altogether. The caller then sums the lines themselves, which
        // works because the totals have not been touched yet.
        if (!is_exact_sum(entry)) return std::nullopt;
        // Each index supplies one half of the figures, so the other half is 0. The two halves of a
        // code meet in the totals.
        additions.push_back(index == *turnover ? Addition{code->id, entry.total, 0} : Addition{code->id, 0, entry.total});
      }
    }
    // The index sums include lines of entries that are not booked, so those are taken off again.
    // Reading the Period directly relies on `months` holding only rows that have one.
    for (const Row& line : unbooked_lines(source, *booked, period.get<Value::Period>())) {
      const auto* code = cell(table, line, "vat_code").get_if<Value::Reference>();
      // The index files a line under its own period, so only a line that was summed under this
      // month may be subtracted from it.
      if (!code || !(cell(table, line, "period") == period)) continue;
      auto t = or_too_large(checked_sub(0, cell_decimal(cell(table, line, "amount"))), "turnover");
      if (!t) return std::unexpected(std::move(t.error()));
      auto v = or_too_large(checked_sub(0, cell_decimal(cell(table, line, "vat_amount"))), "vat");
      if (!v) return std::unexpected(std::move(v.error()));
      additions.push_back({code->id, *t, *v});
    }
  }
  // Only now do the totals change. An error from here on ends the report, so half-added totals are
  // never shown.
  for (const Addition& addition : additions)
    if (auto added = add_to_vat_box(codes, totals, addition.code, addition.turnover, addition.vat, 1, 1); !added)
      return added;
  return std::expected<void, ApiError>{};
}

// Rows and marks are parallel lists: whatever pushes a row must push its mark as well, or later
// marks land on the wrong rows.
void vat_section_heading(const ReportCall& call, ReportResult& result, const std::string& section) {
  result.rows.push_back({Value::Text{report_word(call, "reports.vat_return.section_" + section)}, Value{}, Value{}});
  result.marks.push_back(line_mark("heading", section));
}

}  // namespace

std::expected<ReportResult, ApiError> vat_return(const ReportCall& call) {
  const ReadTransaction& source = call.transaction;
  // The positions used below follow the order of these names. The lookup comes before the
  // arguments are read, which fixes the order of the refusals.
  auto tables = find_report_tables(source, {"period", "entry", "ledger_line", "vat_code", "settings"});
  if (!tables) return std::unexpected(std::move(tables.error()));
  const FoundTable& periods = (*tables)[0];
  const FoundTable& entries = (*tables)[1];
  const FoundTable& lines = (*tables)[2];
  const FoundTable& vat_codes = (*tables)[3];
  const FoundTable& settings = (*tables)[4];

  auto from = required_period(call, "from");
  if (!from) return std::unexpected(std::move(from.error()));
  auto to = required_period(call, "to");
  if (!to) return std::unexpected(std::move(to.error()));

  std::vector<Row> months;
  for (Row& row : source.rows_of_table(periods.number)) {
    const auto* period = cell(periods.table, row, "period").get_if<Value::Period>();
    // Both bounds are included. When from lies after to, no month matches and the boxes get
    // nothing from the ledger.
    if (period && period_order(*from) <= period_order(*period) && period_order(*period) <= period_order(*to))
      months.push_back(std::move(row));
  }

  VatTotals totals;
  if (auto box = visible_column_position(vat_codes.table, "box")) {
    totals.boxes = vat_codes.table.columns[*box].values;
    for (const std::string& name : totals.boxes) totals.sums[name];
  }
  VatCodes codes{&vat_codes.table, {}};
  for (Row& row : source.rows_of_table(vat_codes.number)) codes.rows.emplace(row.id, std::move(row.values));

  const bool cash = uses_cash_basis(source, settings);
  // Three outcomes: no value means the lines must be read (the cash system, or indexes that cannot
  // be used), a value holding an error ends the report, and a plain value means the totals are
  // filled.
  auto from_indexes = cash ? std::nullopt : add_invoice_basis_from_indexes(source, periods, months, codes, totals);
  if (from_indexes && !*from_indexes) return std::unexpected(std::move(from_indexes->error()));
  // The set of booked entries is needed only by the two paths that read lines; the index path has
  // already subtracted the unbooked ones.
  const std::set<std::uint64_t> booked = from_indexes ? std::set<std::uint64_t>{} : booked_entry_ids(source);

  if (from_indexes) {
    // Summed from the indexes above.
  } else if (!cash) {
    for (const Row& month : months) {
      const Value key[] = {cell(periods.table, month, "period")};
      for (std::uint64_t entry : ids_by_index(source, entries, "period", key))
        if (booked.contains(entry))
          if (auto added = add_entry_lines(source, lines, codes, totals, entry, 1, 1); !added)
            return std::unexpected(std::move(added.error()));
    }
  } else {
    std::vector<DateRange> ranges;
    for (const Row& month : months) {
      const auto* start = cell(periods.table, month, "start").get_if<Value::Date>();
      const auto* end = cell(periods.table, month, "end").get_if<Value::Date>();
      // A month that lacks either date gives no range, so no payment can fall in it.
      if (start && end) ranges.push_back({start->day, end->day});
    }
    auto added = add_cash_basis(source, ranges, booked, lines, codes, totals);
    if (!added) return std::unexpected(std::move(added.error()));
  }

  // The margin VAT of the global method that the periods' closes have not booked yet
  // (settle_global_margin books it when a period closes): declared from the same figures
  // as the margin VAT report, in the box of the margin-scheme code.
  if (std::optional<std::uint64_t> margin_code = margin_vat_code(source)) {
    auto margins = margin_periods(source);
    if (!margins) return std::unexpected(std::move(margins.error()));
    for (const MarginPeriod& period : *margins) {
      if (period_order(period.period) < period_order(*from) || period_order(*to) < period_order(period.period)) continue;
      // Booked less computed gives the open part in ledger sign: with 0 booked and 2100 computed
      // it is -2100, which a sales box turns into 2100. Once the two are equal it adds 0.
      auto turnover = or_too_large(checked_sub(period.booked_turnover, period.global_turnover), "turnover");
      if (!turnover) return std::unexpected(std::move(turnover.error()));
      auto vat = or_too_large(checked_sub(period.booked_vat, period.global_vat), "vat");
      if (!vat) return std::unexpected(std::move(vat.error()));
      if (auto added = add_to_vat_box(codes, totals, *margin_code, *turnover, *vat, 1, 1); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  ReportResult result;
  result.columns.push_back(report_column("box", ColumnType{ColumnType::Kind::Text, {}}, "tables.vat_code.box"));
  result.columns.push_back(
      report_column("turnover", ColumnType{ColumnType::Kind::Amount, {}}, "tables.sales_document.net"));
  result.columns.push_back(report_column("vat", ColumnType{ColumnType::Kind::Amount, {}}, "tables.sales_document.vat"));

  i128 due = 0;
  for (const std::string section : {"1", "2", "3", "4"}) {
    vat_section_heading(call, result, section);
    for (const std::string& box : totals.boxes) {
      // A box belongs to the section its name starts with. A choice that starts with none of the
      // four is neither shown nor counted in the VAT due.
      if (!box.starts_with(section)) continue;
      const BoxSums& sums = totals.sums[box];
      auto vat = or_too_large(floor_to_euros(sums.vat), "vat");
      if (!vat) return std::unexpected(std::move(vat.error()));
      auto turnover = or_too_large(floor_to_euros(sums.turnover), "turnover");
      if (!turnover) return std::unexpected(std::move(turnover.error()));
      // Adds the rounded amount, so the VAT due equals the sum of the rows above it.
      if (auto added = add_or_too_large(due, *vat, "vat"); !added) return std::unexpected(std::move(added.error()));
      result.rows.push_back({Value::Text{report_word(call, "tables.vat_code.box." + box)}, Value::Amount{*turnover},
                             Value::Amount{*vat}});
      result.marks.push_back(line_mark(std::nullopt, section));
    }
  }
  auto rounded_input = or_too_large(ceil_to_euros(totals.input), "vat");
  if (!rounded_input) return std::unexpected(std::move(rounded_input.error()));
  const i128 input = *rounded_input;
  // The balance is shown as its magnitude, so its negation must fit as well.
  auto balance_of = or_too_large(checked_sub(due, input), "vat");
  if (balance_of && !checked_sub(0, *balance_of)) balance_of = or_too_large(std::nullopt, "vat");
  if (!balance_of) return std::unexpected(std::move(balance_of.error()));
  const i128 balance = *balance_of;
  vat_section_heading(call, result, "5");
  result.rows.push_back({Value::Text{report_word(call, "reports.vat_return.due")}, Value{}, Value::Amount{due}});
  result.marks.push_back(line_mark(std::nullopt, "5"));
  result.rows.push_back({Value::Text{report_word(call, "reports.vat_return.input")}, Value{}, Value::Amount{input}});
  result.marks.push_back(line_mark(std::nullopt, "5"));
  // For example 2100 euros due less 501 input gives 1599 to pay. A balance of 0 is worded as to
  // pay too, and a negative one is shown without its sign as to reclaim.
  result.rows.push_back({Value::Text{report_word(call, balance >= 0 ? "reports.vat_return.pay"
                                                                    : "reports.vat_return.reclaim")},
                         Value{}, Value::Amount{balance >= 0 ? balance : -balance}});
  result.marks.push_back(line_mark("total", "5"));
  return result;
}

}  // namespace tarnivel
