/*
 * Works out excise duty when a transaction commits. Touched rows are first held against their
 * committed versions, and a change to a filed return or its lines refuses the commit. Then the
 * duty of the touched lines is computed and stored, while the returns they belong to, or belonged
 * to, are collected in a set. The totals of those returns come last, because they add up the line
 * amounts just written.
 */
#include "logic/assets/excise_amounts.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/assets/excise_rates.h"
#include "logic/common/rounding.h"
#include "logic/common/row_folds.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kTen18 = 1'000'000'000'000'000'000;  // scale 20 (Price x Quantity) to 2
constexpr i128 kTen10 = 10'000'000'000;
// Price x Quantity x Percentage is at scale 26; with the percentage read as a number of
// percent (times 100), the duty in cents is that over 10^22.
constexpr i128 kPerPercentToCents = kTen18 * 10'000;

void add_return_of(const Table& lines, const std::optional<Row>& line, std::set<std::uint64_t>& returns) {
  if (!line) return;
  if (auto id = reference_id(cell(lines, *line, "return"))) returns.insert(*id);
}

// Whether the return was filed before this transaction: filed returns are what the
// customs office has, and their entry is booked.
bool was_filed(const ReadTransaction& committed, const FoundTable& returns, std::optional<std::uint64_t> id) {
  if (!id) return false;
  // A return created in this transaction has no committed row and counts as not filed, so it can
  // be filed together with its lines in one go.
  std::optional<Row> row = committed.get_row(returns.number, *id);
  return row && !cell(returns.table, *row, "filed").is_null();
}

// A filed return and its lines stay as they were filed; only the return's notes change.
std::optional<EngineError> guard_filed_returns(const WriteTransaction& transaction, const FoundTable& returns,
                                               const FoundTable& lines, std::optional<ReadTransaction>& committed) {
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != returns.number && touched.table != lines.number) continue;
    // Opened at the first row that needs it and left in the caller's optional, so the derivation
    // afterwards reads from the same view.
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    std::optional<Row> before = committed->get_row(touched.table, touched.id);
    if (touched.table == returns.number) {
      // The committed state decides, so the change that sets `filed` passes.
      if (!before || cell(returns.table, *before, "filed").is_null()) continue;
      std::vector<Value> kept = now ? now->values : std::vector<Value>{};
      // The old notes are put into the copy before comparing, which makes a change of notes alone
      // look like no change. Deleting the row is refused as well.
      if (now) set_cell(returns.table, kept, "notes", cell(returns.table, *before, "notes"));
      if (!now || kept != before->values) return EngineError::Frozen{touched.table, touched.id, "filed"};
      continue;
    }
    // The new version catches a line added to or moved into a filed return; the committed one
    // catches a line changed, deleted or moved out of it.
    for (const std::optional<Row>* version : {&now, &before})
      if (*version && was_filed(*committed, returns, reference_id(cell(lines.table, **version, "return"))))
        return EngineError::Frozen{touched.table, touched.id, "filed"};
  }
  return std::nullopt;
}

}  // namespace

// Returns the duty in cents, or none when it does not fit. By alcohol, a rate of 8.00 on 10
// hectolitres at 5 percent gives 8 x 10 x 5 = 400.00; by volume alone the same rate gives 80.00.
std::optional<i128> excise_duty(i128 rate, i128 volume, i128 alcohol, bool per_alcohol, i128 minimum) {
  std::optional<i128> amount;
  if (per_alcohol) {
    // rate (10 decimals) x hectolitres (10) x percent of alcohol (6), rounded once; when
    // rate x volume alone leaves 128 bits, it is first rounded to ten decimals (a rounding
    // far below a cent for any real duty).
    if (std::optional<i128> rate_volume = checked_mul(rate, volume))
      amount = checked_mul_div(*rate_volume, alcohol, kPerPercentToCents);
    else if (std::optional<i128> rounded = checked_mul_div(rate, volume, kTen10))
      amount = checked_mul_div(*rounded, alcohol, kPerPercentToCents / kTen10);
  } else {
    amount = checked_mul_div(rate, volume, kTen18);
  }
  if (amount && minimum > 0) {
    // The minimum is a price per unit of volume too, also when the duty itself goes by alcohol. A
    // minimum of zero or less is skipped.
    const std::optional<i128> least = checked_mul_div(minimum, volume, kTen18);
    if (!least) return std::nullopt;
    amount = std::max(*amount, *least);
  }
  return amount;
}

std::expected<void, EngineError> excise_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& catalogue = transaction.catalogue().tables;
  auto returns = find_table(catalogue, "excise_return");
  auto lines = find_table(catalogue, "excise_return_line");
  if (!returns || !lines) return {};

  // A set, so a return is totalled once however many of its lines were touched.
  std::set<std::uint64_t> totals;
  std::optional<ReadTransaction> committed;
  // Checked before anything is derived, so a refused commit has had no amounts written by this
  // function.
  if (auto refused = guard_filed_returns(transaction, *returns, *lines, committed)) return std::unexpected(*refused);
  std::optional<std::int32_t> today;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == returns->number) {
      if (transaction.get_row(touched.table, touched.id)) totals.insert(touched.id);
      continue;
    }
    if (touched.table != lines->number) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> line = transaction.get_row(touched.table, touched.id);
    add_return_of(lines->table, line, totals);
    // The committed version adds the return a line was moved away from or deleted from; without it
    // that return would keep the old total.
    add_return_of(lines->table, committed->get_row(touched.table, touched.id), totals);
    if (!line) continue;

    const Table& table = lines->table;
    std::optional<Row> excise_return;
    if (auto return_id = reference_id(cell(table, *line, "return")))
      excise_return = transaction.get_row(returns->number, *return_id);
    std::optional<ExcisePeriod> month;
    // The rate is looked up for the last day of the return's period, or for today when the line
    // has no return or no period is found. Today is read once and shared by the lines that need
    // it.
    if (excise_return) month = find_excise_period(transaction, cell(returns->table, *excise_return, "period"));
    std::int32_t date = 0;
    if (month) {
      date = month->last;
    } else {
      if (!today) today = today_of(transaction);
      date = *today;
    }
    const bool small_brewery = excise_return && is_small_brewery_return(transaction, returns->table, *excise_return);
    const i128 alcohol = cell_decimal(cell(table, *line, "alcohol"));
    // Without a category or a matching rate row the duty is by volume, with no minimum.
    std::optional<Row> rate_row;
    if (auto category = enum_choice_of(table, line->values, "category"))
      rate_row = find_excise_rate(transaction, *category, alcohol, small_brewery, date);
    bool per_alcohol = false;
    i128 minimum = 0;
    if (rate_row) {
      auto rates = find_table(catalogue, "excise_rate");
      per_alcohol = is_choice(rates->table, rate_row->values, "basis", "hectolitre_alcohol");
      minimum = cell_decimal(cell(rates->table, *rate_row, "minimum"));
    }
    // The rate multiplied here is the line's own cell; the rate row supplies just the basis and
    // the minimum.
    const std::optional<i128> amount =
        excise_duty(cell_decimal(cell(table, *line, "rate")), cell_decimal(cell(table, *line, "volume")), alcohol,
                    per_alcohol, minimum);
    if (!amount) return std::unexpected(invalid_cell(*lines, touched.id, "amount", "too large"));
    set_row_column(transaction, *lines, touched.id, "amount", Value::Amount{*amount});
  }

  for (std::uint64_t id : totals) {
    // A return deleted in this transaction can still be in the set through the committed version
    // of one of its lines.
    if (!transaction.get_row(returns->number, id)) continue;
    const std::array<Value, 1> key{Value::Reference{id}};
    const std::vector<std::uint64_t> ids = ids_by_index(transaction, *lines, "return", key);
    const std::optional<i128> total = sum_amount_by_ids(transaction, *lines, ids, 0);
    if (!total) return std::unexpected(invalid_cell(*returns, id, "amount", "too large"));
    set_row_column(transaction, *returns, id, "amount", Value::Amount{*total});
  }
  return {};
}

}  // namespace tarnivel
