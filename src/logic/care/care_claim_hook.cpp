#include "logic/care/care_claim_hook.h"

#include <optional>
#include <set>
#include <string_view>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/row_filters.h"
#include "logic/common/row_folds.h"
#include "logic/common/row_positions.h"
#include "logic/common/rounding.h"

namespace tarnivel {
namespace {

// The payer's tariff for the code on the day: the first contracted tariff, by id, of
// that payer whose validity holds the day; else the code's own Price.
Value look_up_tariff(const WriteTransaction& transaction, const FoundTable& claims,
                     const std::optional<std::uint64_t>& claim, std::uint64_t treatment_code, std::int32_t day) {
  std::optional<std::uint64_t> payer;
  if (claim) {
    if (auto row = transaction.get_row(claims.number, *claim)) payer = reference_id(cell(claims.table, *row, "payer"));
  }
  if (auto tariffs = table_having_columns(transaction.catalogue().tables, "contracted_tariff",
                                          {"payer", "treatment_code", "tariff", "valid"})) {
    for (std::uint64_t id : ids_referring_to(transaction, *tariffs, "treatment_code", treatment_code)) {
      auto tariff = transaction.get_row(tariffs->number, id);
      if (!tariff) continue;
      if (reference_id(cell(tariffs->table, *tariff, "payer")) != payer) continue;
      const auto* valid = cell(tariffs->table, *tariff, "valid").get_if<Value::Validity>();
      if (valid == nullptr || !validity_holds(*valid, day)) continue;
      return Value::Price{cell_decimal(cell(tariffs->table, *tariff, "tariff"))};
    }
  }
  auto codes = transaction.table_by_name("treatment_code");
  if (!codes) return Value();
  auto code = transaction.get_row(codes->number, treatment_code);
  if (!code) return Value();
  const Value& own = cell(codes->table, *code, "tariff");
  return own.is<Value::Price>() ? own : Value();
}

// submit_claim posts a claim from to_submit; the claim keeps that entry until reject_claim
// (or process_returns) reverses it, after which resubmit_claim clears it. A client's write
// that moves a claim into to_submit while the entry it held stands unreversed would let
// submit_claim post it a second time, so it is refused. The same holds for resubmit_claim
// on a claim written into rejected without the reversal. Imported, shipped and system
// writes carry claims over as they stand.
std::optional<EngineError> refuse_unreversed_resubmission(WriteTransaction& transaction) {
  if (transaction.context().origin != Origin::Client) return std::nullopt;
  auto claims = table_having_columns(transaction.catalogue().tables, "claim", {"state", "entry"});
  if (!claims) return std::nullopt;
  std::optional<ReadTransaction> committed;
  for (const TableRowId& touched : transaction.touched_rows()) {
    if (touched.table != claims->number) continue;
    std::optional<Row> now = transaction.get_row(touched.table, touched.id);
    if (!now || enum_choice_of(claims->table, now->values, "state") != "to_submit") continue;
    if (!committed) committed.emplace(transaction.committed_view());
    std::optional<Row> before = committed->get_row(touched.table, touched.id);
    if (!before) continue;
    const std::optional<std::string_view> was = enum_choice_of(claims->table, before->values, "state");
    if (was == "to_submit") continue;
    const std::optional<std::uint64_t> entry = reference_id(cell(claims->table, *before, "entry"));
    if (!entry || entry_is_reversed(transaction, *entry)) continue;
    return invalid_cell(*claims, touched.id, "state",
                        "a posted claim returns to to_submit only once reject_claim has reversed its entry");
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, EngineError> claims_derive_on_commit(WriteTransaction& transaction) {
  if (auto refused = refuse_unreversed_resubmission(transaction)) return std::unexpected(std::move(*refused));
  if (auto numbered = assign_yearly_numbers(transaction, "claim", "DC", "date"); !numbered) return numbered;
  fill_row_positions(transaction, "claim_line", "claim");

  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto claims = table_having_columns(tables, "claim", {"payer", "amount"});
  auto lines = table_having_columns(tables, "claim_line", {"claim", "treatment_code", "quantity", "tariff", "amount", "date"});
  if (!claims || !lines) return {};
  const Table& line_table = lines->table;

  const TouchedRows touched = transaction.touched_rows();
  std::set<std::uint64_t> retotal;
  for (const TableRowId& row : touched) {
    if (row.table != lines->number) continue;
    for (const std::optional<Row>& version :
         {transaction.get_row(lines->number, row.id), transaction.read_row_at_snapshot(lines->number, row.id)}) {
      if (!version) continue;
      if (auto claim = reference_id(cell(line_table, *version, "claim"))) retotal.insert(*claim);
    }
  }

  for (std::uint64_t id : touched_ids_of_table(touched, lines->number, transaction)) {
    auto line = transaction.get_row(lines->number, id);
    if (!line) continue;
    std::vector<Value> values = line->values;
    if (cell(line_table, values, "tariff").is_null()) {
      const auto code = reference_id(cell(line_table, values, "treatment_code"));
      const auto* date = cell(line_table, values, "date").get_if<Value::Date>();
      if (code && date != nullptr)
        set_cell(line_table, values, "tariff",
                 look_up_tariff(transaction, *claims, reference_id(cell(line_table, values, "claim")), *code, date->day));
    }
    // Quantity times tariff, as a till line without a discount; refused when it leaves the range.
    const std::optional<i128> amount = line_amount(cell_decimal(cell(line_table, values, "quantity")),
                                                   cell_decimal(cell(line_table, values, "tariff")), Value{});
    if (!amount) return std::unexpected(invalid_cell(*lines, id, "amount", "too large"));
    set_cell(line_table, values, "amount", Value::Amount{*amount});
    write_row_if_changed(transaction, *lines, id, std::move(values));
  }

  for (std::uint64_t claim : retotal) {
    if (!transaction.get_row(claims->number, claim)) continue;
    const std::vector<std::uint64_t> ids = ids_referring_to(transaction, *lines, "claim", claim);
    const std::optional<i128> total = sum_amount_by_ids(transaction, *lines, ids, 0);
    if (!total) return std::unexpected(invalid_cell(*claims, claim, "amount", "too large"));
    set_row_column(transaction, *claims, claim, "amount", Value::Amount{*total});
  }
  return {};
}

}  // namespace tarnivel
