/*
 * Splits a stored budget over the apartment rights and writes an invoice for each right. The
 * action loads its tables and the fiscal year, refuses a year that already has a standing invoice,
 * and goes on when the summed shares make exactly one whole. It then looks up the accounts and the
 * VAT code once and walks the rights, taking the client from the membership valid on the first day
 * and the money from the right's own fraction. The year's number as text ties the steps together:
 * it is the reference written on the invoices and the key the duplicate check searches for.
 */
#include "logic/property/owners_association_apportion.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/property/owners_association_budgets.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr i128 kApportionQuantityOne = 10'000'000'000;
// Brings an amount to the finer scale of a price: 12345 becomes 1234500000000.
constexpr i128 kApportionAmountToPrice = 100'000'000;

// Euclid's algorithm on magnitudes, so signs do not matter: 12 and 18 become 18 and 12, then 12
// and 6, then 6 and 0, and 6 is returned. When one argument is zero, the magnitude of the other
// comes back.
i128 greatest_common_divisor(i128 a, i128 b) {
  a = magnitude(a);
  b = magnitude(b);
  while (b != 0) {
    const i128 rest = a % b;
    a = b;
    b = rest;
  }
  return a;
}

// The sum of the rights' shares as a reduced fraction; none when a step leaves the range.
std::optional<std::pair<i128, i128>> sum_of_shares(const Table& rights, const std::vector<Row>& all) {
  // Starts at 0/1 and adds by cross-multiplying: 1/2, 1/3 and 1/6 give 1/2, then 5/6, then 36/36,
  // reduced to 1/1. Without any rights the sum stays 0/1, which the caller refuses as not one
  // whole.
  i128 numerator = 0;
  i128 denominator = 1;
  for (const Row& right : all) {
    const auto [n, d] = right_share(rights, right);
    const std::optional<i128> scaled = checked_mul(numerator, d);
    const std::optional<i128> added = checked_mul(n, denominator);
    const std::optional<i128> sum = scaled && added ? checked_add(*scaled, *added) : std::nullopt;
    const std::optional<i128> common = checked_mul(denominator, d);
    if (!sum || !common) return std::nullopt;
    numerator = *sum;
    denominator = *common;
    // Reducing after each right keeps the next products small, which puts off an overflow when
    // many rights have different denominators.
    const i128 divisor = greatest_common_divisor(numerator, denominator);
    if (divisor > 1) {
      numerator /= divisor;
      denominator /= divisor;
    }
  }
  return std::pair{numerator, denominator};
}

// Whether a sales document for an apartment right with this reference is not void.
bool apportioned_before(const WriteTransaction& transaction, const FoundTable& documents, const Value& reference) {
  // One standing invoice blocks the whole year. When all of them are void, the year can be
  // apportioned again.
  for (const Row& document : transaction.rows_of_table(documents.number)) {
    if (cell(documents.table, document, "apartment_right").is_null()) continue;
    if (cell(documents.table, document, "reference") != reference) continue;
    if (!is_choice(documents.table, document.values, "state", "void")) return true;
  }
  return false;
}

// The member of the first active membership of the right valid on the day, when that
// holds a Reference.
std::optional<std::uint64_t> owner_on(const WriteTransaction& transaction, const FoundTable& memberships,
                                      std::uint64_t right, std::int32_t day) {
  const std::array<Value, 1> key{Value::Reference{right}};
  for (std::uint64_t id : ids_by_index(transaction, memberships, "apartment_right", key)) {
    std::optional<Row> membership = transaction.get_row(memberships.number, id);
    if (!membership || !is_choice(memberships.table, membership->values, "state", "active")) continue;
    const auto* valid = cell(memberships.table, *membership, "valid").get_if<Value::Validity>();
    if (valid == nullptr || !validity_holds(*valid, day)) continue;
    // The search ends here even if this member is not a Reference; a later membership is not
    // tried.
    return reference_id(cell(memberships.table, *membership, "member"));
  }
  return std::nullopt;
}

}  // namespace

std::expected<void, ApiError> apportion(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  std::vector<FoundTable> found;
  // The order of these names fixes the indexes found[0] to found[5] below, so both must change
  // together. The references are taken after the loop because push_back may move the elements.
  for (std::string_view name :
       {"budget", "fiscal_year", "apartment_right", "membership", "sales_document", "sales_line"}) {
    auto table = transaction.table_by_name(name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  const FoundTable& budgets = found[0];
  const FoundTable& years = found[1];
  const FoundTable& rights = found[2];
  const FoundTable& memberships = found[3];
  const FoundTable& documents = found[4];
  const FoundTable& lines = found[5];

  std::optional<Row> budget = transaction.get_row(budgets.number, *call.row);
  if (!budget) return std::unexpected(make_error(404, "missing"));
  std::optional<std::uint64_t> year_id = reference_id(cell(budgets.table, *budget, "fiscal_year"));
  std::optional<Row> year = year_id ? transaction.get_row(years.number, *year_id) : std::nullopt;
  if (!year) return std::unexpected(make_error(404, "missing"));
  const auto* start = cell(years.table, *year, "start").get_if<Value::Date>();
  if (start == nullptr) return std::unexpected(make_error(404, "missing"));
  std::string year_text;
  if (const auto* label = cell(years.table, *year, "year").get_if<Value::Integer>())
    year_text = std::to_string(label->value);
  // Built from the year and not from the budget, so a second budget of the same year is refused
  // once the first has been apportioned.
  const Value reference = Value::Text{year_text};

  if (apportioned_before(transaction, documents, reference)) return std::unexpected(state_conflict("apportioned"));

  const std::vector<Row> all_rights = transaction.rows_of_table(rights.number);
  const std::optional<std::pair<i128, i128>> shares = sum_of_shares(rights.table, all_rights);
  if (!shares) return std::unexpected(set_error_column(make_invalid_error("too large"), "share_numerator"));
  const auto [numerator, denominator] = *shares;
  // The sum is in lowest terms, so a full set of shares arrives as 1/1. Three rights of 333/1000
  // make 999/1000 and are refused, with that fraction in the message.
  if (numerator != denominator) {
    return std::unexpected(set_error_column(
        make_invalid_error_from("the shares of the apartment rights make " + format_decimal(numerator, 0, 0) + "/" +
                                format_decimal(denominator, 0, 0) + ", not one whole"),
        "share_numerator"));
  }

  // A missing fee account is no refusal, unlike a missing reserve account or VAT code: the
  // operating line then gets a default Value as its account.
  const Value operating_account = [&]() -> Value {
    if (auto id = shipped_row_id(transaction, "ledger_account", "membership.membership_fees"))
      return Value::Reference{*id};
    return Value();
  }();
  // Required even when the budget has no reserve part, because it is checked before the amounts
  // are read.
  std::optional<std::uint64_t> reserve_account = settings_reference(transaction, "reserve_account");
  if (!reserve_account) {
    return std::unexpected(
        set_error_column(make_invalid_error("the settings name no reserve account"), "reserve_account"));
  }
  std::optional<std::uint64_t> exempt = shipped_row_id(transaction, "vat_code", "VVR");
  if (!exempt) return std::unexpected(set_error_column(make_invalid_error("no exempt VAT code"), "vat_code"));
  // The stored sum is used as it stands; the budget's lines are not added up again here.
  const i128 operating = cell_decimal(cell(budgets.table, *budget, "operating"));
  const i128 reserve = cell_decimal(cell(budgets.table, *budget, "reserve_dotation"));

  // One future invoice line; `word` is the key of its description, to which the year is appended.
  struct Part {
    i128 amount;
    Value account;
    std::string_view word;
    std::int64_t position;
  };
  const std::array<Part, 2> parts{Part{operating, operating_account, "tables.budget.operating", 1},
                                  Part{reserve, Value::Reference{*reserve_account}, "tables.budget.reserve_dotation", 2}};

  for (const Row& right : all_rights) {
    // This check runs inside the writing loop, so invoices of earlier rights may already be in the
    // transaction when it refuses. The caller must not commit after an error.
    std::optional<std::uint64_t> owner = owner_on(transaction, memberships, right.id, start->day);
    if (!owner) {
      std::int64_t index_number = 0;
      if (const auto* n = cell(rights.table, right, "index_number").get_if<Value::Integer>()) index_number = n->value;
      return std::unexpected(set_error_column(
          make_invalid_error_from("apartment right " + std::to_string(index_number) + " has no owner on " +
                                  format_date(start->day)),
          "apartment_right"));
    }
    // Added before its lines because they refer to its id. It is kept even when both parts come to
    // zero, and then has no lines.
    const std::uint64_t document =
        add_row(transaction, documents.number,
                make_row(documents.table, {{"type", enum_value(documents.table, "type", "invoice")},
                                           {"state", enum_value(documents.table, "state", "sent")},
                                           {"client", Value::Reference{*owner}},
                                           {"date", Value::Date{start->day}},
                                           {"reference", reference},
                                           {"apartment_right", Value::Reference{right.id}}}));
    const auto [n, d] = right_share(rights.table, right);
    for (const Part& part : parts) {
      // With 10000 cents and three rights of 1/3, each share is 3333 cents, so the invoices
      // together ask one cent less than the budget. The price is then 3333 times the scale factor,
      // 333300000000.
      const std::optional<i128> shared = rounded_share(part.amount, n, d);
      const std::optional<i128> price = shared ? checked_mul(*shared, kApportionAmountToPrice) : std::nullopt;
      if (!price) return std::unexpected(set_error_column(make_invalid_error("too large"), "price"));
      // Tested after rounding, so a share of a third of a cent leaves no line either. The reserve
      // line keeps position 2 even when the operating line is left out.
      if (*price == 0) continue;
      add_row(transaction, lines.number,
              make_row(lines.table, {{"document", Value::Reference{document}},
                                     {"position", Value::Integer{part.position}},
                                     {"description", Value::Text{look_up_word(call, part.word) + " " + year_text}},
                                     {"quantity", Value::Quantity{kApportionQuantityOne}},
                                     {"price", Value::Price{price_at_precision(transaction, *price)}},
                                     {"vat_code", Value::Reference{*exempt}},
                                     {"account", part.account}}));
    }
  }
  return {};
}

}  // namespace tarnivel
