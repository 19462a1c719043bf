// DELETE /a/{adm}/rows/{table}/{id}: deletes a row that is still the version the client
// saw ("expect"), and with it every row that hangs from it through a parent column (a
// Reference flagged `parent`), their children and so on, deepest first, all in the one
// transaction. Any other row still pointing at a deleted row makes the commit refuse the
// whole delete (409 "referenced", "by" naming the rows in the way). The client's "reason"
// goes into the log record's header.
//
// Children are deleted whatever the caller's role may write: the writable set is checked
// for the table of the request alone.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "server/rows/row_write_routes.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;
struct TransactionContext;
class WriteTransaction;

// delete_row up to its commit; the transaction carries the reason.
std::expected<PreparedWrite, ApiError> prepare_delete(const RowsServer& server, Engine& administration,
                                                      const TransactionContext& caller, std::string_view table,
                                                      std::uint64_t id, std::uint64_t expect,
                                                      std::optional<std::string> reason);

std::expected<void, ApiError> delete_row(const RowsServer& server, Engine& administration,
                                         const TransactionContext& caller, std::string_view table, std::uint64_t id,
                                         std::uint64_t expect, std::optional<std::string> reason);

// The body's "reason" when it is a string; any other kind counts as none.
std::optional<std::string> read_reason_member(const boost::json::object& body);

// Deletes the row's children, then the row (when its stored tx is `expect`) inside the
// transaction; a refusal is kept by the transaction for its commit. A row already on the
// way out higher up (parent columns that loop) is not visited twice.
void remove_row_with_children(WriteTransaction& write, std::uint32_t table, std::uint64_t id, std::uint64_t expect);

}  // namespace tarnivel
