/*
 * Books a till session as one ledger entry whose amounts add up to zero. `post_session` picks the
 * session's orders and passes each to `post_sold_order`, which adds amounts to one shared
 * `SessionPosting`: money received is positive, while revenue, VAT and tips are negative. The
 * counted cash difference and any remainder are added after the orders, and only then are the
 * merged sums turned into ledger lines. The session then gets its reference to the entry, and last
 * come the order states and stock moves, driven by the rows read at the start.
 */
#include "logic/pos/till_session_posting.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/module.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/pos/pos_accounts.h"
#include "logic/pos/till_orders.h"
#include "logic/pos/till_sessions.h"
#include "logic/pos/till_stock_moves.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

ApiError no_setting(std::string_view column) {
  return make_invalid_error_from("the settings name no " + std::string(column));
}

// The entry under construction: amounts merged per (account, VAT code, relation), in
// that key order, none before any id. Every sum is checked: 400 "invalid" "too large" on
// `amount`, the ledger line's column that would hold it.
class SessionPosting {
 public:
  using Key = std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::optional<std::uint64_t>>;
  // An empty `vat_amount` means that the line carries no VAT amount at all, which is different
  // from carrying 0.
  struct Sums {
    i128 amount = 0;
    std::optional<i128> vat_amount;
  };

  // `amount` is optional so that the outcome of `checked_sub` can be passed straight in and a
  // failed subtraction is reported in the same way as a failed sum.
  std::expected<void, ApiError> add(std::uint64_t account, std::optional<std::uint64_t> vat_code,
                                    std::optional<std::uint64_t> relation, std::optional<i128> amount) {
    return add_or_too_large(lines_[Key{account, vat_code, relation}].amount, amount, "amount");
  }
  // The same for the amount the other way round.
  std::expected<void, ApiError> add_against(std::uint64_t account, std::optional<std::uint64_t> vat_code,
                                            std::optional<std::uint64_t> relation, i128 amount) {
    return add(account, vat_code, relation, checked_sub(0, amount));
  }
  // Adds to the VAT amount that the line carries (present from the first call, even at 0).
  std::expected<void, ApiError> add_vat(std::uint64_t account, std::optional<std::uint64_t> vat_code,
                                        std::optional<i128> vat_amount) {
    // Uses the key without a relation, so the VAT lands on the same line as the revenue booked for
    // that account and VAT code.
    Sums& sums = lines_[Key{account, vat_code, std::nullopt}];
    // The sum is made in a local copy and stored only on success, which also turns an empty VAT
    // amount into a present one.
    i128 vat = sums.vat_amount.value_or(0);
    if (auto added = add_or_too_large(vat, vat_amount, "amount"); !added) return added;
    sums.vat_amount = vat;
    return {};
  }
  // Leaves the VAT amounts out: they describe the revenue lines, while the VAT itself is already
  // an amount on its own account.
  std::expected<i128, ApiError> total() const {
    i128 sum = 0;
    for (const auto& [key, sums] : lines_) {
      if (auto added = add_or_too_large(sum, sums.amount, "amount"); !added)
        return std::unexpected(std::move(added.error()));
    }
    return sum;
  }
  const std::map<Key, Sums>& lines() const { return lines_; }

 private:
  std::map<Key, Sums> lines_;
};

struct PostingTables {
  FoundTable sessions, orders, lines, payments, tills;
};

// Books an invoiced order against the customer's receivable instead of revenue. Gross 1002 with
// rounding -2 is 1000 at the till; if the invoice says 1002, receivables get -1002 and the
// rounding account 2, which a payment of 1000 balances.
std::expected<void, ApiError> post_invoiced_order(const WriteTransaction& transaction, const Table& orders,
                                                  const Row& order, std::optional<std::uint64_t> receivables,
                                                  SessionPosting& posting) {
  auto booked = or_too_large(
      checked_add(cell_decimal(cell(orders, order, "gross")), cell_decimal(cell(orders, order, "rounding"))), "amount");
  if (!booked) return std::unexpected(std::move(booked.error()));
  // The till's own figure stands when the order names no invoice or the document is not found; no
  // rounding line is needed then.
  i128 invoiced = *booked;
  if (auto invoice = referenced_row(cell(orders, order, "invoice"))) {
    if (auto documents = transaction.table_by_name("sales_document")) {
      if (auto document = transaction.get_row(documents->number, *invoice)) {
        invoiced = cell_decimal(cell(documents->table, *document, "gross"));
      }
    }
  }
  // Checked here and not in `post_session`, so a session that never touches receivables can be
  // posted without this setting.
  if (!receivables) return std::unexpected(no_setting("receivables_account"));
  if (auto added = posting.add_against(*receivables, std::nullopt, referenced_row(cell(orders, order, "customer")),
                                      invoiced);
      !added) {
    return added;
  }
  if (invoiced != *booked) {
    auto rounding = settings_reference(transaction, "rounding_account");
    if (!rounding) return std::unexpected(no_setting("rounding_account"));
    return posting.add(*rounding, std::nullopt, std::nullopt, checked_sub(invoiced, *booked));
  }
  return {};
}

// Books an order's lines as revenue. Net 1000 with VAT 210 puts -1000 on the revenue account, with
// -210 as that line's VAT amount, and another -210 on the VAT account; a payment of 1210 brings
// the sum to zero.
std::expected<void, ApiError> post_sold_lines(const WriteTransaction& transaction, const PostingTables& t,
                                              const Row& order, SessionPosting& posting) {
  const Table& lines = t.lines.table;
  for (const Row& line : order_rows(transaction, t.lines, order.id)) {
    auto revenue = revenue_account_for_product(transaction, referenced_row(cell(lines, line, "product")));
    if (!revenue) return std::unexpected(no_setting("revenue_account"));
    const auto vat_code = referenced_row(cell(lines, line, "vat_code"));
    const i128 net = cell_decimal(cell(lines, line, "net"));
    const i128 vat = cell_decimal(cell(lines, line, "vat"));
    if (auto added = posting.add_against(*revenue, vat_code, std::nullopt, net); !added) return added;
    if (auto added = posting.add_vat(*revenue, vat_code, checked_sub(0, vat)); !added) return added;
    // A VAT account is looked up only when there is VAT to book, so a line at 0 needs neither a
    // VAT code nor an account for it.
    if (vat != 0) {
      auto vat_account = vat_code ? vat_payable_account_for_code(transaction, *vat_code) : std::nullopt;
      if (!vat_account) return std::unexpected(make_invalid_error("no account for the VAT of a till line"));
      if (auto added = posting.add_against(*vat_account, std::nullopt, std::nullopt, vat); !added) return added;
    }
  }
  const i128 rounding = cell_decimal(cell(t.orders.table, order, "rounding"));
  // Makes up for what was rounded at payment: lines of 1002 with rounding -2 are paid with 1000,
  // and the 2 booked here closes the gap.
  if (rounding != 0) {
    auto account = settings_reference(transaction, "rounding_account");
    if (!account) return std::unexpected(no_setting("rounding_account"));
    return posting.add_against(*account, std::nullopt, std::nullopt, rounding);
  }
  return {};
}

std::expected<void, ApiError> post_sold_order(const WriteTransaction& transaction, const PostingTables& t,
                                              const Row& order, std::optional<std::uint64_t> receivables,
                                              SessionPosting& posting) {
  const Table& orders = t.orders.table;
  // The two branches differ only in how the gross and the rounding are booked; tip and payments
  // below are handled alike for both.
  if (is_choice(orders, order.values, "state", "invoiced")) {
    if (auto done = post_invoiced_order(transaction, orders, order, receivables, posting); !done) return done;
  } else if (auto done = post_sold_lines(transaction, t, order, posting); !done) {
    return done;
  }
  // The tip is not part of the gross, so neither branch above has booked it.
  const i128 tip = cell_decimal(cell(orders, order, "tip"));
  if (tip != 0) {
    auto tips = settings_reference(transaction, "tips_account");
    if (!tips) return std::unexpected(no_setting("tips_account"));
    if (auto added = posting.add_against(*tips, std::nullopt, std::nullopt, tip); !added) return added;
  }
  const Table& payments = t.payments.table;
  for (const Row& payment : order_rows(transaction, t.payments, order.id)) {
    const i128 amount = cell_decimal(cell(payments, payment, "amount"));
    const Value& method = cell(payments, payment, "method");
    // Uses the same key as the receivable of an invoiced order, so for one customer an invoiced
    // 1000 and a later-paid 1000 cancel to 0 and leave no line.
    if (payment_method_kind(transaction, method) == "pay_later") {
      if (!receivables) return std::unexpected(no_setting("receivables_account"));
      if (auto added = posting.add(*receivables, std::nullopt, referenced_row(cell(orders, order, "customer")), amount);
          !added) {
        return added;
      }
      continue;
    }
    auto method_id = referenced_row(method);
    auto account = method_id ? payment_method_account(transaction, *method_id) : std::nullopt;
    if (!account) return std::unexpected(make_invalid_error("a payment method names no account"));
    // Change rows are payments too and come in with their own sign: 2000 in cash and -5 change
    // leave 1995 on the method's account.
    if (auto added = posting.add(*account, std::nullopt, std::nullopt, amount); !added) return added;
  }
  return {};
}

}  // namespace

std::expected<void, ApiError> post_session(ActionCall& call) {
  if (!call.row) return std::unexpected(missing());
  WriteTransaction& transaction = call.transaction;
  std::array<std::optional<FoundTable>, 5> found;
  // The order of the names must match the order of the fields in `PostingTables`, which is filled
  // by position below.
  const std::array<std::string_view, 5> names = {"till_session", "till_order", "till_line", "till_payment", "till"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    found[i] = transaction.table_by_name(names[i]);
    if (!found[i]) return std::unexpected(missing());
  }
  const PostingTables t{*found[0], *found[1], *found[2], *found[3], *found[4]};
  const Table& sessions = t.sessions.table;
  auto session = transaction.get_row(t.sessions.number, *call.row);
  if (!session) return std::unexpected(missing());
  // A session that already has an entry is refused, so its orders are not booked twice.
  if (!cell(sessions, *session, "entry").is_null()) return std::unexpected(state_conflict("posted"));
  auto till_id = referenced_row(cell(sessions, *session, "till"));
  auto till = till_id ? transaction.get_row(t.tills.number, *till_id) : std::nullopt;
  if (!till) return std::unexpected(missing());
  auto journal = referenced_row(cell(t.tills.table, *till, "journal"));
  if (!journal) return std::unexpected(missing());
  // The day the session was closed, in local time, dates the entry, its relation lines and the
  // stock moves alike.
  const std::int32_t date =
      local_date_of_timestamp(transaction, cell(sessions, *session, "closed")).value_or(call.today);
  // May be empty; the code that needs the account refuses when it gets there.
  const auto receivables = settings_reference(transaction, "receivables_account");

  std::vector<Row> sold;
  for (Row& order : session_orders(transaction, session->id)) {
    // Orders that fail this test stay out of the entry and also keep their state and get no stock
    // moves below.
    if (is_paid_or_posted(t.orders.table, order.values)) sold.push_back(std::move(order));
  }
  SessionPosting posting;
  for (const Row& order : sold) {
    if (auto done = post_sold_order(transaction, t, order, receivables, posting); !done) return done;
  }

  // A difference of 150 puts 150 on the cash account and -150 on the difference account. With no
  // difference or 0, neither a cash method nor that account is needed here.
  if (const auto* difference = cell(sessions, *session, "difference").get_if<Value::Amount>();
      difference && difference->units != 0) {
    if (!transaction.table_by_name("pos_payment_method")) return std::unexpected(missing());
    auto cash = cash_method_account(transaction);
    if (!cash) return std::unexpected(make_invalid_error("no cash method"));
    if (auto added = posting.add(*cash, std::nullopt, std::nullopt, difference->units); !added) return added;
    auto counterpart = settings_reference(transaction, "pos_difference_account");
    if (!counterpart) return std::unexpected(no_setting("pos_difference_account"));
    if (auto added = posting.add_against(*counterpart, std::nullopt, std::nullopt, difference->units); !added)
      return added;
  }
  // The difference pair above cancels out, so a total other than 0 comes from the orders, where
  // payments and booked amounts do not match. Booking it the other way round makes the entry
  // balance: a total of 3 gives -3.
  auto total = posting.total();
  if (!total) return std::unexpected(std::move(total.error()));
  if (*total != 0) {
    auto counterpart = settings_reference(transaction, "pos_difference_account");
    if (!counterpart) return std::unexpected(no_setting("pos_difference_account"));
    if (auto added = posting.add_against(*counterpart, std::nullopt, std::nullopt, *total); !added) return added;
  }

  // The sums are split in two: lines without a relation go through `book_entry`, those with one
  // are added to the ledger afterwards.
  std::vector<EntryLine> lines;
  struct RelationLine {
    std::uint64_t account;
    i128 amount;
    std::uint64_t relation;
  };
  std::vector<RelationLine> relation_lines;
  for (const auto& [key, sums] : posting.lines()) {
    const auto& [account, vat_code, relation] = key;
    // Lines that cancelled out are dropped, but one whose amount is 0 is kept while its VAT amount
    // is not.
    if (sums.amount == 0 && sums.vat_amount.value_or(0) == 0) continue;
    if (relation) {
      // Nothing is lost by leaving out the VAT code and VAT amount: every amount added with a
      // relation is added without a VAT code, and `add_vat` never sets a relation.
      relation_lines.push_back({account, sums.amount, *relation});
      continue;
    }
    EntryLine line;
    line.account = account;
    line.amount = sums.amount;
    line.vat_code = vat_code;
    line.vat_amount = sums.vat_amount;
    lines.push_back(std::move(line));
  }

  // The session's number is used for two of the entry's texts; without one both are Null.
  const std::optional<std::string> number = serial_number_text(cell(sessions, *session, "number"));
  const Value description = number ? Value(Value::Text{*number}) : Value();
  auto entry = book_entry(transaction, *journal, date, description, Value::AnyReference{t.sessions.number, session->id},
                          Value(), description, std::move(lines));
  if (!entry) return std::unexpected(missing());
  if (!relation_lines.empty()) {
    auto ledger_lines = transaction.table_by_name("ledger_line");
    if (!ledger_lines) return std::unexpected(missing());
    const std::array<Value, 1> key{Value::Reference{*entry}};
    // Positions go on from the rows that the entry already has: with four booked, the first
    // relation line gets 5.
    auto position = static_cast<std::int64_t>(ids_by_index(transaction, *ledger_lines, "entry", key).size());
    for (const RelationLine& line : relation_lines) {
      add_row(transaction, ledger_lines->number,
              make_row(ledger_lines->table, {{"entry", Value::Reference{*entry}},
                                             {"position", Value::Integer{++position}},
                                             {"account", Value::Reference{line.account}},
                                             {"amount", Value::Amount{line.amount}},
                                             {"date", Value::Date{date}},
                                             {"relation", Value::Reference{line.relation}}}));
    }
  }
  // This is the cell that the check for an earlier posting reads.
  set_row_column(transaction, t.sessions, session->id, "entry", Value::Reference{*entry});

  // Works on the rows read before booking, so the states tested are those the amounts were based
  // on. A paid order becomes posted; an invoiced one keeps its state and gets no stock moves from
  // here.
  for (const Row& order : sold) {
    const bool invoiced = is_choice(t.orders.table, order.values, "state", "invoiced");
    if (is_choice(t.orders.table, order.values, "state", "paid")) {
      set_row_column(transaction, t.orders, order.id, "state", enum_value(t.orders.table, "state", "posted"));
    }
    if (!invoiced) {
      if (auto moved = book_till_moves(call.server, transaction, order.id, date); !moved) return moved;
    }
  }
  return {};
}

}  // namespace tarnivel
