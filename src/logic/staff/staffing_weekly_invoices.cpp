/*
 * Bills approved hours in two passes. The first reads the hours table and groups what is due by
 * client and week, then by placement and kind, summing seconds; it writes nothing. The second
 * creates one document per outer key and one line per inner key, then stores the line's id on the
 * hours behind it. Both loops over the groups rely on the map's fixed order to match lines to
 * hours.
 */
#include "logic/staff/staffing_weekly_invoices.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_builder.h"
#include "logic/core/lookups.h"
#include "logic/ledger/people_periods.h"
#include "logic/common/rounding.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The hours that will share one invoice line: their ids, to be marked once the line exists, and
// the sum of their durations in seconds.
struct LineGroup {
  std::vector<std::uint64_t> hours;
  std::int64_t seconds = 0;
};

// (placement, kind) -> the group; std::string compares byte by byte, a prefix first.
using LineGroups = std::map<std::pair<std::uint64_t, std::string>, LineGroup>;

}  // namespace

std::expected<void, ApiError> prepare_weekly_invoices(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto placements = transaction.table_by_name("placement");
  auto hours = transaction.table_by_name("placement_hour");
  if (!placements || !hours) return std::unexpected(make_error(404, "missing"));
  const Table& placement_table = placements->table;
  const Table& hour_table = hours->table;
  const std::int32_t this_monday = monday_of(call.today);

  // The Monday stands for the whole week, so hours from different days of a week meet under one
  // key.
  std::map<std::pair<std::uint64_t, std::int32_t>, LineGroups> invoices;  // (client, Monday)
  std::map<std::uint64_t, std::optional<std::uint64_t>> clients;          // placement -> its client
  for (const Row& hour : transaction.rows_of_table(hours->number)) {
    if (!is_choice(hour_table, hour.values, "approval", "approved")) continue;
    if (!cell(hour_table, hour, "invoice_line").is_null()) continue;
    const auto* placement_ref = cell(hour_table, hour, "placement").get_if<Value::Reference>();
    const auto* date = cell(hour_table, hour, "date").get_if<Value::Date>();
    if (placement_ref == nullptr || date == nullptr) continue;
    const std::int32_t monday = monday_of(date->day);
    // If today is a Wednesday, an hour from last Sunday has an earlier Monday and is billed, while
    // one from this Monday waits until next week.
    if (monday >= this_monday) continue;
    // Remembers the answer per placement, including "no client" as an empty value, so that a
    // placement with many hours is read once in this pass.
    auto known = clients.find(placement_ref->id);
    if (known == clients.end()) {
      std::optional<std::uint64_t> client;
      if (std::optional<Row> placement = transaction.get_row(placements->number, placement_ref->id)) {
        if (const auto* ref = cell(placement_table, *placement, "client").get_if<Value::Reference>()) client = ref->id;
      }
      known = clients.emplace(placement_ref->id, client).first;
    }
    if (!known->second) continue;
    std::optional<std::string_view> kind = enum_choice_of(hour_table, hour.values, "kind");
    // An hour without a kind joins the "normal" line. The subscripts create the invoice and the
    // group on first use, so no group is without hours.
    LineGroup& group = invoices[{*known->second, monday}][{placement_ref->id, std::string(kind.value_or("normal"))}];
    group.hours.push_back(hour.id);
    // An hour without a duration adds no seconds but stays in the group, and is marked as billed
    // with it. An overflow returns from here, before any invoice has been created.
    if (const auto* duration = cell(hour_table, hour, "duration").get_if<Value::Duration>()) {
      if (auto added = add_seconds_or_too_large(group.seconds, duration->seconds, "duration"); !added)
        return std::unexpected(std::move(added.error()));
    }
  }
  if (invoices.empty()) return {};

  const std::optional<std::uint64_t> account =
      find_shipped_row(transaction, "ledger_account", "staffing.secondment_and_staffing");
  for (const auto& [invoice_key, groups] : invoices) {
    const auto& [client, monday] = invoice_key;
    std::vector<SalesLineSpec> lines;
    for (const auto& [group_key, group] : groups) {
      const auto& [placement_id, kind] = group_key;
      std::optional<Row> placement = transaction.get_row(placements->number, placement_id);
      if (!placement) return std::unexpected(make_error(404, "missing"));
      std::optional<std::uint64_t> candidate;
      if (const auto* ref = cell(placement_table, *placement, "candidate").get_if<Value::Reference>())
        candidate = ref->id;
      SalesLineSpec line;
      line.description = std::string(cell_text(cell(placement_table, *placement, "function"))) + " \u2014 " +
                         relation_name(transaction, candidate) + " (" + kind + "), " + format_date(monday);
      // One hour becomes 10,000,000,000 quantity units: 27,000 seconds (7.5 hours) gives
      // 75,000,000,000. The cast comes first because the product would overflow 64 bits beyond
      // about 922 million seconds. The division drops the remainder, so it is done once on the sum
      // and not per hour.
      line.quantity = static_cast<i128>(group.seconds) * 10'000'000'000 / 3600;
      line.price = cell_decimal(cell(placement_table, *placement, "rate"));
      line.account = account;
      lines.push_back(std::move(line));
    }
    std::optional<CreatedSalesDocument> invoice =
        create_sales_document(transaction, "invoice", client, call.today, std::nullopt, std::move(lines));
    if (!invoice) return std::unexpected(make_error(404, "missing"));
    std::size_t at = 0;
    // Walks the groups in the order in which their lines were built, so position `at` in the
    // created lines belongs to this group. Changing the order of either loop alone would tie hours
    // to the wrong line.
    for (const auto& [group_key, group] : groups) {
      if (at >= invoice->lines.size()) break;
      const Value line{Value::Reference{invoice->lines[at++]}};
      // The first pass skips hours with this cell filled, so this write is what keeps them out of
      // the next run.
      for (std::uint64_t hour : group.hours) set_row_column(transaction, *hours, hour, "invoice_line", line);
    }
  }
  return {};
}

}  // namespace tarnivel
