// server/rows holds the rows interface under /a/{adm}: queries, rows by id, sums,
// writes and deletes, history, the event stream and attachments. Invariant: every request
// authenticates its session and binds the caller to the administration before its body
// is read; a read answers from one snapshot in the caller's view, and a write is one
// write transaction whose commit runs the modules' hooks.
//
// The routes of the rows interface under /a/{adm}:
//   POST   query                     rows_requests.h query_request
//   GET    rows/{table}?id=..        rows by ids
//   POST   rows/{table}              insert (201)
//   PATCH  rows/{table}/{id}         update
//   DELETE rows/{table}/{id}         delete (204, no body)
//   POST   sum/{table}/{index}       sums over a Sum index
//   GET    history/{table}/{id}      a row's versions
//   GET    today, GET settings
// {adm} and {id} are decimal numbers (an optional "+", leading zeros allowed); a segment
// that is not one is the router's plain-text 400. Every route runs on the blocking pool
// (authentication may write the server's database), but for the query and rows by ids:
// they begin on the connection's worker and hand the rest to the pool only when
// authentication must write or the query is not short (rows_requests.h).
#pragma once

#include <memory>

namespace tarnivel {

class Router;
class ServerTables;

void register_rows_routes(Router& router, std::shared_ptr<ServerTables> state);

}  // namespace tarnivel
