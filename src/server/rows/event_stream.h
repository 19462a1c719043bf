// GET /a/{adm}/events[?since=N]: the stream of the transactions committed to an
// administration, as server-sent events (content-type text/event-stream, cache-control
// no-cache, status 200):
//
//   event: tx\ndata: {"tx": n, "at": "<UTC timestamp>", "origin": "client" | "import" |
//       "system" | "migration", "rows": [{"table": name, "id": n, "row": row or null}]}\n\n
//   event: reset\ndata: {}\n\n     what follows does not continue from where the client is
//   :\n\n                          keep-alive, after the interval passes without an event
//
// "rows" holds the changed rows the caller may read (a table hidden, or outside the
// rights of the caller's first role, is left out; a caller without roles, or whose role
// has no rights, sees none), each masked for the caller's roles, with "row" null for a
// deletion. An event is sent even when it keeps no row.
//
// With `since` the transactions after it are sent first, read back from the log; a
// `since` beyond the administration's last transaction, and a stream that fell more than
// the commit channel's capacity behind, get "reset" instead. A newer stream of the same
// session ends the older one; so do the session's deletion, its account's deactivation,
// and a removed or changed access row, noticed before each event and each keep-alive.
//
// Refusals before the stream begins: 401 "session", 429 "pace", 404 "missing", 400
// "invalid" column "since" (why "since: a number"), and 500 "unknown" when the missed
// transactions cannot be read from the log.
//
// A stream never holds a thread while it waits: it waits on the runtime's timers and is
// woken by the commit channel and by its session's counter (stream_counters.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

class Router;
class ServerTables;

struct EventStreamOptions {
  // The quiet time after which the keep-alive comment is sent.
  std::chrono::milliseconds keep_alive{15000};
};

void register_event_routes(Router& router, std::shared_ptr<ServerTables> state, EventStreamOptions options = {});

// `since` of a raw query string (not percent-decoded): the first "&"-separated piece that
// begins with "since=" gives it; none without such a piece. Its value is an optional "+"
// and ASCII digits within 64 bits; anything else is 400 "invalid" with column "since"
// and why "since: a number".
std::expected<std::optional<std::uint64_t>, ApiError> read_since(std::optional<std::string_view> query);

}  // namespace tarnivel
