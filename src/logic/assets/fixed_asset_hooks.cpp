/*
 * Derives and guards fixed-asset data at commit. The deriving hook first gathers the ids of the
 * assets and depreciation rows involved and only then writes: it completes the assets, books the
 * posted rows, and last handles disposal and totals per asset. That order matters, because the
 * journal entries carry the asset number that the first phase may just have given out. The phases
 * share one Pass and re-read each row from the transaction, so each sees what the one before
 * wrote. The guarding hook writes nothing; it compares touched rows with their committed versions.
 * In both hooks the first refusal ends the run.
 */
#include "logic/assets/fixed_asset_hooks.h"

#include <set>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/assets/depreciation_schedule.h"
#include "logic/assets/fixed_asset_tables.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::string_view kNoJournal = "no general journal to post in";
constexpr std::string_view kNoAccounts = "its group names no accounts";
constexpr std::string_view kAboveResidual = "more than the book value above the residual";

// What the phases of the first hook share: the committed state and today, each read
// once and only when a row needs it.
struct Pass {
  // Both references point at objects owned by the running hook, so a Pass must not outlive that
  // call.
  WriteTransaction& transaction;
  const AssetTables& tables;
  std::optional<ReadTransaction> committed_view;
  std::optional<std::int32_t> today_date;

  // The reference points into the optional, which is filled once and never replaced, so it stays
  // valid for as long as the Pass does.
  const ReadTransaction& committed() {
    if (!committed_view) committed_view.emplace(transaction.committed_view());
    return *committed_view;
  }
  // Kept after the first read, so every row dated by default in one commit gets the same day.
  std::int32_t today() {
    if (!today_date) today_date = today_of(transaction);
    return *today_date;
  }
};

// Without a cost centre argument the line carries a null one, as the disposal lines do. The amount
// is signed, and the callers build their lines so that they add up to zero.
EntryLine centred_line(std::uint64_t account, i128 amount, Value cost_centre = Value()) {
  EntryLine line;
  line.account = account;
  line.amount = amount;
  line.cost_centre = std::move(cost_centre);
  return line;
}

// An added row has no committed version and a removed row no current one, so a missing row is
// normal and adds nothing. Neither does an empty asset reference. The set drops duplicates when
// many rows lead to one asset.
void add_asset_of(const Table& table, const std::optional<Row>& row, std::set<std::uint64_t>& assets) {
  if (!row) return;
  if (auto asset = reference_id(cell(table, *row, "asset"))) assets.insert(*asset);
}

// Number, group defaults and the fiscal rate's limit.
std::expected<void, EngineError> complete_asset(Pass& pass, std::uint64_t id) {
  // An asset that is gone from the transaction is skipped as a success: it may have been removed,
  // or a depreciation row may still lead to it.
  WriteTransaction& transaction = pass.transaction;
  const FoundTable& assets = pass.tables.assets;
  std::optional<Row> row = transaction.get_row(assets.number, id);
  if (!row) return {};
  const Table& table = assets.table;
  // The changes are gathered in a copy and written once at the end, so a refused rate leaves the
  // row unwritten.
  std::vector<Value> values = row->values;

  // A number already present is kept, even if the purchase date changes later. A purchase on 5
  // March 2024 gives the series VA2024.
  if (cell(table, values, "number").is_null()) {
    const auto* purchased = cell(table, values, "purchased").get_if<Value::Date>();
    const std::string series = "VA" + std::to_string(purchased ? civil_from_day(purchased->day).year : 0);
    set_cell(table, values, "number", next_serial_number(transaction, assets, "number", series));
  }
  const std::optional<std::uint64_t> group_id = reference_id(cell(table, values, "group"));
  if (group_id) {
    // Only empty cells take the group's value, so figures entered on the asset win. If the group's
    // own cell is empty, the asset's stays empty too.
    if (std::optional<Row> group = transaction.get_row(pass.tables.groups.number, *group_id)) {
      const Table& groups = pass.tables.groups.table;
      if (cell(table, values, "rate").is_null()) set_cell(table, values, "rate", clone_value(cell(groups, *group, "rate")));
      if (cell(table, values, "life").is_null()) set_cell(table, values, "life", clone_value(cell(groups, *group, "life")));
    }
  }
  if (const auto* fiscal_rate = cell(table, values, "fiscal_rate").get_if<Value::Percentage>()) {
    // The test for a group comes first, so an asset without one is never taken for goodwill,
    // whatever the lookup returns.
    const bool goodwill = group_id && shipped_row_id(transaction, "asset_group", "fixed_assets.goodwill") == group_id;
    // Percentages are held in units of 10'000 per percent: 200'000 is 20 % and 100'000 is 10 %.
    // The message below divides by the same 10'000. A rate exactly at the limit passes.
    const i128 limit = goodwill ? 100'000 : 200'000;
    if (is_choice(table, values, "fiscal_method", "straight_line") && fiscal_rate->units > limit)
      return std::unexpected(invalid_cell(assets, id, "fiscal_rate",
                                          "at most " + std::to_string(static_cast<int>(limit / 10'000)) +
                                              " % a year (Wet IB 2001 art. 3.30 lid 2)"));
  }
  write_row_if_changed(transaction, assets, id, std::move(values));
  return {};
}

// The entry of a commercial row posted in this transaction.
std::expected<void, EngineError> book_posted_row(Pass& pass, std::uint64_t id) {
  // Called for every touched depreciation row, removed ones included, so the checks that follow
  // pick out the few that need an entry. A row left out here counts as done, not as an error.
  WriteTransaction& transaction = pass.transaction;
  const FoundTable& depreciation = pass.tables.depreciation;
  const Table& rows = depreciation.table;
  std::optional<Row> row = transaction.get_row(depreciation.number, id);
  if (!row) return {};
  // The empty entry cell is what prevents double booking: a row that already has its entry, such
  // as the copy made by a split, is passed over. Fiscal rows never reach the journal.
  if (!is_choice(rows, row->values, "state", "posted") || !is_choice(rows, row->values, "book", "commercial") ||
      !cell(rows, *row, "entry").is_null())
    return {};
  auto asset_id = reference_id(cell(rows, *row, "asset"));
  if (!asset_id) return {};
  std::optional<Row> asset = transaction.get_row(pass.tables.assets.number, *asset_id);
  if (!asset) return {};
  auto accounts = read_asset_group_accounts(transaction, pass.tables, asset->values);
  if (!accounts) return std::unexpected(invalid_cell_text(depreciation, id, "asset", kNoAccounts));
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(invalid_cell_text(depreciation, id, "entry", kNoJournal));
  // A planned row may have been edited by hand; posted, it may take the book down to the
  // residual value and no further.
  const Table& assets = pass.tables.assets.table;
  // The row is already posted in this transaction, so the book value worked out here is the one
  // after it. With cost 1,000.00, residual 100.00, no revaluations and 850.00 posted before, a row
  // of 50.00 leaves 100.00 and passes, while 60.00 leaves 90.00 and is refused. When several rows
  // are posted in one commit, all of them count from the first check on.
  const std::optional<CommercialBook> book =
      commercial_book(transaction, pass.tables, *asset_id, cell_decimal(cell(assets, *asset, "cost")),
                      depreciation_rows_of_book(transaction, pass.tables, *asset_id, "commercial"));
  // No book means that a sum left the range of amounts. The refusal goes to the asset's cost, not
  // to the depreciation row.
  if (!book) return std::unexpected(invalid_cell(pass.tables.assets, *asset_id, "cost", "too large"));
  if (book->book_value < cell_decimal(cell(assets, *asset, "residual")))
    return std::unexpected(invalid_cell_text(depreciation, id, "amount", kAboveResidual));

  const auto* date = cell(rows, *row, "date").get_if<Value::Date>();
  const i128 amount = cell_decimal(cell(rows, *row, "amount"));
  // The cost centre comes from the asset as it stands now, and each of the two lines gets its own
  // clone.
  const Value& cost_centre = cell(assets, *asset, "cost_centre");
  std::vector<EntryLine> lines;
  lines.push_back(centred_line(accounts->depreciation_cost, amount, clone_value(cost_centre)));
  lines.push_back(centred_line(accounts->depreciation, -amount, clone_value(cost_centre)));
  // The entry refers back to the depreciation row through its table number and id.
  auto entry = book_entry(transaction, *journal, date ? date->day : pass.today(), clone_value(cell(assets, *asset, "name")),
                          Value::AnyReference{depreciation.number, id}, Value(),
                          asset_number_text(cell(assets, *asset, "number")), std::move(lines));
  // Storing the entry on the row keeps a later commit from booking it again.
  if (entry) set_row_column(transaction, depreciation, id, "entry", Value::Reference{*entry});
  return {};
}

// The disposal of an asset that this transaction took out of use.
std::expected<void, EngineError> book_disposal(Pass& pass, std::uint64_t id) {
  WriteTransaction& transaction = pass.transaction;
  const AssetTables& tables = pass.tables;
  const FoundTable& assets = tables.assets;
  // Planned rows of both books go first, since an asset out of use has nothing left to depreciate.
  // Posted rows stay, because the disposal takes off what they built up. Each loop walks a list
  // fetched beforehand, so removing rows does not disturb it.
  for (std::string_view book : {"commercial", "fiscal"})
    for (const Row& row : depreciation_rows_of_book(transaction, tables, id, book))
      if (is_choice(tables.depreciation.table, row.values, "state", "planned"))
        remove_row(transaction, tables.depreciation.number, row.id, row.tx);

  std::optional<Row> asset = transaction.get_row(assets.number, id);
  if (!asset) return {};
  // A date already filled in is kept and also dates the entry; otherwise both the asset and the
  // entry get today.
  const auto* disposed_on = cell(assets.table, *asset, "disposed_on").get_if<Value::Date>();
  const std::int32_t date = disposed_on ? disposed_on->day : pass.today();
  set_row_column(transaction, assets, id, "disposed_on", Value::Date{date});

  auto accounts = read_asset_group_accounts(transaction, tables, asset->values);
  if (!accounts) return std::unexpected(invalid_cell_text(assets, id, "group", kNoAccounts));
  // The disposal account is optional in a group. Depreciation can be posted without it, so its
  // absence first shows here.
  if (!accounts->disposal)
    return std::unexpected(invalid_cell_text(assets, id, "group", "its group names no disposal account"));
  const i128 cost = cell_decimal(cell(assets.table, *asset, "cost"));
  const std::optional<CommercialBook> book =
      commercial_book(transaction, tables, id, cost, depreciation_rows_of_book(transaction, tables, id, "commercial"));
  // Adding the two totals cancels depreciation and write-downs and leaves cost plus appreciations,
  // the full amount on the asset account. Cost 1,000.00, an appreciation of 200.00 and 500.00
  // depreciated give a book value of 700.00 and a gross of 1,200.00. The lines are then 500.00,
  // 700.00 and -1,200.00, which add up to zero.
  const std::optional<i128> gross = book ? checked_add(book->depreciated, book->book_value) : std::nullopt;
  // The negation is range-checked as well, so one test below covers a missing book, a sum too
  // large and a negation too large.
  const std::optional<i128> taken_off = gross ? checked_sub(0, *gross) : std::nullopt;
  if (!taken_off) return std::unexpected(invalid_cell(assets, id, "cost", "too large"));
  auto journal = journal_of_type(transaction, "general");
  if (!journal) return std::unexpected(invalid_cell_text(assets, id, "state", kNoJournal));

  std::vector<EntryLine> lines;
  lines.push_back(centred_line(accounts->depreciation, book->depreciated));
  lines.push_back(centred_line(*accounts->disposal, book->book_value));
  lines.push_back(centred_line(accounts->asset, *taken_off));
  book_entry(transaction, *journal, date, clone_value(cell(assets.table, *asset, "name")),
             Value::AnyReference{assets.number, id}, Value(), asset_number_text(cell(assets.table, *asset, "number")),
             std::move(lines));
  return {};
}

// The asset's totals, from its cost, its revaluations and its posted depreciation; "too
// large" on `cost` when one leaves the range.
std::expected<void, EngineError> keep_totals(Pass& pass, std::uint64_t id) {
  // Totals are recomputed in full from the rows on every run rather than adjusted by a difference,
  // so edits, removals and moved rows need no handling of their own.
  WriteTransaction& transaction = pass.transaction;
  const AssetTables& tables = pass.tables;
  std::optional<Row> asset = transaction.get_row(tables.assets.number, id);
  if (!asset) return {};
  const Table& table = tables.assets.table;
  const Table& depreciation = tables.depreciation.table;
  std::vector<Value> values = asset->values;

  const i128 cost = cell_decimal(cell(table, values, "cost"));
  // Fetched once and used twice: for the book value here and for the search for planned rows
  // below.
  const std::vector<Row> commercial = depreciation_rows_of_book(transaction, tables, id, "commercial");
  const std::optional<CommercialBook> book = commercial_book(transaction, tables, id, cost, commercial);
  if (!book) return std::unexpected(invalid_cell(tables.assets, id, "cost", "too large"));
  set_cell(table, values, "depreciated", Value::Amount{book->depreciated});
  set_cell(table, values, "book_value", Value::Amount{book->book_value});

  auto fiscal_method = enum_choice_of(table, values, "fiscal_method");
  // The fiscal columns mirror the commercial ones here, revaluations included.
  if (!fiscal_method || *fiscal_method == "same") {
    set_cell(table, values, "fiscal_depreciated", Value::Amount{book->depreciated});
    set_cell(table, values, "fiscal_book_value", Value::Amount{book->book_value});
  } else {
    // Revaluations do not enter a separate fiscal book. With cost 1,000.00, 300.00 posted
    // commercially and 200.00 fiscally, the fiscal book value is 800.00 beside a commercial
    // 700.00.
    const std::optional<i128> fiscal =
        posted_depreciation(depreciation, depreciation_rows_of_book(transaction, tables, id, "fiscal"), "fiscal");
    const std::optional<i128> fiscal_value = fiscal ? checked_sub(cost, *fiscal) : std::nullopt;
    if (!fiscal_value) return std::unexpected(invalid_cell(tables.assets, id, "cost", "too large"));
    set_cell(table, values, "fiscal_depreciated", Value::Amount{*fiscal});
    set_cell(table, values, "fiscal_book_value", Value::Amount{*fiscal_value});
  }

  bool planned = false;
  for (const Row& row : commercial) planned = planned || is_choice(depreciation, row.values, "state", "planned");
  // The asset must have commercial rows, or a new one whose cost is no higher than its residual
  // value would count as fully depreciated before any planning. One planned row keeps it active.
  // The comparison is "at most" because a write-down can take the book value below the residual.
  // This function never turns the state back to active.
  if (is_choice(table, values, "state", "active") && !commercial.empty() && !planned &&
      book->book_value <= cell_decimal(cell(table, values, "residual")))
    set_cell(table, values, "state", enum_value(table, "state", "fully_depreciated"));
  write_row_if_changed(transaction, tables.assets, id, std::move(values));
  return {};
}

bool is_out_of_use(const Table& assets, const std::vector<Value>& values) {
  return is_choice(assets, values, "state", "disposed") || is_choice(assets, values, "state", "sold");
}

// A draft is in neither group, so a draft that goes straight to disposed or sold gets no disposal
// entry.
bool was_in_use(const Table& assets, const std::vector<Value>& values) {
  return is_choice(assets, values, "state", "active") || is_choice(assets, values, "state", "fully_depreciated");
}

// Whether the change of a frozen depreciation or revaluation row is its share in a split:
// only its amount (and a depreciation row's book value after) differ, and the
// transaction adds, for an asset it adds too, a row of the same table that equals it but
// for its asset and those amounts and that takes the rest.
bool is_split_share(const WriteTransaction& transaction, const ReadTransaction& committed, const AssetTables& tables,
                    const TouchedRows& touched, const FoundTable& found, const Row& before,
                    const Row& now) {
  const Table& rows = found.table;
  // The book value after exists only for depreciation rows; for a revaluation row the name simply
  // matches no column that matters.
  auto moved = [](std::string_view name) { return name == "amount" || name == "book_value_after"; };
  for (std::size_t i = 0; i < rows.columns.size() && i < before.values.size(); ++i)
    if (!moved(rows.columns[i].name) && before.values[i] != now.values[i]) return false;
  // A part beyond the range was never split off a stored amount.
  const std::optional<i128> part =
      checked_sub(cell_decimal(cell(rows, before, "amount")), cell_decimal(cell(rows, now, "amount")));
  if (!part) return false;
  const i128 taken = *part;
  for (const TableRowId& pair : touched) {
    // A row without a committed version was added by this transaction. Only such a row can take
    // the rest.
    if (pair.table != found.number || committed.get_row(pair.table, pair.id)) continue;
    std::optional<Row> copy = transaction.get_row(pair.table, pair.id);
    if (!copy || cell_decimal(cell(rows, *copy, "amount")) != taken) continue;
    auto asset = reference_id(cell(rows, *copy, "asset"));
    // The receiving asset must be new as well. Otherwise a posted amount could be shifted to an
    // asset that already existed.
    if (!asset || committed.get_row(tables.assets.number, *asset)) continue;
    bool same = true;
    // The copy is compared with the current row, not the old one; the check at the top has already
    // shown these two to agree outside the moved columns.
    for (std::size_t i = 0; i < rows.columns.size() && i < now.values.size() && i < copy->values.size(); ++i) {
      const std::string& name = rows.columns[i].name;
      same = same && (name == "asset" || moved(name) || copy->values[i] == now.values[i]);
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

std::expected<void, EngineError> fixed_assets_derive_on_commit(WriteTransaction& transaction) {
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables) return {};
  Pass pass{transaction, *tables, std::nullopt, std::nullopt};

  // The set handles each asset once however many of its rows were touched, and gives the ascending
  // order.
  std::set<std::uint64_t> assets;
  std::vector<std::uint64_t> posting;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table == tables->assets.number) {
      assets.insert(touched.id);
      continue;
    }
    const bool depreciation = touched.table == tables->depreciation.number;
    // Revaluations are an optional table, so its presence is tested before its number is read.
    if (!depreciation && !(tables->revaluations && touched.table == tables->revaluations->number)) continue;
    const Table& table = depreciation ? tables->depreciation.table : tables->revaluations->table;
    // Both versions count. A row moved from one asset to another changes the totals of both, and a
    // removed row can only be traced through its committed version.
    add_asset_of(table, transaction.get_row(touched.table, touched.id), assets);
    add_asset_of(table, pass.committed().get_row(touched.table, touched.id), assets);
    if (depreciation) posting.push_back(touched.id);
  }

  for (std::uint64_t id : assets)
    if (auto done = complete_asset(pass, id); !done) return done;
  for (std::uint64_t id : posting)
    if (auto done = book_posted_row(pass, id); !done) return done;
  const Table& asset_table = tables->assets.table;
  for (std::uint64_t id : assets) {
    // Read again because completing the asset may have changed it. An asset removed in this
    // transaction has no totals to keep.
    std::optional<Row> asset = transaction.get_row(tables->assets.number, id);
    if (!asset) continue;
    if (is_out_of_use(asset_table, asset->values)) {
      std::optional<Row> before = pass.committed().get_row(tables->assets.number, id);
      // Comparing with the committed state makes the disposal happen once: in the next commit the
      // asset was already out of use. An asset added as disposed or sold has no committed state
      // and is not booked either.
      if (before && was_in_use(asset_table, before->values))
        if (auto done = book_disposal(pass, id); !done) return done;
    }
    // Runs after the disposal and reads the row anew, so writing the totals does not undo the
    // disposal date just set.
    if (auto kept = keep_totals(pass, id); !kept) return kept;
  }
  return {};
}

std::expected<void, EngineError> fixed_assets_guard_on_commit(WriteTransaction& transaction) {
  std::optional<AssetTables> tables = load_asset_tables(transaction.catalogue().tables);
  if (!tables) return {};
  const std::uint32_t depreciation = tables->depreciation.number;
  const bool has_revaluations = tables->revaluations.has_value();
  // The zero is only a filler; every comparison with it is preceded by the test that the table
  // exists.
  const std::uint32_t revaluations = has_revaluations ? tables->revaluations->number : 0;

  const TouchedRows touched = transaction.touched_rows();
  // Opened at the first depreciation or revaluation row, so other commits do not pay for a
  // committed view.
  std::optional<ReadTransaction> committed;
  for (const TableRowId& pair : touched) {
    const bool is_depreciation = pair.table == depreciation;
    if (!is_depreciation && !(has_revaluations && pair.table == revaluations)) continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(pair.table, pair.id);
    // A row added in this transaction is free, even when it arrives posted or with an entry.
    if (!before) continue;
    // Only the committed state decides. A row that goes from planned to posted in this transaction
    // is therefore not yet frozen and can still receive its entry.
    const bool frozen = is_depreciation
                            ? is_choice(tables->depreciation.table, before->values, "state", "posted")
                            : !cell(tables->revaluations->table, *before, "entry").is_null();
    if (!frozen) continue;
    std::optional<Row> now = transaction.get_row(pair.table, pair.id);
    // Touched but unchanged rows pass. A removed row has no current version, fails both this test
    // and the split test, and is refused.
    if (now && now->values == before->values) continue;
    const FoundTable& found = is_depreciation ? tables->depreciation : *tables->revaluations;
    if (now && is_split_share(transaction, *committed, *tables, touched, found, *before, *now)) continue;
    return std::unexpected(EngineError::Frozen{pair.table, pair.id, "posted"});
  }
  return {};
}

}  // namespace tarnivel
