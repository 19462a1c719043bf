#include "logic/property/pawn_forfeiture.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/property/pawn_interest.h"
#include "logic/property/pawn_loans.h"
#include "logic/core/report_words.h"
#include "logic/common/rounding.h"
#include "logic/common/row_filters.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// The choice of the loan's identity document carried by name into the purchase's
// `seller_document` ("id_card" when the loan names none).
Value seller_document(const Table& loans, const Row& loan, const Table& purchases) {
  std::optional<std::string_view> kind = enum_choice_of(loans, loan.values, "id_document");
  return enum_value(purchases, "seller_document", kind.value_or("id_card"));
}

}  // namespace

std::expected<void, ApiError> forfeit_loan(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> found;
  for (std::string_view name : {"pawn_loan", "secondhand_purchase", "address", "relation"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  const FoundTable& loans = found[0];
  const FoundTable& purchases = found[1];
  const FoundTable& addresses = found[2];
  const FoundTable& relations = found[3];
  std::optional<Row> loan = transaction.get_row(loans.number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> borrower = reference_id(cell(loans.table, *loan, "customer"));
  if (!borrower) return std::unexpected(make_error(404, "missing"));
  const std::array<Value, 1> key{Value::Reference{*borrower}};
  const std::vector<std::uint64_t> address_ids = ids_by_index(transaction, addresses, "relation", key);
  std::optional<Row> address = first_existing_row(address_ids, addresses.number, transaction);
  if (!address) {
    return std::unexpected(
        set_error_column(make_invalid_error("the borrower has no address for the register"), "customer"));
  }

  Value seller_name;
  if (std::optional<Row> relation = transaction.get_row(relations.number, *borrower))
    seller_name = cell(relations.table, *relation, "name");
  const i128 principal = cell_decimal(cell(loans.table, *loan, "principal"));
  Value product;
  Value serial;
  if (auto objects = transaction.table_by_name("object")) {
    if (std::optional<std::uint64_t> object_id = reference_id(cell(loans.table, *loan, "object"))) {
      if (std::optional<Row> object = transaction.get_row(objects->number, *object_id)) {
        product = cell(objects->table, *object, "product");
        serial = cell(objects->table, *object, "serial");
      }
    }
  }
  const Table& purchase_table = purchases.table;
  const std::uint64_t purchase = add_row(
      transaction, purchases.number,
      make_row(purchase_table, {{"date", Value::Date{call.today}},
                                {"product", product},
                                {"description", cell(loans.table, *loan, "description")},
                                {"serial", serial},
                                {"seller", Value::Reference{*borrower}},
                                {"seller_name", seller_name},
                                {"seller_document", seller_document(loans.table, *loan, purchase_table)},
                                {"seller_document_number", cell(loans.table, *loan, "id_document_number")},
                                {"seller_address", cell(addresses.table, *address, "address")},
                                {"price", Value::Amount{principal}},
                                {"margin_scheme", Value::Boolean{true}},
                                {"state", enum_value(purchase_table, "state", "in_stock")}}));
  set_row_column(transaction, loans, loan->id, "secondhand", Value::Reference{purchase});

  auto accounts = find_pawnshop_accounts(transaction);
  if (!accounts) return std::unexpected(make_invalid_error_from(std::move(accounts.error())));
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  if (!stock) return std::unexpected(make_invalid_error("the margin stock account is not there"));
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) journal = accounts->cash_journal;
  std::optional<std::string> number = serial_number_text(cell(loans.table, *loan, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  std::vector<EntryLine> lines(2);
  lines[0].account = *stock;
  lines[0].amount = principal;
  lines[1].account = accounts->loans_account;
  lines[1].amount = -principal;
  if (!book_entry(transaction, *journal, call.today, number_text, Value::AnyReference{loans.number, loan->id},
                  Value::Reference{*borrower}, number_text, std::move(lines)))
    return std::unexpected(make_error(404, "missing"));
  return {};
}

std::expected<void, ApiError> sell_pledge(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto loans = transaction.table_by_name("pawn_loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> loan = transaction.get_row(loans->number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  const Table& table = loans->table;

  Value linked;
  if (auto purchases = transaction.table_by_name("secondhand_purchase")) {
    if (std::optional<std::uint64_t> purchase_id = reference_id(cell(table, *loan, "secondhand")))
      if (std::optional<Row> purchase = transaction.get_row(purchases->number, *purchase_id))
        linked = cell(purchases->table, *purchase, "sale_price");
  }
  auto given = read_argument(call.arguments, "price", ColumnType{ColumnType::Kind::Amount, {}});
  if (!given) return std::unexpected(std::move(given.error()));
  i128 price = 0;
  if (const auto* amount = given->get_if<Value::Amount>()) {
    price = amount->units;
  } else if (const auto* sold = linked.get_if<Value::Amount>()) {
    price = sold->units;
  } else {
    return std::unexpected(build_required_error("price"));
  }

  std::int32_t as_of = call.today;
  if (const auto* due = cell(table, *loan, "due").get_if<Value::Date>()) as_of = due->day;
  auto owed = pawn_interest_owed(table, *loan, as_of);
  if (!owed) return std::unexpected(std::move(owed.error()));
  const std::optional<i128> left = checked_sub(price, cell_decimal(cell(table, *loan, "principal")));
  auto surplus = or_too_large(left ? checked_sub(*left, std::max<i128>(*owed, 0)) : std::nullopt, "surplus");
  if (!surplus) return std::unexpected(std::move(surplus.error()));
  std::vector<Value> values = loan->values;
  set_cell(table, values, "sale_price", Value::Amount{price});
  set_cell(table, values, "surplus", Value::Amount{std::max<i128>(*surplus, 0)});
  write_row_if_changed(transaction, *loans, loan->id, std::move(values));
  return {};
}

}  // namespace tarnivel
