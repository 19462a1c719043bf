/*
 * Carries a second-hand article through the books: a receipt when it is bought, then a draft
 * invoice or a direct stock booking when it leaves. The state lives on the purchase row. Its
 * `purchase` cell marks that the receipt was made and its `invoice` cell that a draft was made,
 * and both are written as the last step of their action, so that a repeated call takes another
 * path. Whatever leaves the stock without a new invoice goes through book_out_of_stock.
 */
#include "logic/property/secondhand_trade.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/documents/secondhand_margin.h"
#include "logic/pos/till_invoicing.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// A quantity of 1 at ten decimals.
constexpr i128 kTradeQuantityOne = 10'000'000'000;
// From cents to a Price of ten decimals: 12.50 is 1,250 as an Amount and 125,000,000,000 as a
// Price.
constexpr i128 kTradeAmountToPrice = 100'000'000;
constexpr i128 kTradeWhole = 1'000'000;                     // 100 % as a Percentage payload
// The step from Amount to Price (10^8) times the scale of a percentage (10^6), so that one
// division by a percentage payload gives a Price at once.
constexpr i128 kTradeAmountOverPercentToPrice = 100'000'000'000'000;  // 10^14

// The row travels with its table because its cells are found by column name through the table's
// definition.
struct LoadedPurchase {
  FoundTable purchases;
  Row purchase;
};

// No row named, no table and no such row all give the same 404, so callers need not tell them
// apart.
std::expected<LoadedPurchase, ApiError> load_purchase(const ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto purchases = call.transaction.table_by_name("secondhand_purchase");
  if (!purchases) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> purchase = call.transaction.get_row(purchases->number, *call.row);
  if (!purchase) return std::unexpected(make_error(404, "missing"));
  return LoadedPurchase{std::move(*purchases), std::move(*purchase)};
}

// The stock booking answers with a text when it refuses and with nothing when it went well; the
// text becomes the caller's "invalid" error. The entry is dated today, not on the article's `sold`
// day.
std::expected<void, ApiError> book_out_of_stock(ActionCall& call, const FoundTable& purchases, std::uint64_t id) {
  if (std::optional<std::string> refused = post_margin_stock_entry(call.transaction, purchases, id, call.today))
    return std::unexpected(make_invalid_error_from(std::move(*refused)));
  return {};
}

Value text_or_null(std::optional<std::string> text) { return text ? Value(Value::Text{std::move(*text)}) : Value(); }

}  // namespace

// Works in the order of the references: the seller must exist before the receipt can name it, and
// the receipt before its line can. `purchase` is a copy read at the start, so the cells written
// along the way do not show in it.
std::expected<void, ApiError> register_purchase(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> found;
  for (std::string_view name : {"secondhand_purchase", "purchase_document", "purchase_line", "relation"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  const FoundTable& purchases = found[0];
  const FoundTable& documents = found[1];
  const FoundTable& lines = found[2];
  const FoundTable& relations = found[3];
  std::optional<Row> purchase = transaction.get_row(purchases.number, *call.row);
  if (!purchase) return std::unexpected(make_error(404, "missing"));
  const Table& table = purchases.table;
  if (cell(table, *purchase, "registered").is_null())
    set_row_column(transaction, purchases, purchase->id, "registered", now_value());
  // This cell is filled at the end of a successful run, so a second call stops here before it
  // makes another relation or receipt.
  if (!cell(table, *purchase, "purchase").is_null()) return std::unexpected(state_conflict("registered"));

  std::optional<std::uint64_t> seller = reference_id(cell(table, *purchase, "seller"));
  if (!seller) {
    seller = add_row(transaction, relations.number,
                     make_row(relations.table, {{"name", cell(table, *purchase, "seller_name")},
                                                {"is_person", Value::Boolean{true}},
                                                {"kind", enum_value(relations.table, "kind", "supplier")},
                                                {"address", cell(table, *purchase, "seller_address")}}));
    // Stored on the purchase as well, so that the register and the receipt name the same relation.
    set_row_column(transaction, purchases, purchase->id, "seller", Value::Reference{*seller});
  }
  std::optional<std::uint64_t> stock = shipped_row_id(transaction, "ledger_account", "secondhand.stock");
  if (!stock) return std::unexpected(make_invalid_error("the margin stock account is not there"));
  std::optional<std::uint64_t> no_vat = shipped_row_id(transaction, "vat_code", "I0");
  if (!no_vat) return std::unexpected(make_invalid_error("the VAT code I0 is not there"));

  // An overflow of the multiplication comes back as an empty result, which is turned into "too
  // large" on `price`.
  auto price = or_too_large(checked_mul(cell_decimal(cell(table, *purchase, "price")), kTradeAmountToPrice), "price");
  if (!price) return std::unexpected(std::move(price.error()));

  // The receipt bears the purchase's own date, which may lie before today; an undated purchase
  // takes today's.
  std::int32_t date = call.today;
  if (const auto* given = cell(table, *purchase, "date").get_if<Value::Date>()) date = given->day;
  const std::uint64_t document = add_row(
      transaction, documents.number,
      make_row(documents.table, {{"type", enum_value(documents.table, "type", "receipt")},
                                 {"state", enum_value(documents.table, "state", "open")},
                                 {"source", enum_value(documents.table, "source", "manual")},
                                 {"supplier", Value::Reference{*seller}},
                                 {"supplier_number", text_or_null(serial_number_text(cell(table, *purchase, "number")))},
                                 {"date", Value::Date{date}}}));
  // The whole price goes to the stock account without VAT, so the stock holds the article at what
  // was paid for it. That same purchase value is what later leaves the stock.
  add_row(transaction, lines.number,
          make_row(lines.table,
                   {{"document", Value::Reference{document}},
                    {"description", cell(table, *purchase, "description")},
                    {"quantity", Value::Quantity{kTradeQuantityOne}},
                    {"price", Value::Price{price_at_precision(transaction, *price)}},
                    {"vat_code", Value::Reference{*no_vat}},
                    {"account", Value::Reference{*stock}}}));
  set_row_column(transaction, purchases, purchase->id, "purchase", Value::Reference{document});
  return {};
}

// Records the sale on the purchase first, then either books the article out of stock or drafts an
// invoice for it, never both in one call.
std::expected<void, ApiError> sell_article(ActionCall& call) {
  auto loaded = load_purchase(call);
  if (!loaded) return std::unexpected(std::move(loaded.error()));
  WriteTransaction& transaction = call.transaction;
  const Table& table = loaded->purchases.table;
  const Row& purchase = loaded->purchase;

  auto price_argument = read_argument(call.arguments, "price", ColumnType{ColumnType::Kind::Amount, {}});
  if (!price_argument) return std::unexpected(std::move(price_argument.error()));
  // The price given, else the one a sale recorded before (a second call without a price
  // keeps it), else the asking price.
  std::optional<i128> price;
  // What counts is whether a price is there, not its size: a given 0.00 is a price, and is not
  // replaced by the recorded or the asking price.
  if (const auto* given = price_argument->get_if<Value::Amount>()) {
    price = given->units;
  } else if (const auto* sold_for = cell(table, purchase, "sale_price").get_if<Value::Amount>()) {
    price = sold_for->units;
  } else if (const auto* asked = cell(table, purchase, "asking_price").get_if<Value::Amount>()) {
    price = asked->units;
  }
  auto buyer_argument = read_id_argument(call.arguments, "buyer");
  if (!buyer_argument) return std::unexpected(std::move(buyer_argument.error()));
  std::optional<std::uint64_t> buyer = *buyer_argument;
  // The buyer given in the call wins over the one stored, and replaces it in the row below.
  if (!buyer) buyer = reference_id(cell(table, purchase, "buyer"));

  // The three cells are set in a copy of the row and written together. A repeated call on a later
  // day moves `sold` to that day, while price and buyer stay unless new ones are given.
  std::vector<Value> values = purchase.values;
  set_cell(table, values, "sold", Value::Date{call.today});
  set_cell(table, values, "sale_price", price ? Value(Value::Amount{*price}) : Value());
  set_cell(table, values, "buyer", reference_or_null(buyer));
  write_row_if_changed(transaction, loaded->purchases, purchase.id, std::move(values));

  // Without a new invoice the article has to leave the stock here. When one is made below, that is
  // left to the commit hook, which books a margin-scheme article out once its invoice is posted,
  // on the invoice's date.
  if (!buyer || !price || !cell(table, purchase, "invoice").is_null())
    return book_out_of_stock(call, loaded->purchases, purchase.id);

  auto documents = transaction.table_by_name("sales_document");
  auto lines = transaction.table_by_name("sales_line");
  if (!documents || !lines) return std::unexpected(make_error(404, "missing"));
  // An empty `margin_scheme` counts as no, and the article is then sold with ordinary VAT.
  const bool margin_scheme = cell(table, purchase, "margin_scheme") == Value(Value::Boolean{true});
  std::optional<std::uint64_t> vat_code = shipped_row_id(transaction, "vat_code", margin_scheme ? "VMA" : "V21");
  if (!vat_code) return std::unexpected(make_invalid_error("the VAT code is not there"));
  const std::uint64_t document =
      add_row(transaction, documents->number,
              make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                          {"state", enum_value(documents->table, "state", "draft")},
                                          {"addressee", Value::Reference{*buyer}},
                                          {"date", Value::Date{call.today}}}));
  // The buyer is the addressee in any case. `client` stays empty when the relation table is
  // missing or the buyer is not known to be a customer.
  if (auto relations = transaction.table_by_name("relation");
      relations && is_customer_relation(transaction, *buyer, *relations).value_or(false))
    set_row_column(transaction, *documents, document, "client", Value::Reference{*buyer});

  std::optional<i128> line_price;
  Value account;
  if (margin_scheme) {
    // The full price goes on the line, as the margin is not split off until the invoice is posted.
    line_price = checked_mul(*price, kTradeAmountToPrice);
    // A missing sales account is no reason to refuse: the line is then made with an empty
    // `account`.
    if (auto sales = shipped_row_id(transaction, "ledger_account", "secondhand.sales")) account = Value::Reference{*sales};
  } else {
    // The price includes the standard VAT: the line's price is the price without it.
    std::optional<std::uint64_t> standard = shipped_row_id(transaction, "vat_code", "V21");
    // The percentage is the one valid today, the date of the invoice. If none is found it counts
    // as 0 and the line keeps the full price.
    const i128 percentage = standard ? vat_percentage_on(transaction, *standard, call.today).value_or(0) : 0;
    // At 21 % a price of 121.00 gives 12,100 x 10^14 / (210,000 + 1,000,000) = 10^12, which is a
    // Price of 100.
    line_price = checked_mul_div(*price, kTradeAmountOverPercentToPrice, percentage + kTradeWhole);
  }
  auto checked_line_price = or_too_large(line_price, "sale_price");
  if (!checked_line_price) return std::unexpected(std::move(checked_line_price.error()));
  // `secondhand` ties the line to the article; the commit hook finds the purchase through it when
  // the invoice is posted or voided.
  add_row(transaction, lines->number,
          make_row(lines->table, {{"document", Value::Reference{document}},
                                  {"product", cell(table, purchase, "product")},
                                  {"description", cell(table, purchase, "description")},
                                  {"price", Value::Price{price_at_precision(transaction, *checked_line_price)}},
                                  {"vat_code", Value::Reference{*vat_code}},
                                  {"secondhand", Value::Reference{purchase.id}},
                                  {"account", account}}));
  // From now on a further call makes no second draft but takes the stock booking path above.
  set_row_column(transaction, loaded->purchases, purchase.id, "invoice", Value::Reference{document});
  return {};
}

// Writes no sale cells itself: a scrapped article has no buyer or price, so the stock booking is
// all that is asked for.
std::expected<void, ApiError> scrap_article(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto purchases = call.transaction.table_by_name("secondhand_purchase");
  if (!purchases) return std::unexpected(make_error(404, "missing"));
  return book_out_of_stock(call, *purchases, *call.row);
}

}  // namespace tarnivel
