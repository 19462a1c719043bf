// GET /a/{adm}/history/{table}/{id}: every version of one row, newest first, as the
// administration's log records them:
//   [{"tx", "at" (UTC timestamp text), "who", "origin" ("client", "import", "system",
//     "migration"), "reason", "row" (the row after that transaction as the caller may
//     see it, null where it was deleted)}, ...]
// "who" is the name of the employee the transaction was made as (a `relation` row), else
// the e-mail address of its account, else null.
//
// The server's own tables have no history here (403 "role"); a table that is absent,
// hidden or unreadable for the caller, and a row without any version, are 404 "missing".
//
// A row may have any number of versions, so the answer is written a batch of versions at
// a time (kHistoryBatch), each batch read from the log when the transport asks for it:
// the refusals above are made, and the first batch read, before the answer begins.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/db/row_history.h"
#include "engine/db/transactions.h"
#include "logic/core/role_rights.h"
#include "server/http/http_message.h"
#include "types/api_error.h"

namespace tarnivel {

struct Engine;
struct RowsServer;

inline constexpr std::size_t kHistoryBatch = 64;

// The answer's JSON text, piece by piece.
class RowHistoryPieces {
 public:
  // `rights`: the rights of the caller's first role, for a history whose versions the
  // caller may not all see (an attachment's, which has the rights of the row it is
  // attached to); none when the table's rights decide for every version.
  RowHistoryPieces(std::shared_ptr<Engine> administration, TransactionContext caller, RowHistoryWalk walk,
                   std::vector<HistoryEntry> first, std::map<std::uint64_t, std::string> emails, std::size_t batch,
                   std::optional<RoleRights> rights = std::nullopt);

  // The next piece; none after the closing "]". A log that cannot give the next batch
  // gives 404 "missing": the answer must then be broken off, not ended.
  std::expected<std::optional<std::string>, ApiError> next();

 private:
  std::string entries_json(const ReadTransaction& reader, const std::vector<HistoryEntry>& versions) const;

  std::shared_ptr<Engine> administration_;
  TransactionContext caller_;
  RowHistoryWalk walk_;
  std::vector<HistoryEntry> first_;  // read when the history was opened
  std::map<std::uint64_t, std::string> emails_;
  std::size_t batch_;
  std::optional<RoleRights> rights_;
  bool begun_ = false;
  bool ended_ = false;
};

// The checks and the first batch; the pieces follow.
std::expected<std::unique_ptr<RowHistoryPieces>, ApiError> open_row_history(
    const RowsServer& server, const TransactionContext& caller, std::shared_ptr<Engine> administration,
    std::string_view table, std::uint64_t id, std::size_t batch = kHistoryBatch);

// Every piece, for callers that want the whole answer at once.
std::expected<boost::json::array, ApiError> row_history_json(const RowsServer& server, const TransactionContext& caller,
                                                             std::shared_ptr<Engine> administration,
                                                             std::string_view table, std::uint64_t id,
                                                             std::size_t batch = kHistoryBatch);

// 200 application/json whose body the pieces give as the transport asks for them.
HttpResponse row_history_response(std::unique_ptr<RowHistoryPieces> pieces);

}  // namespace tarnivel
