/*
 * Rebuilds one table's rows by running the logged operations into a map keyed by row id, so that a
 * later operation replaces what an earlier one left. The table list is kept up to date along the
 * way, because row operations name their table by its index in that list. The result pairs the
 * final definition with the gathered rows.
 */
#include "engine/db/logged_rows.h"

#include "engine/catalogue/schema_change.h"
#include "engine/log/log_segments.h"

namespace tarnivel {

std::expected<std::optional<LoggedTable>, std::string> read_logged_table(const std::string& log_dir,
                                                                         std::string_view name) {
  auto segments = list_segments(log_dir);
  if (!segments) return std::unexpected(log_dir + ": " + segments.error());
  std::vector<Table> tables;
  std::map<std::uint64_t, std::vector<Value>> rows;
  // Looked up afresh for each operation, since a catalogue or schema change may move the table.
  // Before the table exists this is nullopt, which equals no index, so row operations are passed
  // over.
  auto number = [&]() -> std::optional<std::uint32_t> {
    for (std::size_t i = 0; i < tables.size(); ++i)
      if (tables[i].name == name) return static_cast<std::uint32_t>(i);
    return std::nullopt;
  };
  for (const std::string& segment : *segments) {
    auto bytes = read_segment(log_dir, segment);
    if (!bytes) return std::unexpected(bytes.error());
    for (std::uint64_t p = 0; p < bytes->size();) {
      Frame f = read_frame(*bytes, p);
      if (f.status != FrameStatus::Whole) break;
      auto ops = read_body(f.body);
      if (!ops) return std::unexpected(segment + ".log at byte " + std::to_string(p) + ": " + ops.error().to_string());
      for (const Op& op : *ops) {
        if (const auto* c = op.get_if<Op::Catalogue>()) {
          if (c->catalogue) tables = clone_tables(c->catalogue->tables);
        } else if (const auto* a = op.get_if<Op::Alter>()) {
          if (a->change) (void)apply_schema_change(tables, *a->change);
        } else if (const auto* put = op.get_if<Op::Put>()) {
          if (put->table == number()) rows[put->id] = put->row;
        } else if (const auto* del = op.get_if<Op::Delete>()) {
          if (del->table == number()) rows.erase(del->id);
        } else if (const auto* erase = op.get_if<Op::Erase>()) {
          if (erase->table != number()) continue;
          // An Erase that carries a row keeps the id with those cells; without one the row goes.
          if (erase->row) {
            rows[erase->id] = *erase->row;
          } else {
            rows.erase(erase->id);
          }
        }
      }
      p = f.next;
    }
  }
  auto found = number();
  // The final list decides: a name it lacks gives none, even when rows were gathered earlier.
  if (!found) return std::optional<LoggedTable>();
  return std::optional<LoggedTable>(LoggedTable{std::move(tables[*found]), std::move(rows)});
}

}  // namespace tarnivel
