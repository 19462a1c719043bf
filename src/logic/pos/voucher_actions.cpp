/*
 * Issues vouchers, records what is taken from or added to them, and books the ledger side of
 * paying an invoice or of letting balances lapse. After issue, changes in value are expressed as
 * signed voucher_use rows written by add_voucher_use; no code here rewrites `balance`. The actions
 * read and check their arguments through shared helpers, and redeem passes on to pay_document when
 * a money voucher meets a sales document. Voucher amounts carry ten decimals and ledger amounts
 * two, so they are converted before an entry is booked.
 */
#include "logic/pos/voucher_actions.h"

#include <array>
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/core/module.h"
#include "logic/common/rounding.h"
#include "logic/pos/till_orders.h"
#include "logic/pos/vouchers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

ApiError required_amount() { return set_error_column(make_error(400, "required"), "amount"); }

// With ten decimals 1.00 is 10,000,000,000, so a hundredth is 100,000,000. In cents_half_up a
// balance of 12.345 is 123,450,000,000: the division gives 1,234 with 50,000,000 left over, which
// is half a cent, so the result is 1,235.
constexpr i128 kCent = 100'000'000;  // one cent as a Quantity payload

// `amount` as a Quantity above zero; none when absent. Being positive, it and the
// balances and cents taken from it negate within the range.
std::expected<std::optional<i128>, ApiError> read_positive_amount(const boost::json::object& arguments) {
  auto value = read_argument(arguments, "amount", ColumnType{ColumnType::Kind::Quantity, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* quantity = value->get_if<Value::Quantity>();
  // Absence is not an error here, because the callers differ: issue falls back on the program,
  // while redeem and top_up refuse.
  if (quantity == nullptr) return std::nullopt;
  // Zero is refused along with negative amounts, so the sign of a use row is decided by the action
  // and not by the client.
  if (quantity->units <= 0) return std::unexpected(set_error_column(make_invalid_error("more than nothing"), "amount"));
  return quantity->units;
}

// The caller supplies the sign: redeeming 5 is passed as -5, topping up 5 as +5. A null document
// is accepted for uses that concern none.
std::expected<void, ApiError> add_voucher_use(WriteTransaction& transaction, std::uint64_t voucher,
                                              std::string_view kind, i128 amount, Value document) {
  auto uses = transaction.table_by_name("voucher_use");
  if (!uses) return std::unexpected(missing());
  add_row(transaction, uses->number,
          make_row(uses->table, {{"voucher", Value::Reference{voucher}},
                                 {"date", now_value()},
                                 {"kind", enum_value(uses->table, "kind", kind)},
                                 {"amount", Value::Quantity{amount}},
                                 {"document", std::move(document)}}));
  return {};
}

// The column check comes first, so a release whose `journal` lacks `type` gives none, which
// callers report in the same way as a missing general journal.
std::optional<std::uint64_t> general_journal(const WriteTransaction& transaction) {
  if (!table_having_columns(transaction.catalogue().tables, "journal", {"type"})) return std::nullopt;
  return journal_of_type(transaction, "general");
}

std::size_t count_redemptions(const WriteTransaction& transaction, const FoundTable& uses,
                              std::span<const std::uint64_t> ids) {
  std::size_t count = 0;
  for (std::uint64_t id : ids) {
    auto use = transaction.get_row(uses.number, id);
    // Top-ups and expiries share the table but do not count towards the usage limit.
    if (use && is_choice(uses.table, use->values, "kind", "redeem")) ++count;
  }
  return count;
}

// A positive voucher balance in cents, halves up.
i128 cents_half_up(i128 balance) { return balance / kCent + (balance % kCent >= kCent / 2 ? 1 : 0); }

// A multi-purpose voucher pays a sales document: the payment, the entry from the
// liability to the receivables, then the use.
std::expected<void, ApiError> pay_document(ActionCall& call, const FoundTable& vouchers, const Row& voucher,
                                           const FoundTable& documents, const Value::AnyReference& document,
                                           i128 amount) {
  WriteTransaction& transaction = call.transaction;
  auto sales_document = transaction.get_row(documents.number, document.id);
  if (!sales_document) return std::unexpected(missing());
  // A voucher pays what a posted invoice still has open, and no more.
  if (!is_choice(documents.table, sales_document->values, "type", "invoice") ||
      !is_choice(documents.table, sales_document->values, "state", "sent"))
    return std::unexpected(set_error_column(make_invalid_error("a sent invoice with an amount open"), "document"));
  // The invoice's open amount is held in cents, so the voucher amount is brought to two decimals
  // before the comparison: 25.00 goes from 250,000,000,000 to 2,500. Paying exactly what is open
  // is allowed.
  const i128 money = rescale_decimal(amount, 10, 2);
  if (money > cell_decimal(cell(documents.table, *sales_document, "open")))
    return std::unexpected(set_error_column(make_invalid_error("more than the invoice has open"), "amount"));
  auto payments = transaction.table_by_name("payment");
  if (!payments) return std::unexpected(missing());
  // The payment points to the voucher through `source`, and the use row written at the end points
  // to the document, so the link can be followed from both sides.
  add_row(transaction, payments->number,
          make_row(payments->table, {{"document", document},
                                     {"date", Value::Date{call.today}},
                                     {"amount", Value::Amount{money}},
                                     {"kind", enum_value(payments->table, "kind", "none")},
                                     {"source", Value::AnyReference{vouchers.number, voucher.id}}}));
  auto liability = settings_reference(transaction, "voucher_liability_account");
  auto receivables = settings_reference(transaction, "receivables_account");
  if (!liability || !receivables) {
    return std::unexpected(
        set_error_column(make_invalid_error("the settings name no voucher_liability_account or receivables_account"),
                         "voucher_liability_account"));
  }
  auto journal = general_journal(transaction);
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  // The two lines cancel out: for 25.00 the liability account gets 2,500 and the receivables
  // account -2,500. The invoice's addressee is passed along so that the entry concerns the
  // customer, not the voucher's holder.
  auto entry = book_entry(
      transaction, *journal, call.today, Value::Text{std::string(cell_text(cell(vouchers.table, voucher, "code")))},
      Value::AnyReference{vouchers.number, voucher.id}, cell(documents.table, *sales_document, "addressee"), Value(),
      {entry_line(*liability, money), entry_line(*receivables, -money)});
  if (!entry) return std::unexpected(missing());
  // Negated here because `amount` arrives positive; the use keeps the ten-decimal figure, not the
  // cents.
  return add_voucher_use(transaction, voucher.id, "redeem", -amount, document);
}

}  // namespace

std::expected<void, ApiError> issue(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto programs = transaction.table_by_name("voucher_program");
  auto vouchers = transaction.table_by_name("voucher");
  if (!programs || !vouchers) return std::unexpected(missing());
  auto program = transaction.get_row(programs->number, *call.row);
  if (!program) return std::unexpected(missing());
  const Table& table = programs->table;

  const auto* valid = cell(table, *program, "valid").get_if<Value::Validity>();
  // A program without a validity has no time limit.
  const bool in_validity = valid == nullptr || validity_holds(*valid, call.today);
  // Only an explicit false makes a program inactive; an empty `active` passes.
  if (!in_validity || cell(table, *program, "active") == Value(Value::Boolean{false})) {
    return std::unexpected(state_conflict("inactive"));
  }

  auto amount = read_positive_amount(call.arguments);
  if (!amount) return std::unexpected(std::move(amount.error()));
  // The value comes from the argument, else from the program's credits, else from its price.
  // Credits go before price because the two may differ: a program with 10 credits at a price of
  // 8.50 issues a voucher worth 10.
  std::optional<i128> value = *amount;
  if (!value) {
    if (const auto* credits = cell(table, *program, "credits").get_if<Value::Quantity>()) {
      value = credits->units;
    } else if (const auto* price = cell(table, *program, "price").get_if<Value::Price>()) {
      value = price->units;
    }
  }
  if (!value) return std::unexpected(required_amount());

  // A span counted from today takes precedence over the end of the program's validity, even if it
  // runs past that end. With neither, the date stays null, which redeem and expire_vouchers both
  // treat as no expiry.
  Value expires;
  if (const auto* after = cell(table, *program, "expires_after").get_if<Value::Span>()) {
    expires = Value::Date{add_to_date(call.today, after->span.every, after->span.unit)};
  } else if (valid != nullptr && valid->to) {
    expires = Value::Date{*valid->to};
  }

  // An empty string or a value that is not a string is handled like an absent code: no refusal,
  // and the column is null in the row made below.
  Value code;
  if (const boost::json::value* given = call.arguments.if_contains("code");
      given && given->is_string() && !given->get_string().empty()) {
    code = Value::Code{std::string(given->get_string())};
  }
  auto holder = read_id_argument(call.arguments, "holder");
  if (!holder) return std::unexpected(std::move(holder.error()));
  auto document = read_row_reference(transaction, call.arguments, "document");
  if (!document) return std::unexpected(std::move(document.error()));

  // `initial` and `balance` start out equal. `issued_by` holds the document given in the call, or
  // null.
  add_row(transaction, vouchers->number,
          make_row(vouchers->table, {{"program", Value::Reference{program->id}},
                                     {"code", std::move(code)},
                                     {"holder", reference_or_null(*holder)},
                                     {"state", enum_value(vouchers->table, "state", "active")},
                                     {"issued", Value::Date{call.today}},
                                     {"expires", std::move(expires)},
                                     {"initial", Value::Quantity{*value}},
                                     {"balance", Value::Quantity{*value}},
                                     {"issued_by", std::move(*document)}}));
  return {};
}

// The amount, expiry, balance, usage limit and document are checked in that order before a row is
// written. What follows depends on the document: a bare use, a use that names it, or a real
// payment through pay_document.
std::expected<void, ApiError> redeem(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  auto vouchers = transaction.table_by_name("voucher");
  auto uses = transaction.table_by_name("voucher_use");
  if (!vouchers || !uses) return std::unexpected(missing());
  auto voucher = transaction.get_row(vouchers->number, *call.row);
  if (!voucher) return std::unexpected(missing());
  const Table& table = vouchers->table;

  auto amount = read_positive_amount(call.arguments);
  if (!amount) return std::unexpected(std::move(amount.error()));
  if (!*amount) return std::unexpected(required_amount());
  const i128 value = **amount;
  // The expiry day itself still counts: a voucher that expires on 31 May can be redeemed that day
  // and is refused from 1 June. expire_vouchers draws the same line, so no voucher is both
  // redeemable and due to lapse.
  if (const auto* expires = cell(table, *voucher, "expires").get_if<Value::Date>();
      expires && expires->day < call.today) {
    return std::unexpected(state_conflict("expired"));
  }
  // Taking the exact balance is allowed.
  if (cell_decimal(cell(table, *voucher, "balance")) < value) return std::unexpected(state_conflict("balance"));
  auto program = voucher_program_of(transaction, table, *voucher);
  if (!program) return std::unexpected(missing());
  const Table& programs = program->table.table;
  // An empty limit means no limit.
  if (const auto* limit = cell(programs, program->row, "usage_limit").get_if<Value::Integer>()) {
    const std::array<Value, 1> key{Value::Reference{voucher->id}};
    const std::size_t used = count_redemptions(transaction, *uses, ids_by_index(transaction, *uses, "voucher", key));
    // With a limit of 3, two earlier redemptions let this one through and three refuse it. A limit
    // of zero or less refuses outright, and testing that first matters: cast to unsigned, -1 would
    // become a huge number and lift the limit.
    if (limit->value <= 0 || used >= static_cast<std::uint64_t>(limit->value)) {
      return std::unexpected(state_conflict("usage_limit"));
    }
  }
  auto document = read_row_reference(transaction, call.arguments, "document");
  if (!document) return std::unexpected(std::move(document.error()));
  const bool money = is_choice(programs, program->row.values, "unit", "money");

  // Without a document nothing is booked in the ledger. This return also comes before the
  // single-purpose check, which therefore concerns redemptions against a document only.
  if (document->is_null()) return add_voucher_use(transaction, voucher->id, "redeem", -value, Value());
  if (is_choice(programs, program->row.values, "vat_moment", "issue")) {
    return std::unexpected(state_conflict("single_purpose"));
  }
  auto documents = transaction.table_by_name("sales_document");
  if (!documents) return std::unexpected(missing());
  const auto& target = document->get<Value::AnyReference>();
  // Just a voucher whose unit is money can pay a sales document. Another kind of document, or a
  // voucher in another unit, is merely noted on the use row. The reference can be read without a
  // test because a null document has returned above.
  if (target.table != documents->number || !money) {
    return add_voucher_use(transaction, voucher->id, "redeem", -value, *document);
  }
  return pay_document(call, *vouchers, *voucher, *documents, target, value);
}

std::expected<void, ApiError> top_up(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  auto amount = read_positive_amount(call.arguments);
  if (!amount) return std::unexpected(std::move(amount.error()));
  // There is no program value to fall back on as in issue, so the amount is mandatory.
  if (!*amount) return std::unexpected(required_amount());
  auto document = read_row_reference(call.transaction, call.arguments, "document");
  if (!document) return std::unexpected(std::move(document.error()));
  return add_voucher_use(call.transaction, *call.row, "top_up", **amount, std::move(*document));
}

// Works on the whole table instead of the call's row. Each lapsed voucher gets its own use row and
// state change, while the ledger gets a single entry for the total after the loop.
std::expected<void, ApiError> expire_vouchers(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto vouchers = transaction.table_by_name("voucher");
  if (!vouchers) return std::unexpected(missing());
  const Table& table = vouchers->table;
  i128 breakage = 0;
  for (const Row& voucher : transaction.rows_of_table(vouchers->number)) {
    const auto* expires = cell(table, voucher, "expires").get_if<Value::Date>();
    // Vouchers without an expiry date and those that expire today are left alone. The state test
    // makes a second run harmless: vouchers handled by the first are no longer active.
    if (!is_choice(table, voucher.values, "state", "active") || expires == nullptr || expires->day >= call.today) {
      continue;
    }
    const i128 balance = cell_decimal(cell(table, voucher, "balance"));
    if (balance > 0) {
      // Takes off the full balance, fractions of a cent included, while the ledger below works
      // with the rounded figure.
      if (auto used = add_voucher_use(transaction, voucher.id, "expire", -balance, Value()); !used) {
        return used;
      }
      auto program = voucher_program_of(transaction, table, voucher);
      // A voucher whose program is not found or not multi-purpose lapses without a ledger line.
      // Rounding is done per voucher, not on the total: two balances of 0.005 add one cent each,
      // two together, where rounding their sum of 0.01 would give one.
      if (program && is_multi_purpose_program(program->table.table, program->row)) {
        // The breakage is booked: 400 "invalid" "too large" on the ledger line's `amount`.
        if (auto added = add_or_too_large(breakage, cents_half_up(balance), "amount"); !added) return added;
      }
    }
    // Outside the balance test, so an empty voucher expires too, without a use row.
    set_row_column(transaction, *vouchers, voucher.id, "state", enum_value(table, "state", "expired"));
  }
  // Nothing to book, so the settings accounts and the general journal are not required. This also
  // covers a run in which the balances all rounded down to zero cents.
  if (breakage == 0) return {};
  auto liability = settings_reference(transaction, "voucher_liability_account");
  auto breakage_account = settings_reference(transaction, "voucher_breakage_account");
  if (!liability || !breakage_account) {
    return std::unexpected(set_error_column(
        make_invalid_error("the settings name no voucher_liability_account or voucher_breakage_account"),
        "voucher_breakage_account"));
  }
  auto journal = general_journal(transaction);
  if (!journal) return std::unexpected(make_invalid_error("no general journal"));
  // A breakage of 12.35 puts 1,235 on the liability account and -1,235 on the breakage account.
  // Description, source and relation stay empty because the entry may cover several vouchers.
  if (!book_entry(transaction, *journal, call.today, Value(), Value(), Value(), Value(),
                  {entry_line(*liability, breakage), entry_line(*breakage_account, -breakage)})) {
    return std::unexpected(missing());
  }
  return {};
}

}  // namespace tarnivel
