/*
 * Keeps vouchers and the sales lines that concern them consistent when a transaction commits. The
 * hook gathers the vouchers affected, recomputes each from its uses, and then goes over the
 * touched sales lines, writing into the same transaction. The first refusal ends it. In the
 * helpers an empty optional error means accepted and a filled one is the refusal, which the hook
 * passes on as its unexpected value. The program lookups near the end serve these steps and are
 * also declared in the header.
 */
#include "logic/pos/vouchers.h"

#include <array>
#include <set>
#include <string>

#include "crypto/codes.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/ledger/journal_entries.h"
#include "types/checked_decimal.h"
#include "logic/common/row_filters.h"
#include "logic/pos/till_orders.h"

namespace tarnivel {
namespace {

// The vouchers to derive: touched ones that exist, and those that a touched use names
// now or named before the transaction.
std::set<std::uint64_t> vouchers_to_derive(const WriteTransaction& transaction, const FoundTable& vouchers,
                                           const FoundTable& uses, const TouchedRows& touched) {
  // A set, so a voucher touched both directly and through three of its uses is derived once.
  std::set<std::uint64_t> ids;
  for (std::uint64_t id : touched_ids_of_table(touched, vouchers.number, transaction)) ids.insert(id);
  std::optional<ReadTransaction> committed;
  for (const TableRowId& pair : touched) {
    if (pair.table != uses.number) continue;
    // Opened at most once, and only when the transaction touched a use.
    if (!committed) committed.emplace(transaction.committed_view());
    // A new use exists only in the transaction and a deleted one only in the committed view. A use
    // moved from voucher 3 to voucher 5 yields both ids, since the balance of 3 has to change as
    // well.
    for (const std::optional<Row>& version :
         {transaction.get_row(uses.number, pair.id), committed->get_row(uses.number, pair.id)}) {
      if (!version) continue;
      if (auto voucher = referenced_row(cell(uses.table, *version, "voucher"))) ids.insert(*voucher);
    }
  }
  return ids;
}

std::string new_voucher_code(const WriteTransaction& transaction, const Table& vouchers, const Row& voucher) {
  std::string prefix;
  if (auto program = voucher_program_of(transaction, vouchers, voucher)) {
    prefix = cell_text(cell(program->table.table, program->row, "code_prefix"));
  }
  std::string code = random_code(4);
  return prefix.empty() ? code : prefix + "-" + code;
}

std::optional<EngineError> derive_voucher(WriteTransaction& transaction, const FoundTable& vouchers,
                                          const FoundTable& uses, std::uint64_t id) {
  auto voucher = transaction.get_row(vouchers.number, id);
  // A voucher reached through a use may itself be gone, for instance when both are deleted
  // together. Nothing is left to derive, and that is no refusal.
  if (!voucher) return std::nullopt;
  const Table& table = vouchers.table;
  // Code, balance and state are set on these cells and go back in one write at the end, so a
  // refusal on the way leaves the voucher row unwritten.
  std::vector<Value> values = voucher->values;
  // Only an empty code is filled, so a given code, or one made at an earlier commit, stays as it
  // is.
  if (cell(table, values, "code").is_null()) {
    set_cell(table, values, "code", Value::Code{new_voucher_code(transaction, table, *voucher)});
  }
  // The sum starts again from `initial` at each commit instead of applying a difference, so
  // changed and deleted uses need no handling of their own. An empty `sum` marks an overflow and
  // ends the loop.
  std::optional<i128> sum = cell_decimal(cell(table, values, "initial"));
  const std::array<Value, 1> key{Value::Reference{id}};
  for (std::uint64_t use_id : ids_by_index(transaction, uses, "voucher", key)) {
    if (!sum) break;
    if (auto use = transaction.get_row(uses.number, use_id)) {
      sum = checked_add(*sum, cell_decimal(cell(uses.table, *use, "amount")));
    }
  }
  // Has to come before `sum` is dereferenced below.
  if (!sum) return invalid_cell_text(vouchers, id, "balance", "too large");
  const i128 balance = *sum;
  if (balance < 0) return invalid_cell_text(vouchers, id, "balance", "a voucher does not go below nothing");
  set_cell(table, values, "balance", Value::Quantity{balance});
  // Only "active" and "used" change into each other: 50 with a use of -50 gives 0 and "used", and
  // a later +20 gives 20 and "active". An expired or blocked voucher keeps its state whatever its
  // balance.
  if (balance == 0 && is_choice(table, values, "state", "active")) {
    set_cell(table, values, "state", enum_value(table, "state", "used"));
  } else if (balance != 0 && is_choice(table, values, "state", "used")) {
    set_cell(table, values, "state", enum_value(table, "state", "active"));
  }
  write_row_if_changed(transaction, vouchers, id, std::move(values));
  return std::nullopt;
}

// Whether the sales line sells or redeems a multi-purpose voucher.
bool concerns_multi_purpose_voucher(const WriteTransaction& transaction, const Table& lines,
                                    const std::vector<Value>& line, const std::optional<FoundTable>& vouchers) {
  // The voucher named on the line is tried first. When there is none, or its program is not
  // multi-purpose, the product still decides.
  if (vouchers) {
    if (auto voucher_id = referenced_row(cell(lines, line, "voucher"))) {
      if (auto voucher = transaction.get_row(vouchers->number, *voucher_id)) {
        auto program = voucher_program_of(transaction, vouchers->table, *voucher);
        if (program && is_multi_purpose_program(program->table.table, program->row)) return true;
      }
    }
  }
  auto product = referenced_row(cell(lines, line, "product"));
  return product && is_multi_purpose_voucher_product(transaction, *product);
}

std::optional<EngineError> guard_sales_lines(WriteTransaction& transaction, const TouchedRows& touched) {
  auto lines = transaction.table_by_name("sales_line");
  auto documents = transaction.table_by_name("sales_document");
  if (!lines || !documents || !has_column(lines->table, "account") || !has_column(lines->table, "vat_code")) {
    return std::nullopt;
  }
  auto vouchers = transaction.table_by_name("voucher");
  for (const TableRowId& pair : touched) {
    if (pair.table != lines->number) continue;
    const std::uint64_t id = pair.id;
    auto line = transaction.get_row(lines->number, id);
    // A deleted line is still among the touched rows but has no current version, so it drops out
    // here.
    if (!line || !concerns_multi_purpose_voucher(transaction, lines->table, line->values, vouchers)) continue;
    // The VAT percentage is looked up for a day: the document's date, or today when the line has
    // no document or the document no date.
    std::optional<std::int32_t> day;
    if (auto document_id = referenced_row(cell(lines->table, *line, "document"))) {
      if (auto document = transaction.get_row(documents->number, *document_id)) {
        if (const auto* date = cell(documents->table, *document, "date").get_if<Value::Date>()) day = date->day;
      }
    }
    // A line without a VAT code passes, and so does a code with no percentage on that day or one
    // of 0.
    if (auto vat_code = referenced_row(cell(lines->table, *line, "vat_code"))) {
      auto percentage = vat_percentage_on(transaction, *vat_code, day ? *day : today_of(transaction));
      if (percentage && *percentage != 0) {
        return invalid_cell_text(*lines, id, "vat_code", "a voucher for multiple use is sold without VAT");
      }
    }
    // An account already on the line is kept. When the settings name no liability account the line
    // stays without one, and the commit is not refused for it.
    if (cell(lines->table, *line, "account").is_null()) {
      if (auto liability = voucher_line_account(transaction, lines->table, line->values)) {
        set_row_column(transaction, *lines, id, "account", Value::Reference{*liability});
      }
    }
  }
  return std::nullopt;
}

}  // namespace

// Returns the table along with the row, because reading a cell of the row takes both.
std::optional<VoucherProgram> voucher_program_of(const RowSource& source, const Table& vouchers, const Row& voucher) {
  auto programs = source.table_by_name("voucher_program");
  if (!programs) return std::nullopt;
  auto program_id = referenced_row(cell(vouchers, voucher, "program"));
  if (!program_id) return std::nullopt;
  auto row = source.get_row(programs->number, *program_id);
  if (!row) return std::nullopt;
  return VoucherProgram{std::move(*programs), std::move(*row)};
}

// Both conditions count: a program in points with vat_moment "redemption" is not multi-purpose, so
// its lines get neither the VAT check nor the liability account.
bool is_multi_purpose_program(const Table& programs, const Row& program) {
  return is_choice(programs, program.values, "vat_moment", "redemption") &&
         is_choice(programs, program.values, "unit", "money");
}

std::optional<std::uint64_t> voucher_line_account(const WriteTransaction& transaction, const Table& lines,
                                                  const std::vector<Value>& line) {
  if (!concerns_multi_purpose_voucher(transaction, lines, line, transaction.table_by_name("voucher")))
    return std::nullopt;
  return settings_reference(transaction, "voucher_liability_account");
}

bool is_multi_purpose_voucher_product(const WriteTransaction& transaction, std::uint64_t product) {
  auto programs = transaction.table_by_name("voucher_program");
  if (!programs) return false;
  // One multi-purpose program is enough, even when other programs naming the same product are not.
  for (const Row& row : rows_referencing(transaction, *programs, "product", product))
    if (is_multi_purpose_program(programs->table, row)) return true;
  return false;
}

std::expected<void, EngineError> vouchers_derive_on_commit(WriteTransaction& transaction) {
  auto vouchers = transaction.table_by_name("voucher");
  auto uses = transaction.table_by_name("voucher_use");
  if (!vouchers || !uses) return {};
  // Taken once, before the derivation writes anything, and used by both steps below.
  const TouchedRows touched = transaction.touched_rows();
  for (std::uint64_t id : vouchers_to_derive(transaction, *vouchers, *uses, touched)) {
    if (auto refused = derive_voucher(transaction, *vouchers, *uses, id)) return std::unexpected(std::move(*refused));
  }
  if (auto refused = guard_sales_lines(transaction, touched)) return std::unexpected(std::move(*refused));
  return {};
}

}  // namespace tarnivel
