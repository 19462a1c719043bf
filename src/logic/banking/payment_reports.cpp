/*
 * Builds two reports from the call's read transaction and writes nothing. One lists the payments,
 * refunds, chargebacks and costs behind a single settlement; the other groups payments by method
 * over a span of days. Both need the online payments table and refuse without it, while a missing
 * refund or chargeback table just leaves its part out. Amounts are added and negated with the
 * wrapping helpers, and row labels are looked up in the call's language.
 */
#include "logic/banking/payment_reports.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/core/logic_state.h"
#include "logic/core/lookups.h"
#include "logic/banking/payment_amounts.h"
#include "logic/core/run_report.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// The report's word for a key, in the report's language.
Value word_cell(const ReportCall& call, std::string_view key) {
  return Value::Text{word_in_language(call.server.release, call.language, key)};
}

// An empty cell, or one that holds no reference, matches no id, so rows not yet linked to a
// settlement stay out.
bool refers_to(const Value& value, std::uint64_t id) {
  const auto* reference = value.get_if<Value::Reference>();
  return reference != nullptr && reference->id == id;
}

}  // namespace

// Costs and money going back are shown negative. Payments of 100.00, a refund of 20.00, fees of
// 1.00 and VAT of 0.21 give 100.00, -20.00, -1.00 and -0.21, which come to a net of 78.79.
std::expected<ReportResult, ApiError> settlement_report(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto settlements = transaction.table_by_name("settlement");
  if (!settlements) return std::unexpected(make_error(404, "missing"));
  auto online = transaction.table_by_name("online_payment");
  if (!online) return std::unexpected(make_error(404, "missing"));
  auto id = read_id_argument(call.arguments, "settlement");
  if (!id) return std::unexpected(std::move(id.error()));
  // An absent argument is refused here, on its column; one that cannot be read was already refused
  // by read_id_argument.
  if (!*id) return std::unexpected(set_error_column(make_error(400, "required"), "settlement"));
  std::optional<Row> settlement = transaction.read_row(settlements->number, **id);
  if (!settlement) return std::unexpected(make_error(404, "missing"));

  ReportResult result;
  // Every row below gives its five cells in this order, with an empty Value where a column does
  // not apply.
  result.columns = {
      report_column("kind", {Kind::Text, {}}, std::nullopt),
      report_column("reference", {Kind::Code, {}}, "tables.online_payment.reference"),
      report_column("relation", ColumnType::reference("relation"), "tables.online_payment.relation"),
      report_column("document", {Kind::AnyReference, {}}, "tables.online_payment.document"),
      report_column("amount", {Kind::Amount, {}}, "tables.online_payment.amount"),
  };
  const Table& payment_table = online->table;
  const std::array<Value, 1> key{Value::Reference{settlement->id}};
  // Kept as a list because the refunds and chargebacks below look up their payment in it first.
  const std::vector<Row> payments = find_rows_by_index(transaction, *online, "settlement", key);
  for (const Row& payment : payments) {
    result.rows.push_back({word_cell(call, "tables.online_payment"), clone_value(cell(payment_table, payment, "reference")),
                           clone_value(cell(payment_table, payment, "relation")),
                           clone_value(cell(payment_table, payment, "document")),
                           clone_value(cell(payment_table, payment, "amount"))});
  }
  for (std::string_view name : {std::string_view("payment_refund"), std::string_view("chargeback")}) {
    auto table = transaction.table_by_name(name);
    if (!table) continue;
    const Value kind = word_cell(call, "tables." + std::string(name));
    // Reads the whole table and filters it here, so no index on "settlement" is needed in these
    // two tables.
    for (const Row& row : transaction.rows_of_table(table->number)) {
      if (!refers_to(cell(table->table, row, "settlement"), settlement->id)) continue;
      std::optional<Row> payment;
      if (const auto* paid = cell(table->table, row, "online_payment").get_if<Value::Reference>()) {
        for (const Row& own : payments) {
          if (own.id == paid->id) payment = own;
        }
        // The payment may belong to another settlement, as when it was settled in January and
        // refunded in February, so it is then read by its id. If that finds nothing, the row still
        // appears, without relation and document.
        if (!payment) payment = transaction.read_row(online->number, paid->id);
      }
      result.rows.push_back(
          {kind, clone_value(cell(table->table, row, "reference")),
           payment ? clone_value(cell(payment_table, *payment, "relation")) : Value(),
           payment ? clone_value(cell(payment_table, *payment, "document")) : Value(),
           Value::Amount{negate_amount(cell_decimal(cell(table->table, row, "amount")))}});
    }
  }
  const Table& table = settlements->table;
  result.rows.push_back({word_cell(call, "tables.settlement.fees"), Value(), Value(), Value(),
                         Value::Amount{negate_amount(cell_decimal(cell(table, *settlement, "fees")))}});
  result.rows.push_back({word_cell(call, "tables.settlement.fees_vat"), Value(), Value(), Value(),
                         Value::Amount{negate_amount(cell_decimal(cell(table, *settlement, "fees_vat")))}});
  // The net is copied from the settlement and not added up from the rows above, so the report
  // shows a difference between them instead of hiding it.
  result.rows.push_back({word_cell(call, "tables.settlement.net"), Value(), Value(), Value(),
                         clone_value(cell(table, *settlement, "net"))});
  return result;
}

// Payments of 50.00 and 25.00 by one method, the second refunded in full, give one row: 2
// payments, amount 75.00, refunded 25.00. The amount stays gross; refunds are not taken off it.
std::expected<ReportResult, ApiError> payments_per_method(const ReportCall& call) {
  const ReadTransaction& transaction = call.transaction;
  auto online = transaction.table_by_name("online_payment");
  if (!online) return std::unexpected(make_error(404, "missing"));
  // Not checked here: without this table the refunded column is zero throughout.
  auto refunds = transaction.table_by_name("payment_refund");
  auto span = read_date_span(call.arguments);
  if (!span) return std::unexpected(std::move(span.error()));
  const std::optional<std::int32_t> first = span->from;
  const std::optional<std::int32_t> last = span->to;
  // Days are counted in the administration's zone. One hour ahead of UTC, a payment made at 23:30
  // UTC on 31 January falls on 1 February.
  const Zone zone = today_for_administration(transaction).zone;

  struct Group {
    std::int64_t payments = 0;
    i128 amount = 0;
    i128 refunded = 0;
  };
  std::map<std::string, Group> groups;  // ascending byte order of the method's name
  const Table& table = online->table;
  for (const Row& payment : transaction.rows_of_table(online->number)) {
    // Refunded and charged-back payments were paid first, so they still count; a payment in
    // another state is left out.
    if (!is_choice(table, payment.values, "state", "paid") && !is_choice(table, payment.values, "state", "refunded") &&
        !is_choice(table, payment.values, "state", "charged_back")) {
      continue;
    }
    const auto* moment = cell(table, payment, "paid_on").get_if<Value::Timestamp>();
    if (moment == nullptr) moment = cell(table, payment, "created").get_if<Value::Timestamp>();
    // A payment with neither moment cannot be placed on a day and is left out, even when no span
    // was asked for.
    if (moment == nullptr) continue;
    const std::int32_t day = local_date_of(moment->micros, zone);
    // Both ends are inclusive, and an end that was not given does not limit.
    if ((first && day < *first) || (last && day > *last)) continue;
    i128 refunded = 0;
    if (refunds) {
      const std::array<Value, 1> key{Value::Reference{payment.id}};
      // Refunds follow their payment's day, whatever their own date or state: a January payment
      // refunded in February counts as refunded in January.
      for (const Row& refund : find_rows_by_index(transaction, *refunds, "online_payment", key)) {
        refunded = add_amounts(refunded, cell_decimal(cell(refunds->table, refund, "amount")));
      }
    }
    // Payments without a method share the group of those whose method is "other". The first
    // payment of a method creates its group, starting from zero.
    Group& group = groups[std::string(enum_choice_of(table, payment.values, "method").value_or("other"))];
    group.payments += 1;
    group.amount = add_amounts(group.amount, cell_decimal(cell(table, payment, "amount")));
    group.refunded = add_amounts(group.refunded, refunded);
  }

  ReportResult result;
  result.columns = {
      report_column("method", {Kind::Text, {}}, "tables.online_payment.method"),
      report_column("payments", {Kind::Integer, {}}, std::nullopt),
      report_column("amount", {Kind::Amount, {}}, "tables.online_payment.amount"),
      report_column("refunded", {Kind::Amount, {}}, std::nullopt),
  };
  // Rows follow the stored method names, not the translated words, so their order is the same in
  // each language. With no matching payments the report has columns but no rows.
  for (const auto& [method, group] : groups) {
    result.rows.push_back({word_cell(call, "tables.online_payment.method." + method), Value::Integer{group.payments},
                           Value::Amount{group.amount}, Value::Amount{group.refunded}});
  }
  return result;
}

}  // namespace tarnivel
