/*
 * Changes the value of an existing fixed asset in two ways: by booking a revaluation, or by
 * dividing the asset into two. Both actions load the module's tables and the asset's row, check
 * the arguments before the first write, and end by planning depreciation again. A revaluation
 * leaves its own row linked to a journal entry; a split only rewrites and copies rows, so that
 * each divided amount and its counterpart add up to the old figure.
 */
#include "logic/assets/fixed_asset_revaluation.h"
#include "types/decimal.h"

#include <boost/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/assets/depreciation_schedule.h"
#include "logic/assets/fixed_asset_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The share of a decimal, rounded to its last digit half away from zero. The split takes
// a share below the whole only, so the part is smaller than the value and always exists.
i128 share_of(i128 value, i128 share) { return *checked_mul_div(value, share, kOnePercentage); }

}  // namespace

// The revaluation row is added before the entry, because the entry is given a reference to it; the
// row's `entry` cell can be filled only after that.
std::expected<void, ApiError> revalue(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables || !tables->revaluations) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> asset = transaction.get_row(tables->assets.number, *call.row);
  if (!asset) return std::unexpected(make_error(404, "missing"));
  const Table& assets = tables->assets.table;

  const std::optional<std::string> kind = text_argument(call.arguments, "kind");
  if (kind != "write_down" && kind != "appreciation")
    return std::unexpected(set_error_column(make_invalid_error("write_down or appreciation"), "kind"));
  const bool write_down = kind == "write_down";

  auto amount_argument = read_argument(call.arguments, "amount", {Kind::Amount, {}});
  if (!amount_argument) return std::unexpected(std::move(amount_argument.error()));
  i128 amount = cell_decimal(*amount_argument);
  if (amount == 0) return std::unexpected(set_error_column(make_error(400, "required"), "amount"));
  // The direction comes from the kind alone: -500.00 and 500.00 are the same write-down.
  if (amount < 0) amount = -amount;
  if (write_down) {
    // A room beyond the range is beyond every amount on its side of 0.
    const i128 book_value = cell_decimal(cell(assets, *asset, "book_value"));
    const std::optional<i128> room = checked_sub(book_value, cell_decimal(cell(assets, *asset, "residual")));
    // With a book value of 4,000.00 and a residual of 1,000.00 the room is 3,000.00: a write-down
    // of 3,000.00 passes, 3,000.01 is refused. When the subtraction leaves the range, a negative
    // book value means the room lies below every amount and nothing fits; otherwise it lies above
    // every amount.
    if (room ? amount > *room : book_value < 0)
      return std::unexpected(
          set_error_column(make_invalid_error("more than the book value above the residual"), "amount"));
  }

  auto date_argument = read_argument(call.arguments, "date", {Kind::Date, {}});
  if (!date_argument) return std::unexpected(std::move(date_argument.error()));
  const auto* given = date_argument->get_if<Value::Date>();
  const std::int32_t date = given ? given->day : call.today;

  auto accounts = read_asset_group_accounts(transaction, *tables, asset->values);
  if (!accounts)
    return std::unexpected(set_error_column(make_invalid_error("its group names no accounts"), "group"));
  // Two lines of equal size and opposite sign, so the entry balances at zero. A write-down of
  // 500.00 puts +500.00 on the cost account and -500.00 on accumulated depreciation, and leaves
  // the asset account alone.
  std::vector<EntryLine> lines;
  if (write_down) {
    lines.push_back(entry_line(accounts->depreciation_cost, amount));
    lines.push_back(entry_line(accounts->depreciation, -amount));
  } else {
    // Two layers to unwrap: an unreadable id is the reader's error, while an id not given is
    // refused here, since the group's accounts are not used for the other side of an appreciation.
    auto account = read_id_argument(call.arguments, "account");
    if (!account) return std::unexpected(std::move(account.error()));
    if (!*account) return std::unexpected(set_error_column(make_error(400, "required"), "account"));
    lines.push_back(entry_line(accounts->asset, amount));
    lines.push_back(entry_line(**account, -amount));
  }

  const FoundTable& revaluations = *tables->revaluations;
  const std::optional<std::string> reason = text_argument(call.arguments, "reason");
  const std::uint64_t revaluation =
      add_row(transaction, revaluations.number,
              make_row(revaluations.table, {{"asset", Value::Reference{*call.row}},
                                            {"date", Value::Date{date}},
                                            {"kind", enum_value(revaluations.table, "kind", *kind)},
                                            {"amount", Value::Amount{amount}},
                                            {"reason", reason ? Value(Value::Text{*reason}) : Value()}}));
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  auto entry = book_entry(transaction, *journal, date, clone_value(cell(assets, *asset, "name")),
                          Value::AnyReference{revaluations.number, revaluation}, Value(),
                          asset_number_text(cell(assets, *asset, "number")), std::move(lines));
  if (!entry) return std::unexpected(make_error(404, "missing"));
  set_row_column(transaction, revaluations, revaluation, "entry", Value::Reference{*entry});
  // Only the commercial book is planned again, and a failure to plan it is the action's result.
  return build_depreciation_schedule(transaction, *tables, *call.row, "commercial");
}

// Divides the asset's own amounts first, then its posted depreciation in both books, then its
// revaluations, and plans both assets last. The new asset must be added before the rows that refer
// to it are copied.
std::expected<void, ApiError> split_asset(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables) return std::unexpected(make_error(404, "missing"));
  auto share_argument = read_argument(call.arguments, "share", {Kind::Percentage, {}});
  if (!share_argument) return std::unexpected(std::move(share_argument.error()));
  const auto* share = share_argument->get_if<Value::Percentage>();
  // The strict bounds matter further on: `share_of` dereferences its result unchecked, which
  // relies on a share below the whole.
  if (share == nullptr || share->units <= 0 || share->units >= kOnePercentage)
    return std::unexpected(set_error_column(make_invalid_error("a share between nothing and the whole"), "share"));
  std::optional<Row> asset = transaction.get_row(tables->assets.number, *call.row);
  if (!asset) return std::unexpected(make_error(404, "missing"));

  const Table& assets = tables->assets.table;
  // Both start as full copies, so a column not set below, such as group, state or method, is the
  // same on both assets.
  std::vector<Value> remaining = asset->values;
  std::vector<Value> split_off = asset->values;
  for (std::string_view column : {"cost", "residual"}) {
    const i128 whole = cell_decimal(cell(assets, asset->values, column));
    // The part is rounded once and the rest found by subtraction, so no cent is lost: a cost of
    // 1,000.01 at a share of 333'333 millionths gives 333.34 and leaves 666.67.
    const i128 part = share_of(whole, share->units);
    set_cell(assets, split_off, column, Value::Amount{part});
    set_cell(assets, remaining, column, Value::Amount{whole - part});
  }
  const std::optional<std::string> name = text_argument(call.arguments, "name");
  // A copied number would stand on two assets; cleared, it is left for the hook to fill.
  set_cell(assets, split_off, "number", Value());
  set_cell(assets, split_off, "name",
           Value::Text{name ? *name : std::string(cell_text(cell(assets, asset->values, "name")))});
  set_cell(assets, split_off, "purchase_line", Value());
  set_cell(assets, split_off, "sales_line", Value());
  write_row_if_changed(transaction, tables->assets, *call.row, std::move(remaining));
  const std::uint64_t new_asset = add_row(transaction, tables->assets.number, std::move(split_off));

  const FoundTable& depreciation = tables->depreciation;
  for (std::string_view book : {"commercial", "fiscal"}) {
    for (const Row& row : depreciation_rows_of_book(transaction, *tables, *call.row, book)) {
      // Planned rows are not divided but left to the planning at the end.
      if (!is_choice(depreciation.table, row.values, "state", "posted")) continue;
      const i128 amount = cell_decimal(cell(depreciation.table, row, "amount"));
      const i128 after = cell_decimal(cell(depreciation.table, row, "book_value_after"));
      const i128 amount_part = share_of(amount, share->units);
      const i128 after_part = share_of(after, share->units);
      // The copy keeps book, period, date, state and entry. Its new asset reference keeps it apart
      // from the original in the unique index on asset, book and period.
      std::vector<Value> copy = row.values;
      set_cell(depreciation.table, copy, "asset", Value::Reference{new_asset});
      set_cell(depreciation.table, copy, "amount", Value::Amount{amount_part});
      set_cell(depreciation.table, copy, "book_value_after", Value::Amount{after_part});
      add_row(transaction, depreciation.number, std::move(copy));
      std::vector<Value> kept = row.values;
      set_cell(depreciation.table, kept, "amount", Value::Amount{amount - amount_part});
      set_cell(depreciation.table, kept, "book_value_after", Value::Amount{after - after_part});
      write_row_if_changed(transaction, depreciation, row.id, std::move(kept));
    }
  }

  // The revaluations go with the asset in the same proportion: a write-down taken on the
  // whole asset is taken on each part, or the part would carry value the write-down took.
  if (tables->revaluations) {
    const FoundTable& revaluations = *tables->revaluations;
    const std::array<Value, 1> key{Value::Reference{*call.row}};
    for (std::uint64_t id : ids_by_index(transaction, revaluations, "asset", key)) {
      std::optional<Row> row = transaction.get_row(revaluations.number, id);
      if (!row) continue;
      const i128 amount = cell_decimal(cell(revaluations.table, *row, "amount"));
      const i128 part = share_of(amount, share->units);
      // A share that rounds to nothing makes no copy: 0.01 at 25 % is 0.00, so the row stays whole
      // with the original asset and the new one gets no empty revaluation.
      if (part == 0) continue;
      std::vector<Value> copy = row->values;
      set_cell(revaluations.table, copy, "asset", Value::Reference{new_asset});
      set_cell(revaluations.table, copy, "amount", Value::Amount{part});
      add_row(transaction, revaluations.number, std::move(copy));
      std::vector<Value> kept = std::move(row->values);
      set_cell(revaluations.table, kept, "amount", Value::Amount{amount - part});
      write_row_if_changed(transaction, revaluations, id, std::move(kept));
    }
  }

  // Planning waits until the posted rows and revaluations of both assets are divided. The first
  // failure is returned as it stands, and the new asset is then not planned.
  if (auto planned = plan_both_books(transaction, *tables, *call.row); !planned) return planned;
  return plan_both_books(transaction, *tables, new_asset);
}

}  // namespace tarnivel
