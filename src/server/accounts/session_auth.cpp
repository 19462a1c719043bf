#include "server/accounts/session_auth.h"

#include <openssl/crypto.h>

#include "engine/db/commit.h"
#include "engine/db/transactions.h"
#include "server/state/account_rows.h"
#include "server/state/pace_limits.h"
#include "server/state/request_records.h"
#include "logic/core/accessors.h"
#include "server/state/server_cells.h"
#include "server/state/server_rows.h"
#include "server/state/server_state.h"

namespace tarnivel {

namespace {

ApiError session_refused() { return make_error(401, "session"); }

// Removes the expired session unless it changed since it was read; a refusal leaves it.
void remove_expired_session(const ServerTables& state, std::uint64_t id, std::uint64_t tx) {
  WriteTransaction transaction = begin_write(*state.server, upkeep_context());
  FoundTable session = server_table(transaction, "session");
  remove_row(transaction, session.number, id, tx);
  (void)commit(std::move(transaction));
}

// Moves `seen` of the session and of its device to now; a refusal is dropped.
void refresh_seen(const ServerTables& state, std::uint64_t id, std::int64_t now) {
  WriteTransaction transaction = begin_write(*state.server, upkeep_context());
  FoundTable session = server_table(transaction, "session");
  std::optional<Row> row = transaction.get_row(session.number, id);
  if (!row) return;
  std::vector<Value> values = row->values;
  set_cell(session.table, values, "seen", Value::Timestamp{now});
  change_row(transaction, session.number, id, row->tx, std::move(values));
  if (std::optional<std::uint64_t> device_id = reference_id(cell(session.table, *row, "device"))) {
    FoundTable device = server_table(transaction, "device");
    if (std::optional<Row> device_row = transaction.get_row(device.number, *device_id)) {
      std::vector<Value> device_values = device_row->values;
      set_cell(device.table, device_values, "seen", Value::Timestamp{now});
      change_row(transaction, device.number, *device_id, device_row->tx, std::move(device_values));
    }
  }
  (void)commit(std::move(transaction));
}

}  // namespace

std::optional<std::string_view> bearer_token(const std::string* authorization) {
  if (authorization == nullptr) return std::nullopt;
  for (char c : *authorization) {
    auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 32 || b > 126)) return std::nullopt;
  }
  std::string_view value = *authorization;
  if (value.size() < 7 || value.substr(0, 7) != "Bearer ") return std::nullopt;
  return value.substr(7);
}

IdleVerdict idle_verdict(std::int64_t now, std::int64_t seen) {
  std::int64_t idle = difference_micros(now, seen);
  if (idle > in_micros(kSessionIdleLimit)) return IdleVerdict::Expired;
  if (idle > in_micros(kSeenRefresh)) return IdleVerdict::Refresh;
  return IdleVerdict::Fresh;
}

namespace {

// The digest of the token presented last on the calling thread. A request's session is
// looked up twice on its connection's thread, by the transport (for the share its body
// takes) and by its route, and the SHA-256 of the token's normal form is most of what a
// look-up answered from the memo costs. The tokens are compared in constant time.
const Value& presented_token_digest(std::string_view token) {
  struct Last {
    std::string token;
    Value digest;
  };
  thread_local Last last;
  if (last.token.empty() || last.token.size() != token.size() ||
      CRYPTO_memcmp(last.token.data(), token.data(), token.size()) != 0) {
    last.digest = token_digest(token);
    last.token.assign(token);
  }
  return last.digest;
}

// The administrator flag of the account when its row is there and active; none otherwise.
std::optional<bool> active_account_administrator(const RowSource& rows, std::uint64_t account) {
  FoundTable accounts = server_table(rows, "account");
  std::optional<Row> row = rows.get_row(accounts.number, account);
  if (!row || !is_true(cell(accounts.table, *row, "active"))) return std::nullopt;
  return is_true(cell(accounts.table, *row, "administrator"));
}

// Both rows come from one snapshot of the server database; a session found is kept in
// the memo until the database's next commit (a token that names none is read each time).
std::optional<PresentedSession> find_presented_session(const ServerTables& state, const std::string* authorization) {
  std::optional<std::string_view> token = bearer_token(authorization);
  if (!token) return std::nullopt;
  const Value& key = presented_token_digest(*token);
  const std::string& digest = key.get_if<Value::Checked>()->text;
  if (std::optional<PresentedSession> kept = state.memo.session(digest)) return kept;
  const std::uint64_t mark = state.memo.mark();
  ReadTransaction reader = begin_read(*state.server, upkeep_context());
  FoundTable session = server_table(reader, "session");
  std::vector<std::uint64_t> ids = find_server_row_ids(reader, session.number, "token", {&key, 1});
  if (ids.empty()) return std::nullopt;
  std::optional<Row> row = reader.read_row(session.number, ids.front());
  if (!row) return std::nullopt;
  std::optional<std::uint64_t> account = reference_id(cell(session.table, *row, "account"));
  const auto* seen = cell(session.table, *row, "seen").get_if<Value::Timestamp>();
  if (!account || seen == nullptr) return std::nullopt;
  PresentedSession presented{ids.front(), *account, seen->micros, row->tx, std::nullopt};
  presented.administrator = active_account_administrator(reader, *account);
  state.memo.keep_session(mark, digest, presented);
  return presented;
}

// Counts a request of the session in the current second of the records clock: 429
// "pace" past the pace.
std::expected<void, ApiError> count_session_request(RequestRecords& records, std::uint64_t session) {
  std::int64_t second = records.now() / 1'000'000;
  auto limits = records.limits.lock();
  if (!limits->pace.count(session, second)) return std::unexpected(make_error(429, "pace"));
  return {};
}

// authenticate_session; with `may_write` false, none where it would write; with `counted`
// false, the pace is left to a later count.
std::optional<std::expected<SessionContext, ApiError>> authenticate_caller(const ServerTables& state,
                                                                           const std::string* authorization,
                                                                           bool may_write, bool counted = true) {
  std::optional<PresentedSession> session = find_presented_session(state, authorization);
  if (!session) return std::unexpected(session_refused());

  const std::shared_ptr<RequestRecords>& records = request_records(state);
  std::int64_t now = records->now();
  IdleVerdict verdict = idle_verdict(now, session->seen);
  if (verdict != IdleVerdict::Fresh && !may_write) return std::nullopt;
  if (verdict == IdleVerdict::Expired) {
    remove_expired_session(state, session->id, session->tx);
    return std::unexpected(session_refused());
  }

  if (!session->administrator) return std::unexpected(session_refused());

  if (counted) {
    if (auto paced = count_session_request(*records, session->id); !paced)
      return std::unexpected(std::move(paced.error()));
  }

  if (verdict == IdleVerdict::Refresh) refresh_seen(state, session->id, now);
  return SessionContext{session->id, session->account, *session->administrator};
}

}  // namespace

std::expected<SessionContext, ApiError> authenticate_session(const ServerTables& state,
                                                             const std::string* authorization) {
  return *authenticate_caller(state, authorization, true);
}

std::optional<std::expected<SessionContext, ApiError>> authenticate_session_without_writes(
    const ServerTables& state, const std::string* authorization) {
  return authenticate_caller(state, authorization, false);
}

std::expected<SessionContext, ApiError> recheck_caller(const RowSource& rows, const SessionContext& caller) {
  FoundTable sessions = server_table(rows, "session");
  std::optional<Row> row = rows.get_row(sessions.number, caller.session);
  if (!row || reference_id(cell(sessions.table, *row, "account")) != caller.account)
    return std::unexpected(session_refused());
  std::optional<bool> administrator = active_account_administrator(rows, caller.account);
  if (!administrator) return std::unexpected(session_refused());
  return SessionContext{caller.session, caller.account, *administrator};
}

std::expected<SessionContext, ApiError> recheck_administrator(const RowSource& rows, const SessionContext& caller) {
  auto current = recheck_caller(rows, caller);
  if (current && !current->administrator) return std::unexpected(make_error(403, "role"));
  return current;
}

std::optional<std::expected<SessionContext, ApiError>> identify_session(const ServerTables& state,
                                                                        const std::string* authorization,
                                                                        bool may_write) {
  return authenticate_caller(state, authorization, may_write, false);
}

bool is_session_live(const ServerTables& state, const std::string* authorization) {
  std::optional<PresentedSession> session = find_presented_session(state, authorization);
  if (!session) return false;
  if (idle_verdict(request_records(state)->now(), session->seen) == IdleVerdict::Expired) return false;
  return session->administrator.has_value();
}

bool ServerTables::knows_session(const std::string* authorization) const { return is_session_live(*this, authorization); }

std::expected<void, ApiError> check_request_pace(const ServerTables& state, std::uint64_t session) {
  return count_session_request(*request_records(state), session);
}

}  // namespace tarnivel
