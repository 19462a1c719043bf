/*
 * Bills a contribution run: active memberships valid on the run's date become priced lines,
 * grouped into one invoice per member, and valid group places with a fee add lines to those
 * invoices. All lines are gathered and priced before the first invoice is written, and the run's
 * member count and total are stored last. A separate lookup finds a run's invoices again, by a
 * link column where the documents have one and otherwise by date and kind of client; the
 * collection of direct debits starts from it.
 */
#include "logic/marketing/membership_contributions.h"
#include "types/decimal.h"

#include <map>
#include <optional>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/marketing/membership_hook.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// 12.50 is 1,250 in hundredths and 125,000,000,000 as a Price.
constexpr i128 kHundredthsToPrice = 100'000'000;  // an amount in hundredths as a Price
constexpr int kMonthsOfAYear = 12;

// The price of a line for the run's months of a fee for `fee_months`, rounded to the cent;
// 400 "invalid" "too large" on `fee` when it leaves the range.
std::expected<i128, ApiError> contribution_price(i128 fee, int run_months, int fee_months) {
  // A yearly fee of 120.00 in a run of three months is 12,000 * 3 / 12 = 3,000, so 30.00. Rounding
  // happens here, before the change of scale, so that the price is always a whole number of cents.
  auto amount = or_too_large(checked_mul_div(fee, run_months, fee_months), "fee");
  if (!amount) return amount;
  return or_too_large(checked_mul(*amount, kHundredthsToPrice), "fee");
}

// One line of a member's invoice, gathered before anything is written.
struct ContributionLine {
  std::string description;
  Value vat_code;
  i128 price = 0;  // scale 10
  Value account;
};

// A row without a validity is not valid on any day.
bool valid_on(const Table& table, const Row& row, std::int32_t day) {
  const auto* valid = cell(table, row, "valid").get_if<Value::Validity>();
  return valid != nullptr && validity_holds(*valid, day);
}

}  // namespace

// Returns an empty list when there is no sales document table. The `run` id decides when documents
// carry the link column; `run_date` matters only when they do not.
std::vector<Row> invoices_of_run(const RowSource& source, std::uint64_t run, std::int32_t run_date) {
  std::vector<Row> invoices;
  auto documents = source.table_by_name("sales_document");
  if (!documents) return invoices;
  const Table& table = documents->table;
  const bool linked = has_column(table, "contribution_run");
  auto relations = source.table_by_name("relation");
  for (Row& document : source.rows_of_table(documents->number)) {
    if (!is_choice(table, document.values, "type", "invoice")) continue;
    if (linked) {
      if (cell(table, document, "contribution_run") != Value(Value::Reference{run})) continue;
    } else {
      // Without the link column the run is inferred: an invoice belongs to it when it bears the
      // run's date and its client is a relation of kind member.
      const auto* date = cell(table, document, "date").get_if<Value::Date>();
      if (date == nullptr || date->day != run_date || !relations) continue;
      auto client = reference_id(cell(table, document, "client"));
      if (!client) continue;
      std::optional<Row> relation = source.get_row(relations->number, *client);
      if (!relation || !is_choice(relations->table, relation->values, "kind", "member")) continue;
    }
    invoices.push_back(std::move(document));
  }
  return invoices;
}

// Works in three stages: membership lines, then group lines, then the writing of invoices and run
// totals. Errors in a fee or VAT code surface in the first two, before any row is added.
std::expected<void, ApiError> invoice_contributions(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  auto runs = transaction.table_by_name("contribution_run");
  auto memberships = transaction.table_by_name("membership");
  auto types = transaction.table_by_name("member_type");
  auto documents = transaction.table_by_name("sales_document");
  auto lines = transaction.table_by_name("sales_line");
  if (!runs || !memberships || !types || !documents || !lines) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> run = transaction.get_row(runs->number, *call.row);
  if (!run) return std::unexpected(make_error(404, "missing"));
  const auto* run_date = cell(runs->table, *run, "date").get_if<Value::Date>();
  if (run_date == nullptr) return std::unexpected(make_error(404, "missing"));
  const std::int32_t date = run_date->day;

  const int run_months = period_months(enum_choice_of(runs->table, run->values, "period").value_or("year"));
  std::int64_t year = civil_from_day(date).year;
  // The run's own `year` wins over the year of its date, so a run dated in December can be
  // labelled with the next year. It appears only in the line descriptions and does not affect
  // validity or price.
  if (const auto* given = cell(runs->table, *run, "year").get_if<Value::Integer>()) year = given->value;
  const std::string year_text = std::to_string(year);
  const std::optional<std::uint64_t> default_account =
      shipped_row_id(transaction, "ledger_account", "membership.membership_fees");
  const Value default_account_cell = reference_or_null(default_account);

  // Keyed by member, so several memberships of one person share an invoice, and invoices are
  // created in ascending member id.
  std::map<std::uint64_t, std::vector<ContributionLine>> by_member;
  const Table& membership_table = memberships->table;
  const Table& type_table = types->table;
  for (const Row& membership : transaction.rows_of_table(memberships->number)) {
    if (!is_choice(membership_table, membership.values, "state", "active")) continue;
    if (!valid_on(membership_table, membership, date)) continue;
    auto member = reference_id(cell(membership_table, membership, "member"));
    auto type_id = reference_id(cell(membership_table, membership, "type"));
    if (!member || !type_id) continue;
    std::optional<Row> type = transaction.get_row(types->number, *type_id);
    if (!type) continue;

    const Value& own_fee = cell(membership_table, membership, "fee");
    // Only a null fee falls back to the type's fee; a stored zero is kept and gives a line of
    // zero.
    const i128 fee = own_fee.is_null() ? cell_decimal(cell(type_table, *type, "fee")) : cell_decimal(own_fee);
    const int type_months = period_months(enum_choice_of(type_table, type->values, "period").value_or("yearly"));
    Value account = clone_value(cell(type_table, *type, "revenue_account"));
    // A type without a revenue account uses the shipped default, which is itself null when that
    // row is not found.
    if (!account.is<Value::Reference>()) account = clone_value(default_account_cell);
    const std::string name(cell_text(cell(type_table, *type, "name")));
    Value vat_code = clone_value(cell(type_table, *type, "vat_code"));
    // One member type without a VAT code refuses the whole run rather than leaving its members
    // out.
    if (vat_code.is_null())
      return std::unexpected(
          set_error_column(make_invalid_error_from("the member type " + name + " names no VAT code"), "vat_code"));
    auto price = contribution_price(fee, run_months, type_months);
    if (!price) return std::unexpected(std::move(price.error()));
    by_member[*member].push_back(
        ContributionLine{name + " " + year_text, std::move(vat_code), *price, std::move(account)});
  }

  auto groups = transaction.table_by_name("member_group");
  auto places = table_having_columns(transaction.catalogue().tables, "group_member", {"group", "member", "valid"});
  if (groups && places) {
    const Table& place_table = places->table;
    for (const Row& place : transaction.rows_of_table(places->number)) {
      if (!valid_on(place_table, place, date)) continue;
      auto member = reference_id(cell(place_table, place, "member"));
      auto group_id = reference_id(cell(place_table, place, "group"));
      if (!member || !group_id) continue;
      std::optional<Row> group = transaction.get_row(groups->number, *group_id);
      const i128 fee = cell_decimal(cell(place_table, place, "fee"));
      auto invoiced = by_member.find(*member);
      // Group fees only extend an invoice that a membership has already started; someone with a
      // group place but no billed membership gets none.
      if (!group || fee == 0 || invoiced == by_member.end()) continue;
      const std::string name(cell_text(cell(groups->table, *group, "name")));
      // Group fees are taken as yearly amounts: 60.00 in a run of three months becomes 15.00.
      auto price = contribution_price(fee, run_months, kMonthsOfAYear);
      if (!price) return std::unexpected(std::move(price.error()));
      // A group has no VAT code of its own here, so the line copies that of the member's first
      // line. That line always exists and comes from a membership, whose VAT code was checked
      // above.
      invoiced->second.push_back(ContributionLine{name + " " + year_text,
                                                  clone_value(invoiced->second.front().vat_code), *price,
                                                  clone_value(default_account_cell)});
    }
  }

  i128 total = 0;
  for (auto& [member, member_lines] : by_member) {
    const std::uint64_t document = add_row(
        transaction, documents->number,
        make_row(documents->table, {{"type", enum_value(documents->table, "type", "invoice")},
                                    {"state", enum_value(documents->table, "state", "sent")},
                                    {"client", Value::Reference{member}},
                                    {"date", Value::Date{date}},
                                    {"contribution_run", Value::Reference{run->id}}}));
    // Starts anew for each invoice and is incremented before use, so positions run from 1.
    std::int64_t position = 0;
    for (ContributionLine& line : member_lines) {
      add_row(transaction, lines->number,
              make_row(lines->table, {{"document", Value::Reference{document}},
                                      {"position", Value::Integer{++position}},
                                      {"description", Value::Text{line.description}},
                                      {"quantity", Value::Quantity{kOneQuantity}},
                                      {"price", Value::Price{price_at_precision(transaction, line.price)}},
                                      {"vat_code", std::move(line.vat_code)},
                                      {"account", std::move(line.account)}}));
      // Only the VAT code and account were moved out of the line, so its price is still usable.
      // Dividing takes it back to hundredths, 300,000,000,000 to 3,000, for the run's total.
      if (auto added = add_or_too_large(total, divide_decimal(line.price, kHundredthsToPrice), "total"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }

  // The whole row is written back, so it is read again to keep any column that changed in this
  // transaction since the start.
  std::optional<Row> current = transaction.get_row(runs->number, run->id);
  if (!current) return std::unexpected(make_error(404, "missing"));
  std::vector<Value> values = current->values;
  // Counts the members invoiced, not their memberships or lines; a run that bills no one stores
  // zero for both figures.
  set_cell(runs->table, values, "members", Value::Integer{static_cast<std::int64_t>(by_member.size())});
  set_cell(runs->table, values, "total", Value::Amount{total});
  write_row_if_changed(transaction, *runs, run->id, std::move(values));
  return {};
}

}  // namespace tarnivel
