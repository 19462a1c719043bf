/*
 * Answers the rows of one table for a list of ids as JSON text, in the order asked, with null
 * where a row is absent or withheld. The ids are read from the query string first, then the table
 * name is resolved against the caller's rights. Rows of the administration come through the
 * caller's own read transaction; those of server tables come through a second one on the server's
 * engine. Both paths write through the same lambda, which places commas and reserves space.
 */
#include "server/rows/rows_by_ids.h"

#include <boost/json.hpp>

#include <limits>

#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "release/release_document.h"
#include "server/rows/rows_server.h"
#include "server/rows/table_rights.h"
#include "server/state/server_row_json.h"
#include "types/decimal.h"

namespace tarnivel {
namespace {

ApiError invalid_id(std::string_view why) { return set_error_column(make_invalid_error(why), "id"); }

}  // namespace

// Repeated ids are kept and other parameters skipped: "id=3&x=1&id=3" gives 3, 3. No query gives
// an empty list.
std::expected<std::vector<std::uint64_t>, ApiError> read_query_ids(std::optional<std::string_view> query) {
  std::vector<std::uint64_t> ids;
  if (!query) return ids;
  std::string_view rest = *query;
  while (true) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (piece.size() >= 3 && piece.starts_with("id=")) {
      auto id = parse_decimal_u64(piece.substr(3));
      if (!id) return std::unexpected(invalid_id("id: a number"));
      ids.push_back(*id);
    }
    // Must leave before the step below: npos + 1 wraps to 0, which would remove nothing and read
    // the last piece again without end.
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  // Counts ids, duplicates included, not the other parameters.
  if (ids.size() > kMaxIdsPerRequest) return std::unexpected(invalid_id("at most 1000 ids"));
  return ids;
}

std::expected<std::string, ApiError> fetch_rows_by_ids(const RowsServer& server, bool administrator,
                                                       const TransactionContext& caller, Engine& administration,
                                                       std::uint64_t administration_id, std::string_view table,
                                                       std::optional<std::string_view> query) {
  auto ids = read_query_ids(query);
  if (!ids) return std::unexpected(std::move(ids.error()));

  ReadTransaction reader = begin_read(administration, caller);
  auto resolved =
      resolve_table(server.server, server.rights, administrator, caller.roles, reader.catalogue(), administration_id, table);
  if (!resolved) return std::unexpected(std::move(resolved.error()));

  std::string out = "{\"rows\":[";
  std::size_t answered = 0, written = 0, last = 0;  // ids answered, rows written, the last row's bytes
  auto write = [&](const std::optional<Row>& row, const RowJsonWriter& writer) {
    // Counts nulls too, so the commas and the number of ids left stay right.
    if (answered++) out += ',';
    if (!row) {
      out += "null";
      return;
    }
    // Rows of one table are much the same length: once the first is written, room for as
    // many more like it as ids are left (a quarter to spare); past that, for one more.
    const std::size_t left = ids->size() - answered + 1;
    // With 10 ids and a first row of 99 bytes, the second row asks for 100 * 9 / 4 * 5 + 64 = 1189
    // bytes, covering the nine left. The first row asks for 64, and a third after one of 99 bytes
    // for 262.
    RowJsonWriter::make_room(out, written++ == 1 ? (last + 1) * left / 4 * 5 + 64 : last * 2 + 64);
    const std::size_t before = out.size();
    writer.append(out, *row);
    last = out.size() - before;
  };
  if (!resolved->server) {
    const std::shared_ptr<const RowJsonWriter> writer = kept_row_writer(reader.shared_catalogue(), resolved->number);
    const std::vector<Table>& tables = reader.catalogue().tables;
    for (std::uint64_t id : *ids) {
      auto row = reader.read_row(resolved->number, id);
      // A row the caller may not see (an attachment of an unreadable row) answers as none.
      if (row && !may_see_attached_row(server.rights, caller.roles, tables, resolved->number, row->values)) row.reset();
      write(row, *writer);
    }
  } else {
    // Opened with an empty context, not the caller's: access was settled by resolve_table, and its
    // restriction is applied row by row below.
    ReadTransaction server_reader = begin_read(server.server, TransactionContext{});
    const RowJsonWriter writer(server_reader.catalogue().tables, resolved->number,
                               private_columns_of(server.release, resolved->name));
    for (std::uint64_t id : *ids) {
      auto row = server_reader.read_row(resolved->number, id);
      if (row && resolved->restriction) {
        const auto& [column, value] = *resolved->restriction;
        static const Value kNull{};
        // A row too short to hold the restricting column is compared as an empty value.
        const Value& cell = column < row->values.size() ? row->values[column] : kNull;
        // A row outside the restriction answers null, just like an id that does not exist.
        if (!are_values_equal(cell, value)) row.reset();
      }
      write(row, writer);
    }
  }
  out += "]}";
  return out;
}

}  // namespace tarnivel
