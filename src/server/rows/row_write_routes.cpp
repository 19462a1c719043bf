/*
 * Inserts and changes rows, and holds the checks and answers that deletion uses too. A prepare
 * function opens a write transaction, finds the table, refuses server-filled columns, parses the
 * cells, checks attachment rights and stores the row without committing. insert_row and update_row
 * then commit through commit_or_error, which turns a refusal into an API error. A change whose
 * expected version is out of date ends its transaction first and answers through conflict_error.
 * The last functions read the members of a request body.
 */
#include "server/rows/row_write_routes.h"

#include <boost/json.hpp>

#include <optional>
#include <utility>

#include "engine/db/commit.h"
#include "engine/db/transactions.h"
#include "engine/log/log_flush.h"
#include "engine/tables/row_masking.h"
#include "logic/core/accessors.h"
#include "logic/core/commit_error.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "server/rows/query_filter.h"
#include "server/state/rows_json.h"
#include "server/rows/rows_server.h"
#include "server/rows/table_rights.h"
#include "server/state/value_context_impl.h"

namespace tarnivel {

// Checks run from the name to the rights: a server name is settled before the catalogue is
// searched, and an unknown table is 404 before the role is looked at. The number returned is an
// index into the catalogue of this write transaction.
std::expected<std::uint32_t, ApiError> find_writable_table(const RowsServer& server, const WriteTransaction& write,
                                                           const std::vector<std::string>& roles,
                                                           std::string_view name, bool insert) {
  if (names_server_table(name)) return std::unexpected(insert ? make_error(404, "missing") : make_error(403, "role"));
  auto found = find_table(write.catalogue().tables, name);
  if (!found) return std::unexpected(make_error(404, "missing"));
  if (!may_write_table(server.rights, roles, name)) return std::unexpected(make_error(403, "role"));
  return found->number;
}

// A null pointer skips that side's checks. An insert passes the new cells, a delete the stored
// ones, and a change calls this twice: with the stored cells before comparing versions, and with
// the new cells once they are parsed.
std::expected<void, ApiError> refuse_attached_row_write(const RowsServer& server, const WriteTransaction& write,
                                                        const std::vector<std::string>& roles, std::uint32_t table,
                                                        const std::vector<Value>* stored,
                                                        const std::vector<Value>* written) {
  const std::vector<Table>& tables = write.catalogue().tables;
  if (stored != nullptr) {
    // One the caller may not see is missing to it, as when read; the answer of a write
    // that conflicts would otherwise show it.
    if (!may_see_attached_row(server.rights, roles, tables, table, *stored))
      return std::unexpected(make_error(404, "missing"));
    // The row is known to be visible by now, so the answer may admit that it exists and name the
    // column in the way.
    if (!may_change_attached_row(server.rights, roles, tables, table, *stored))
      return std::unexpected(set_error_column(make_error(403, "role"), "attached_to"));
  }
  if (written != nullptr && !may_change_attached_row(server.rights, roles, tables, table, *written))
    return std::unexpected(set_error_column(make_error(403, "role"), "attached_to"));
  return {};
}

// Uses up the transaction whatever the outcome; the caller must not touch it afterwards.
std::expected<std::uint64_t, ApiError> commit_or_error(WriteTransaction&& write) {
  // The catalogue itself is kept (it never changes), to name a refusal's table and column.
  const SharedCatalogue catalogue = write.shared_catalogue();
  // The catalogue pointer has to be taken before this move, as the transaction cannot be asked for
  // it later.
  auto committed = commit(std::move(write));
  if (!committed) return std::unexpected(map_commit_error(catalogue->tables, committed.error()));
  return *committed;
}

boost::json::value read_row_json(Engine& administration, const TransactionContext& caller, std::uint32_t table,
                                 std::uint64_t id) {
  ReadTransaction reader = begin_read(administration, caller);
  // The number may come from an earlier transaction's catalogue, so it is checked against this
  // reader's before use. An unknown table and an absent row both give null.
  if (table >= reader.catalogue().tables.size()) return nullptr;
  auto row = reader.read_row(table, id);
  if (!row) return nullptr;
  return row_to_json(reader.catalogue().tables, table, *row);
}

// The table number must belong to the catalogue passed in, because it indexes it unchecked. The
// caller's write transaction should be gone by now, as this may wait on the log.
ApiError conflict_error(Engine& administration, const TransactionContext& caller, const SharedCatalogue& catalogue,
                        std::uint32_t table, Row found) {
  // The write sees a commit's pages before readers do: readers see them once its record
  // is durable. A fresh reader could still show the version the caller expected, and its
  // retry on that version would be refused again. The answer waits for the version that
  // won to be durable, so that it never shows one a failed flush takes back.
  const std::shared_ptr<LogFlusher> flusher = administration.log.lock()->flusher;
  // If the flush fails, the version found did not become durable, so the row is read afresh
  // instead and may come back as null.
  if (!flusher->flush_through(found.tx))
    return add_error_field(make_error(409, "conflict"), "row", read_row_json(administration, caller, table, found.id));
  const Table& def = catalogue->tables[table];
  // The row was taken from a write transaction, so the cells restricted for the caller's roles are
  // masked here before it becomes JSON.
  if (restricts_any_column(def)) found = mask_restricted_cells(def, caller.roles, std::move(found));
  return add_error_field(make_error(409, "conflict"), "row", row_to_json(catalogue->tables, table, found));
}

// Builds the row from empty cells, one per column, and lets parse_row_values fill in those the
// request names. An early return drops the transaction uncommitted.
std::expected<PreparedInsert, ApiError> prepare_insert(const RowsServer& server, Engine& administration,
                                                       const TransactionContext& caller, std::string_view table,
                                                       const boost::json::object& row) {
  WriteTransaction write = begin_write(administration, caller);
  auto number = find_writable_table(server, write, caller.roles, table, true);
  if (!number) return std::unexpected(std::move(number.error()));
  // Refused before any cell is parsed, so a server-filled column is reported ahead of a bad value
  // elsewhere in the row.
  if (auto refused = refuse_auto_columns(server.auto_columns, table, row); !refused) {
    return std::unexpected(std::move(refused.error()));
  }

  const std::vector<Table>& tables = write.catalogue().tables;
  const Table& def = tables[*number];
  ServerValueContext context(tables, server.key);
  std::vector<Value> values(def.columns.size());
  // For {"amount": 5, "kind": "x"} this first pass sets just the kind, so the second pass judges
  // amount with kind x already in place. The second pass then reads the kind again, with the same
  // value. A bad kind is thus reported before other faulty cells.
  if (const auto* kind = row.if_contains("kind")) {
    boost::json::object first;
    first["kind"] = *kind;
    if (auto parsed = parse_row_values(tables, *number, values, first, caller.roles, context); !parsed) {
      return std::unexpected(std::move(parsed.error()));
    }
  }
  if (auto parsed = parse_row_values(tables, *number, values, row, caller.roles, context); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  // Needs the parsed cells to know what the new row would be attached to; there is no stored row
  // to check.
  if (auto refused = refuse_attached_row_write(server, write, caller.roles, *number, nullptr, &values); !refused)
    return std::unexpected(std::move(refused.error()));
  // Copied out while the transaction is still here, since def refers into its catalogue and the
  // transaction is moved away below.
  const bool single = def.single;
  std::uint64_t id = add_row(write, *number, std::move(values));
  return PreparedInsert{std::move(write), InsertedRow{*number, id, single}};
}

std::expected<InsertedRow, ApiError> insert_row(const RowsServer& server, Engine& administration,
                                                const TransactionContext& caller, std::string_view table,
                                                const boost::json::object& row) {
  auto prepared = prepare_insert(server, administration, caller, table, row);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Moves the transaction out of the prepared insert but leaves its row member intact, which is
  // why the table, id and single flag can still be returned after the commit.
  auto committed = commit_or_error(std::move(prepared->write));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return prepared->row;
}

// Checks in the order table, server-filled columns, row, attachment, version, and the first that
// fails decides the answer. An unknown id with a server-filled column in the set is therefore 400,
// not 404.
std::expected<PreparedWrite, ApiError> prepare_update(const RowsServer& server, Engine& administration,
                                                      const TransactionContext& caller, std::string_view table,
                                                      std::uint64_t id, std::uint64_t expect,
                                                      const boost::json::object& set) {
  // These three outlive the block below, so that the conflict can be answered once the transaction
  // is gone.
  std::uint32_t number = 0;
  Row winner;
  SharedCatalogue catalogue;
  {
    WriteTransaction write = begin_write(administration, caller);
    auto found = find_writable_table(server, write, caller.roles, table, false);
    if (!found) return std::unexpected(std::move(found.error()));
    number = *found;
    if (auto refused = refuse_auto_columns(server.auto_columns, table, set); !refused) {
      return std::unexpected(std::move(refused.error()));
    }
    auto stored = write.get_row(number, id);
    if (!stored) return std::unexpected(make_error(404, "missing"));
    // Must precede the version check: a conflict answer would otherwise show the stored row to a
    // caller who may not see it.
    if (auto refused = refuse_attached_row_write(server, write, caller.roles, number, &stored->values, nullptr);
        !refused)
      return std::unexpected(std::move(refused.error()));
    // With the stored version at 9, an expect of 9 goes on to the change, while 8 leaves the row
    // alone and reports version 9 as the winner.
    if (stored->tx == expect) {
      const std::vector<Table>& tables = write.catalogue().tables;
      ServerValueContext context(tables, server.key);
      // Starts from the stored cells, so columns the set leaves out keep their value: cells (1, 2)
      // with a set naming the second as 3 become (1, 3).
      std::vector<Value> values = std::move(stored->values);
      if (auto parsed = parse_row_values(tables, number, values, set, caller.roles, context); !parsed) {
        return std::unexpected(std::move(parsed.error()));
      }
      // Checked again on the new cells, or a change could move an attachment onto a row the caller
      // may not write.
      if (auto refused = refuse_attached_row_write(server, write, caller.roles, number, nullptr, &values); !refused)
        return std::unexpected(std::move(refused.error()));
      change_row(write, number, id, expect, std::move(values));
      return PreparedWrite{std::move(write), number};
    }
    winner = std::move(*stored);
    catalogue = write.shared_catalogue();
  }
  // The write transaction is dropped before the answer waits for the row's version.
  return std::unexpected(conflict_error(administration, caller, catalogue, number, std::move(winner)));
}

std::expected<std::uint32_t, ApiError> update_row(const RowsServer& server, Engine& administration,
                                                  const TransactionContext& caller, std::string_view table,
                                                  std::uint64_t id, std::uint64_t expect,
                                                  const boost::json::object& set) {
  auto prepared = prepare_update(server, administration, caller, table, id, expect, set);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  // Refusals by the commit surface here, after the preparation has succeeded. The table number is
  // a separate member and stays readable once the transaction has moved.
  auto committed = commit_or_error(std::move(prepared->write));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return prepared->table;
}

// The pointer leads into the body, which must outlive its use.
std::expected<const boost::json::object*, ApiError> read_row_member(const boost::json::object& body) {
  const auto* row = body.if_contains("row");
  if (row == nullptr || !row->is_object()) return std::unexpected(set_error_column(make_error(400, "required"), "row"));
  return &row->get_object();
}

// The reference leads into the body, or to a shared empty object that lasts as long as the
// program.
const boost::json::object& read_set_member(const boost::json::object& body) {
  static const boost::json::object kEmpty;
  const auto* set = body.if_contains("set");
  if (set == nullptr || !set->is_object()) return kEmpty;
  return set->get_object();
}

std::expected<std::uint64_t, ApiError> read_expect_member(const boost::json::object& body) {
  const auto* expect = body.if_contains("expect");
  std::optional<std::uint64_t> tx = expect != nullptr ? json_whole_u64(*expect) : std::nullopt;
  // Tests whether a number was read, not its value, so an expect of 0 is accepted. An absent
  // member and an unusable one get the same answer.
  if (!tx) return std::unexpected(set_error_column(make_error(400, "required"), "expect"));
  return *tx;
}

}  // namespace tarnivel
