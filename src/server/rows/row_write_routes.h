// Row writes of the rows interface: POST /a/{adm}/rows/{table} inserts a row and
// PATCH /a/{adm}/rows/{table}/{id} changes one, each in one write transaction of the
// administration whose commit runs the business modules' hooks and the engine's checks.
//
// Every write (these and the delete of row_delete.h) first finds the table: a visible
// administration table whose name is in the writable set of the caller's first role. A
// "server." name never names one: 404 "missing" for an insert, 403 "role" for a change or
// a delete. Then a key naming a column the server fills itself is 400 "auto"; the cells
// are read with their type's checks (400 "unknown", 403 "role", 400 with the check's
// code); a refusal of the commit comes back through map_commit_error. Changes are
// optimistic: the client names the tx of the version it saw ("expect"), and a row
// changed since is 409 "conflict" with the row as it now is under "row".
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/db/transactions.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;
class WriteTransaction;

// The table a write names, checked against the caller's rights. `insert` decides the
// answer for a "server." name (404 "missing" for an insert, else 403 "role").
std::expected<std::uint32_t, ApiError> find_writable_table(const RowsServer& server, const WriteTransaction& write,
                                                           const std::vector<std::string>& roles,
                                                           std::string_view name, bool insert);

// A write of an attachment row is a write of the row it is attached to (table_rights.h):
// a stored row the caller may not see is 404 "missing"; one attached to a row whose
// table the caller may not write, or a written row that would be, is 403 "role" with the
// column "attached_to". Either row may be absent (an insert, a deletion).
std::expected<void, ApiError> refuse_attached_row_write(const RowsServer& server, const WriteTransaction& write,
                                                        const std::vector<std::string>& roles, std::uint32_t table,
                                                        const std::vector<Value>* stored,
                                                        const std::vector<Value>* written);

// Commits; a refusal becomes its ApiError, named by the transaction's catalogue.
std::expected<std::uint64_t, ApiError> commit_or_error(WriteTransaction&& write);

// The row as the caller may see it now, in a fresh read transaction; null when it is
// not there.
boost::json::value read_row_json(Engine& administration, const TransactionContext& caller, std::uint32_t table,
                                 std::uint64_t id);

// 409 "conflict" with, under "row", the row as the caller may see it in the version a
// write found (of the catalogue it read): the version of the commit that won, once it is
// durable.
ApiError conflict_error(Engine& administration, const TransactionContext& caller, const SharedCatalogue& catalogue,
                        std::uint32_t table, Row found);

struct InsertedRow {
  std::uint32_t table = 0;
  std::uint64_t id = 0;
  bool single = false;  // the table holds one row: the product's rows are shipped after it
};

// The "kind" cell is read first, so that columns restricted per kind are judged by the
// new row's kind wherever "kind" stands in the object.
std::expected<InsertedRow, ApiError> insert_row(const RowsServer& server, Engine& administration,
                                                const TransactionContext& caller, std::string_view table,
                                                const boost::json::object& row);

// The same insert up to its commit: the write transaction holding the new row, and where
// it stands; committing it (commit_or_error, or commit_then and map_commit_error) ends it.
struct PreparedInsert {
  WriteTransaction write;
  InsertedRow row;
};
std::expected<PreparedInsert, ApiError> prepare_insert(const RowsServer& server, Engine& administration,
                                                       const TransactionContext& caller, std::string_view table,
                                                       const boost::json::object& row);

// The cells of "set" replace the stored ones (a restricted column before "kind" in the
// object is judged by the stored kind); the row gets a new version even when "set" is
// empty. Answers the table's number.
std::expected<std::uint32_t, ApiError> update_row(const RowsServer& server, Engine& administration,
                                                  const TransactionContext& caller, std::string_view table,
                                                  std::uint64_t id, std::uint64_t expect,
                                                  const boost::json::object& set);

// A change or a delete up to its commit: the write transaction holding it, and the number
// of the table named; committing it (commit_or_error, or commit_then and
// map_commit_error) ends it.
struct PreparedWrite {
  WriteTransaction write;
  std::uint32_t table = 0;
};
// update_row up to its commit.
std::expected<PreparedWrite, ApiError> prepare_update(const RowsServer& server, Engine& administration,
                                                      const TransactionContext& caller, std::string_view table,
                                                      std::uint64_t id, std::uint64_t expect,
                                                      const boost::json::object& set);

// The route bodies: "row" must be an object (else 400 "required" column "row"); "set"
// counts as {} unless it is an object; "expect" must be a whole number from 0 within 64
// bits (else 400 "required" column "expect").
std::expected<const boost::json::object*, ApiError> read_row_member(const boost::json::object& body);
const boost::json::object& read_set_member(const boost::json::object& body);
std::expected<std::uint64_t, ApiError> read_expect_member(const boost::json::object& body);

}  // namespace tarnivel
