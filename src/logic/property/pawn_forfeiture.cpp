/*
 * Closes a pawn loan that was not redeemed, in two steps tied together by the loan row.
 * forfeit_loan turns the pledge into a purchase row, stores its id in the loan's `secondhand` and
 * moves the principal from pawn loans to margin stock. sell_pledge later finds the sale price
 * through that id when it gets no `price`, splits it into principal, interest and surplus, and
 * hands the last two to book_sale_of_pledge. That helper asks sale_booked what the loan's earlier
 * entries moved and books only the difference, so the loan must stay the source of each entry made
 * here.
 */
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

// What the loan's own entries hold on the second-hand sales account and on the account
// of surpluses owed (debit positive), over every entry whose source is the loan,
// reversals included: what earlier sales of the pledge moved out of revenue.
struct SaleBooked {
  // After one sale that left 4.00 interest and 46.00 surplus, this holds +50.00 and `on_surplus`
  // holds -46.00.
  i128 on_sales = 0;
  i128 on_surplus = 0;
};
// None means that a sum left the range, which the caller refuses; zeros mean that no sale has been
// booked yet.
std::optional<SaleBooked> sale_booked(const WriteTransaction& transaction, const FoundTable& loans, std::uint64_t id,
                                      std::uint64_t sales, std::uint64_t surplus) {
  SaleBooked booked;
  auto entries = transaction.table_by_name("entry");
  auto lines = transaction.table_by_name("ledger_line");
  if (!entries || !lines) return booked;
  // The source pairs the table's number with the row's id, so entries made for another table's row
  // with the same id are not counted. The loan's payout, interest and forfeit entries share this
  // source and are read too, but their lines name other accounts and add nothing.
  const Value source[] = {Value::AnyReference{loans.number, id}};
  for (std::uint64_t entry : ids_by_index(transaction, *entries, "source", source)) {
    const Value key[] = {Value::Reference{entry}};
    for (std::uint64_t line_id : ids_by_index(transaction, *lines, "entry", key)) {
      std::optional<Row> line = transaction.get_row(lines->number, line_id);
      if (!line) continue;
      const Value account = cell(lines->table, *line, "account");
      i128* sum = account == Value(Value::Reference{sales})     ? &booked.on_sales
                  : account == Value(Value::Reference{surplus}) ? &booked.on_surplus
                                                                 : nullptr;
      if (sum == nullptr) continue;
      std::optional<i128> next = checked_add(*sum, cell_decimal(cell(lines->table, *line, "amount")));
      if (!next) return std::nullopt;
      *sum = *next;
    }
  }
  return booked;
}

// The sale's proceeds went to the second-hand sales account with the article's sale.
// Of them, the interest the sale paid is the shop's interest income and the surplus a
// debt to the borrower: both move out of revenue, dated the sale, the surplus's line
// naming the borrower so that paying it out is a cash or bank line against that debt. A
// second sale of the same pledge books only what changed against what the loan's
// earlier entries moved.
std::expected<void, ApiError> book_sale_of_pledge(ActionCall& call, const FoundTable& loans, const Row& loan,
                                                  i128 interest, i128 surplus) {
  // `interest` and `surplus` are the full amounts the sale should leave booked, not changes. The
  // changes are worked out below, so calling this again with the same amounts books nothing.
  WriteTransaction& transaction = call.transaction;
  auto accounts = find_pawnshop_accounts(transaction);
  if (!accounts) return std::unexpected(make_invalid_error_from(std::move(accounts.error())));
  std::optional<std::uint64_t> sales = shipped_row_id(transaction, "ledger_account", "secondhand.sales");
  if (!sales) return std::unexpected(make_invalid_error("the second-hand sales account is not there"));
  std::optional<std::uint64_t> owed = shipped_row_id(transaction, "ledger_account", "pawnshop.surplus_owed");
  if (!owed) return std::unexpected(make_invalid_error("the account of surpluses owed is not there"));
  std::optional<SaleBooked> booked = sale_booked(transaction, loans, loan.id, *sales, *owed);
  // The surplus booked so far is the credit on the debt; the interest, what revenue gave
  // beyond it.
  const std::optional<i128> surplus_booked = booked ? checked_sub(0, booked->on_surplus) : std::nullopt;
  // Taken from the sales account because the interest account cannot tell: post_pawn_interest
  // credits it too, under the same source, when the borrower pays. With +50.00 on sales and 46.00
  // of surplus booked, the sale's interest was 4.00.
  const std::optional<i128> interest_booked =
      surplus_booked ? checked_sub(booked->on_sales, *surplus_booked) : std::nullopt;
  // A sum that overflowed in sale_booked arrives here as none and is refused on `surplus`, like a
  // difference that does not fit. A change may be negative: a surplus of 16.00 after 46.00 was
  // booked gives -30.00.
  auto surplus_change = or_too_large(surplus_booked ? checked_sub(surplus, *surplus_booked) : std::nullopt, "surplus");
  if (!surplus_change) return std::unexpected(std::move(surplus_change.error()));
  auto interest_change =
      or_too_large(interest_booked ? checked_sub(interest, *interest_booked) : std::nullopt, "surplus");
  if (!interest_change) return std::unexpected(std::move(interest_change.error()));
  auto moved = or_too_large(checked_add(*surplus_change, *interest_change), "surplus");
  if (!moved) return std::unexpected(std::move(moved.error()));
  // Both changes are tested, not `moved`: they can cancel out, say interest +4.00 and surplus
  // -4.00, and then the interest and debt lines still have to be booked.
  if (*surplus_change == 0 && *interest_change == 0) return {};

  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) journal = accounts->cash_journal;
  const Table& table = loans.table;
  std::optional<std::string> number = serial_number_text(cell(table, loan, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // The sales line is the sum of the two changes and the other lines take them off again, so the
  // entry balances at zero. A first sale with interest 4.00 and surplus 46.00 gives +50.00, -4.00
  // and -46.00; a lower price that cuts the surplus to 16.00 then gives -30.00, 0 and +30.00.
  std::vector<EntryLine> lines{entry_line(*sales, *moved), entry_line(accounts->interest_account, -*interest_change),
                               entry_line(*owed, -*surplus_change)};
  if (!book_entry(transaction, *journal, call.today, number_text, Value::AnyReference{loans.number, loan.id},
                  cell(table, loan, "customer"), number_text, std::move(lines)))
    return std::unexpected(make_error(404, "missing"));
  return {};
}

}  // namespace

// The tables, the loan, the borrower and the address are checked before the first write, so a
// refusal for one of these leaves the transaction as it was.
std::expected<void, ApiError> forfeit_loan(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  // The order of the names fixes the indexes used below. The references into `found` are taken
  // only after the loop, because a push_back may move the elements.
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
  // The borrower's addresses come from the index on `relation`; the first id whose row can still
  // be read supplies the address, and none at all stops the forfeit.
  const std::vector<std::uint64_t> address_ids = ids_by_index(transaction, addresses, "relation", key);
  std::optional<Row> address = first_existing_row(address_ids, addresses.number, transaction);
  if (!address) {
    return std::unexpected(
        set_error_column(make_invalid_error("the borrower has no address for the register"), "customer"));
  }

  // Stays null when the borrower's relation row is gone; the purchase is then made without a name
  // rather than refused.
  Value seller_name;
  if (std::optional<Row> relation = transaction.get_row(relations.number, *borrower))
    seller_name = cell(relations.table, *relation, "name");
  const i128 principal = cell_decimal(cell(loans.table, *loan, "principal"));
  // Product and serial are optional: without an `object` table, a reference in the loan or the
  // object's row, they stay null and the loan's own description still tells what the pledge is.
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
  // The price is the principal alone, the same amount that goes to margin stock below, so the
  // purchase row and the ledger agree on what the article cost.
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
  // This link is how sell_pledge finds the article's `sale_price` later.
  set_row_column(transaction, loans, loan->id, "secondhand", Value::Reference{purchase});

  auto accounts = find_pawnshop_accounts(transaction);
  if (!accounts) return std::unexpected(make_invalid_error_from(std::move(accounts.error())));
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  if (!stock) return std::unexpected(make_invalid_error("the margin stock account is not there"));
  std::optional<std::uint64_t> journal = journal_of_type(transaction, "general");
  if (!journal) journal = accounts->cash_journal;
  std::optional<std::string> number = serial_number_text(cell(loans.table, *loan, "number"));
  const Value number_text = number ? Value(Value::Text{*number}) : Value();
  // The principal changes accounts without cash: for a loan of 100.00, stock takes +100.00 and
  // pawn loans -100.00, which clears what the payout put there.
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

// The interest a sale covers is not added to the loan's `interest_paid`, so a second sale starts
// from the same interest owed and its changes stay comparable with what was booked before.
std::expected<void, ApiError> sell_pledge(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto loans = transaction.table_by_name("pawn_loan");
  if (!loans) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> loan = transaction.get_row(loans->number, *call.row);
  if (!loan) return std::unexpected(make_error(404, "missing"));
  const Table& table = loans->table;

  Value linked;
  // A missing table, link or purchase row is no refusal by itself: `linked` stays null, and that
  // matters only when no `price` is given either.
  if (auto purchases = transaction.table_by_name("secondhand_purchase")) {
    if (std::optional<std::uint64_t> purchase_id = reference_id(cell(table, *loan, "secondhand")))
      if (std::optional<Row> purchase = transaction.get_row(purchases->number, *purchase_id))
        linked = cell(purchases->table, *purchase, "sale_price");
  }
  auto given = read_argument(call.arguments, "price", ColumnType{ColumnType::Kind::Amount, {}});
  if (!given) return std::unexpected(std::move(given.error()));
  i128 price = 0;
  // A given price wins over the linked purchase's, and a given zero counts as a price.
  if (const auto* amount = given->get_if<Value::Amount>()) {
    price = amount->units;
  } else if (const auto* sold = linked.get_if<Value::Amount>()) {
    price = sold->units;
  } else {
    return std::unexpected(build_required_error("price"));
  }

  // Interest stops at the due date however late the sale is; today stands in only for a loan
  // without one.
  std::int32_t as_of = call.today;
  if (const auto* due = cell(table, *loan, "due").get_if<Value::Date>()) as_of = due->day;
  auto owed = pawn_interest_owed(table, *loan, as_of);
  if (!owed) return std::unexpected(std::move(owed.error()));
  // The interest owed is negative when the borrower paid more than was due. It is raised to zero
  // because std::clamp below needs an upper bound that is not under its lower one.
  const i128 interest_owed = std::max<i128>(*owed, 0);
  // The sale pays the principal first, then the interest owed; what is left, the
  // surplus, is the borrower's and may be claimed by them.
  auto beyond = or_too_large(checked_sub(price, cell_decimal(cell(table, *loan, "principal"))), "surplus");
  if (!beyond) return std::unexpected(std::move(beyond.error()));
  // With a principal of 100.00 and 4.00 owed, a price of 150.00 gives interest 4.00 and surplus
  // 46.00, a price of 103.00 gives 3.00 and 0, and a price of 90.00 gives 0 and 0: a shortfall is
  // not charged to the borrower here.
  const i128 interest = std::clamp<i128>(*beyond, 0, interest_owed);
  const i128 surplus = *beyond - interest > 0 ? *beyond - interest : 0;
  // Both cells are set on a copy so that they reach the table in one write. `loan` keeps the
  // earlier values, which does no harm below: the booking reads only its id, number and customer.
  std::vector<Value> values = loan->values;
  set_cell(table, values, "sale_price", Value::Amount{price});
  set_cell(table, values, "surplus", Value::Amount{surplus});
  write_row_if_changed(transaction, *loans, loan->id, std::move(values));
  return book_sale_of_pledge(call, *loans, *loan, interest, surplus);
}

}  // namespace tarnivel
