/*
 * Works out the last day on which a relation must be kept, reading from a single read transaction
 * and writing nothing. retention_end gathers the relation and its referrers through two levels of
 * the refs tree, and takes the highest transaction number and the latest explicit date found among
 * their rows. The transaction's local date goes to fiscal_year_end, and the result plus seven
 * years is weighed against the explicit date.
 */
#include "server/backup/retention.h"

#include <algorithm>

#include "engine/tables/row_fetch.h"
#include "engine/db/row_history.h"
#include "engine/tables/table_trees.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {

namespace {

// The rows that refer to the row, from the snapshot's tree "refs", in key order.
std::vector<TableRowId> referrers_at_snapshot(const ReadTransaction& reader, std::uint32_t table, std::uint64_t id) {
  std::vector<TableRowId> out;
  KeyRangeIter entries = scan_prefix_at_snapshot(reader.snapshot(), kRefsTree, table_row_key(table, id));
  std::string_view key, value;
  while (entries.next_view(key, value)) {
    // The fixed offsets below need exactly 24 bytes: 12 for the row referred to, 4 for the source
    // table and 8 for the source id, both big-endian. Table bytes 0, 0, 1, 2 give 258.
    if (key.size() != 24) continue;
    std::uint32_t source = 0;
    for (int i = 12; i < 16; ++i) source = (source << 8) | static_cast<std::uint8_t>(key[i]);
    out.push_back({source, read_be64(key.substr(16))});
  }
  return out;
}

// Checks the table number before it is used as an index; a number beyond the catalogue reads as no
// row.
std::optional<Row> row_at_snapshot(const ReadTransaction& reader, std::uint32_t table, std::uint64_t id) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  if (table >= tables.size()) return std::nullopt;
  return fetch_row_at_snapshot(reader.snapshot(), tables, table, id);
}

}  // namespace

std::int32_t fiscal_year_end(const ReadTransaction& reader, std::int32_t day) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  if (std::optional<FoundTable> years = find_table(tables, "fiscal_year")) {
    RowScan scan = scan_rows_at_snapshot(reader.snapshot(), tables, years->number);
    while (std::optional<Row> row = next_row(scan)) {
      const auto* start = cell(years->table, *row, "start").get_if<Value::Date>();
      const auto* end = cell(years->table, *row, "end").get_if<Value::Date>();
      // Both ends are inclusive. A row that lacks either date is passed over.
      if (start && end && start->day <= day && day <= end->day) return end->day;
    }
  }
  unsigned month = 1;
  if (std::optional<FoundTable> settings = find_table(tables, "settings")) {
    if (std::optional<Row> row = row_at_snapshot(reader, settings->number, 1)) {
      const auto* start = cell(settings->table, *row, "fiscal_year_start").get_if<Value::Integer>();
      if (start && start->value >= 1 && start->value <= 12) month = static_cast<unsigned>(start->value);
    }
  }
  const CivilDate date = civil_from_day(day);
  // With month 7, 15 August 2024 gives year 2025 and so 30 June 2025, while 15 May 2024 stays in
  // 2024 and gives 30 June 2024. With month 1 the result is 31 December of the day's own year.
  const std::int32_t year = date.month >= month ? date.year + 1 : date.year;
  return day_from_civil(year, month, 1) - 1;
}

std::optional<std::int32_t> retention_end(const ReadTransaction& reader, std::uint32_t relation_table,
                                          std::uint64_t relation_id) {
  const std::vector<Table>& tables = reader.catalogue().tables;
  std::optional<Row> relation = row_at_snapshot(reader, relation_table, relation_id);
  if (!relation) return std::nullopt;
  const Zone zone = today_for_administration(reader).zone;
  const std::string& relation_name = tables[relation_table].name;

  std::uint64_t newest = relation->tx;
  std::optional<std::int32_t> keep_until;
  auto count = [&](std::uint32_t table, const Row& row) {
    newest = std::max(newest, row.tx);
    if (const auto* until = cell(tables[table], row, "retention_until").get_if<Value::Date>())
      keep_until = std::max(keep_until.value_or(until->day), until->day);
  };
  count(relation_table, *relation);

  std::vector<TableRowId> group = referrers_at_snapshot(reader, relation_table, relation_id);
  // Fixed before the loop, because the loop appends to the group; testing the growing size would
  // follow references beyond the second level.
  const std::size_t first_level = group.size();
  for (std::size_t i = 0; i < first_level; ++i) {
    const TableRowId ref = group[i];
    std::optional<Row> row = row_at_snapshot(reader, ref.table, ref.id);
    // A row that refers in some other way stays in the group and still counts, but its own
    // referrers are not added.
    if (!row || !refers_as_parent(tables, ref.table, row->values, relation_name, relation_id)) continue;
    for (const TableRowId& second : referrers_at_snapshot(reader, ref.table, ref.id)) group.push_back(second);
  }
  // A row can be in the group twice, which is harmless since only maxima are taken.
  for (const TableRowId& ref : group)
    if (std::optional<Row> row = row_at_snapshot(reader, ref.table, ref.id)) count(ref.table, *row);

  auto at = read_transaction(reader, newest);
  if (!at) return std::nullopt;
  const std::int32_t day = local_date_of(*at, zone);
  const std::int32_t kept = add_to_date(fiscal_year_end(reader, day), 7, TimeUnit::Year);
  // A last write on 15 August 2024 in a calendar fiscal year gives 31 December 2031; an explicit
  // date can lengthen that but not shorten it.
  return keep_until ? std::max(kept, *keep_until) : kept;
}

}  // namespace tarnivel
