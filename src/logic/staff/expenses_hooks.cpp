#include "logic/staff/expenses_hooks.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/staff/expenses_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/row_folds.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kPercentOne = 1'000'000;  // 100 % at the scale of a Percentage

bool is_allowance_kind(const Table& categories, const std::vector<Value>& category) {
  return is_choice(categories, category, "kind", "mileage") || is_choice(categories, category, "kind", "per_diem");
}

// The VAT that a gross amount (hundredths) holds at the percentage p (scale 6): the
// amount at six decimals times p over 1 + p, truncated to six decimals, then rounded
// half away from zero to the cent.
std::optional<i128> vat_contained(i128 gross, i128 percentage) {
  const std::optional<i128> scaled = checked_mul(gross, 10'000);
  const std::optional<i128> product = scaled ? checked_mul(*scaled, percentage) : std::nullopt;
  if (!product) return std::nullopt;
  const i128 micro = *product / (kPercentOne + percentage);
  return divide_decimal(micro, 10'000);
}

// The line's derived cells; Invalid "too large" on `amount` or `vat` when one leaves the range.
std::optional<EngineError> derive_line(WriteTransaction& transaction, const ExpenseTables& tables, std::uint64_t id,
                                       std::optional<std::int32_t>& today) {
  std::optional<Row> line = transaction.get_row(tables.lines.number, id);
  if (!line) return std::nullopt;
  const Table& lines = tables.lines.table;
  const auto* category_ref = cell(lines, *line, "category").get_if<Value::Reference>();
  if (category_ref == nullptr) return std::nullopt;
  std::optional<Row> category = transaction.get_row(tables.categories.number, category_ref->id);
  if (!category) return std::nullopt;
  const Table& categories = tables.categories.table;
  std::vector<Value> values = line->values;

  const bool allowance = is_allowance_kind(categories, category->values);
  if (allowance) {
    const Value& own = cell(lines, values, "rate");
    Value rate = own.is_null() ? clone_value(cell(categories, category->values, "rate")) : clone_value(own);
    if (const auto* price = rate.get_if<Value::Price>()) {
      const i128 quantity = cell_decimal(cell(lines, values, "quantity"));
      // Quantity and Price both carry ten decimals: the product has twenty.
      const std::optional<i128> amount = checked_mul_div(quantity, price->units, 1'000'000'000'000'000'000);
      if (!amount) return invalid_cell(tables.lines, id, "amount", "too large");
      set_cell(lines, values, "amount", Value::Amount{*amount});
      set_cell(lines, values, "rate", std::move(rate));
    }
  }

  if (cell(lines, values, "vat_code").is_null())
    set_cell(lines, values, "vat_code", clone_value(cell(categories, category->values, "vat_code")));

  if (cell(lines, values, "vat").is_null() || allowance) {
    const auto* code = cell(lines, values, "vat_code").get_if<Value::Reference>();
    if (code == nullptr) {
      set_cell(lines, values, "vat", Value());
    } else {
      std::int32_t date = 0;
      if (const auto* own = cell(lines, values, "date").get_if<Value::Date>()) {
        date = own->day;
      } else {
        if (!today) today = today_of(transaction);
        date = *today;
      }
      std::optional<i128> percentage = vat_percentage_on(transaction, code->id, date);
      std::optional<i128> vat = i128{0};
      if (percentage && *percentage > 0) vat = vat_contained(cell_decimal(cell(lines, values, "amount")), *percentage);
      if (!vat) return invalid_cell(tables.lines, id, "vat", "too large");
      set_cell(lines, values, "vat", Value::Amount{*vat});
    }
  }
  write_row_if_changed(transaction, tables.lines, id, std::move(values));
  return std::nullopt;
}

// The report's number and total; Invalid "too large" on `total` when the sum leaves the range.
std::optional<EngineError> derive_report(WriteTransaction& transaction, const ExpenseTables& tables, std::uint64_t id,
                                         std::optional<std::int32_t>& today) {
  std::optional<Row> report = transaction.get_row(tables.reports.number, id);
  if (!report) return std::nullopt;
  const Table& reports = tables.reports.table;
  std::vector<Value> values = report->values;
  if (cell(reports, values, "number").is_null()) {
    std::int32_t date = 0;
    if (const auto* own = cell(reports, values, "date").get_if<Value::Date>()) {
      date = own->day;
    } else {
      if (!today) today = today_of(transaction);
      date = *today;
    }
    const std::string series = "DCL" + format_year(civil_from_day(date).year);
    set_cell(reports, values, "number", next_serial_number(transaction, tables.reports, "number", series));
  }
  const std::array<Value, 1> key{Value::Reference{id}};
  const std::vector<std::uint64_t> lines = ids_by_index(transaction, tables.lines, "report", key);
  const std::optional<i128> total = sum_amount_by_ids(transaction, tables.lines, lines, 0);
  if (!total) return invalid_cell(tables.reports, id, "total", "too large");
  set_cell(reports, values, "total", Value::Amount{*total});
  write_row_if_changed(transaction, tables.reports, id, std::move(values));
  return std::nullopt;
}

void add_report_of(const Table& lines, const std::optional<Row>& line, std::set<std::uint64_t>& reports) {
  if (!line) return;
  if (const auto* report = cell(lines, *line, "report").get_if<Value::Reference>()) reports.insert(report->id);
}

bool is_paid_or_settled(std::optional<std::string_view> state) { return state == "paid" || state == "settled"; }

// Whether the transaction books an entry, made in it, that names the advance as its
// source: what pay_advance and settle_advance do when they move the advance.
bool books_entry_for(const WriteTransaction& transaction, const ReadTransaction& committed, std::uint32_t entries,
                     const Table& entry_table, const Value& advance) {
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != entries || committed.get_row(touched.table, touched.id)) continue;
    std::optional<Row> entry = transaction.get_row(touched.table, touched.id);
    if (entry && are_values_equal(cell(entry_table, *entry, "source"), advance)) return true;
  }
  return false;
}

// An advance is paid out by pay_advance and settled by settle_advance, each booking its
// entry in the same transaction; pay_expenses deducts what a paid or settled advance
// covers. A client's write that moves an advance into or out of those states without
// that booking is refused, so that no claim is paid short of an advance never paid out
// and no advance is paid out or settled twice. Imported, shipped and system writes carry
// advances over as they stand.
std::optional<EngineError> refuse_unbooked_advance_states(WriteTransaction& transaction) {
  if (transaction.context().origin != Origin::Client) return std::nullopt;
  auto advances = table_having_columns(transaction.catalogue().tables, "advance", {"state"});
  if (!advances) return std::nullopt;
  auto entries = find_table(transaction.catalogue().tables, "entry");
  std::optional<ReadTransaction> committed;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != advances->number) continue;
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    if (!now) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(touched.table, touched.id);
    const std::optional<std::string_view> state = enum_choice_of(advances->table, now->values, "state");
    const std::optional<std::string_view> was =
        before ? enum_choice_of(advances->table, before->values, "state") : std::nullopt;
    if (state == was || (!is_paid_or_settled(state) && !is_paid_or_settled(was))) continue;
    const Value source = Value::AnyReference{advances->number, touched.id};
    if (entries && books_entry_for(transaction, *committed, entries->number, entries->table, source)) continue;
    return invalid_cell(*advances, touched.id, "state", "paid and settled are set by pay_advance and settle_advance");
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> expenses_derive_on_commit(WriteTransaction& transaction) {
  std::optional<ExpenseTables> tables = load_expense_tables(transaction.catalogue().tables);
  if (!tables) return {};

  std::set<std::uint64_t> reports;
  std::vector<std::uint64_t> lines;
  std::optional<ReadTransaction> committed;  // taken once, for the first touched line
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == tables->reports.number) {
      reports.insert(touched.id);
    } else if (touched.table == tables->lines.number) {
      if (!committed) committed.emplace(transaction.committed_view());
      std::optional<Row> now = transaction.get_row(touched.table, touched.id);
      add_report_of(tables->lines.table, now, reports);
      add_report_of(tables->lines.table, committed->get_row(touched.table, touched.id), reports);
      if (now) lines.push_back(touched.id);
    }
  }

  std::optional<std::int32_t> today;  // read from the clock once, when a row needs it
  for (std::uint64_t id : lines) {
    if (auto refused = derive_line(transaction, *tables, id, today)) return std::unexpected(std::move(*refused));
  }
  for (std::uint64_t id : reports) {
    if (auto refused = derive_report(transaction, *tables, id, today)) return std::unexpected(std::move(*refused));
  }
  return {};
}

std::expected<void, EngineError> expenses_guard_on_commit(WriteTransaction& transaction) {
  if (auto refused = refuse_unbooked_advance_states(transaction)) return std::unexpected(std::move(*refused));
  std::optional<ExpenseTables> tables = load_expense_tables(transaction.catalogue().tables);
  if (!tables) return {};
  const Table& lines = tables->lines.table;
  const Table& reports = tables->reports.table;

  std::optional<ReadTransaction> committed;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != tables->lines.number) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    const std::optional<Row> before = committed->get_row(touched.table, touched.id);
    const std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    const bool unchanged = before && now && before->values == now->values;
    for (const std::optional<Row>* version : {&before, &now}) {
      if (!*version) continue;
      const auto* report_ref = cell(lines, **version, "report").get_if<Value::Reference>();
      if (report_ref == nullptr) continue;
      std::optional<Row> report = committed->get_row(tables->reports.number, report_ref->id);
      if (!report) report = transaction.get_row(tables->reports.number, report_ref->id);
      if (!report) continue;
      const bool locked =
          is_choice(reports, report->values, "state", "posted") || is_choice(reports, report->values, "state", "paid");
      if (locked && !unchanged) return std::unexpected(EngineError::Frozen{touched.table, touched.id, "posted"});
    }
  }
  return {};
}

}  // namespace tarnivel
