#include "server/rows/event_stream.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/json.hpp>

#include <cstdio>
#include <deque>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/commit_channel.h"
#include "engine/db/row_history.h"
#include "engine/tables/row_masking.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/role_rights.h"
#include "logic/core/row_json.h"
#include "server/accounts/access.h"
#include "server/state/account_rows.h"
#include "server/http/error_response.h"
#include "server/http/http_message.h"
#include "server/http/router.h"
#include "server/rows/rows_by_ids.h"
#include "server/http/runtime_internal.h"
#include "server/state/server_cells.h"
#include "server/state/server_state.h"
#include "server/rows/stream_counters.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kKeepAlive = ":\n\n";
constexpr std::string_view kResetEvent = "event: reset\ndata: {}\n\n";
constexpr std::string_view kSincePrefix = "since=";
// The catch-up for `since` is read from the log this many transactions at a time, each
// batch when the transport has sent the one before, so that since=0 never holds the log.
constexpr std::size_t kCatchUpBatch = 64;

// The raw query string of a target: what follows the first "?", up to any "#".
std::optional<std::string_view> query_of(std::string_view target) {
  std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(mark + 1);
  return query.substr(0, query.find('#'));
}

// One open stream. After open() has run (before the stream is handed to the transport)
// every member is touched only on the strand.
//
// Who holds it: the transport (through EventStream) and, while it waits, the pending
// timer wait, which also holds the transport's delivery. Nothing else holds it strongly:
// the commit channel and the session's counter wake it through weak handles, so the
// stream goes away with the transport or with the runtime.
class StreamCore : public std::enable_shared_from_this<StreamCore> {
 public:
  StreamCore(asio::io_context& io, std::shared_ptr<ServerTables> state, const SessionContext& session,
             AdministrationAccess access, std::chrono::milliseconds keep_alive)
      : strand_(asio::make_strand(io)),
        timer_(strand_),
        state_(std::move(state)),
        session_(session),
        adm_(access.id),
        administration_(std::move(access.administration)),
        caller_(std::move(access.caller)),
        keep_alive_(keep_alive) {}

  // Takes the stream's number, subscribes to the commit channel and positions the
  // stream; `since` lets it catch up from the log first.
  std::expected<void, ApiError> open(StreamCounters& counters, std::optional<std::uint64_t> since) {
    ticket_ = counters.raise(session_.session, waker());
    commits_.emplace(administration_->commit_channel.subscribe());
    commits_->on_publish(waker());
    // The channel is subscribed before the snapshot is taken: a transaction committed in
    // between comes both ways, and the position lets it through once.
    ReadTransaction reader = begin_read(*administration_, caller_);
    const std::uint64_t last = reader.tx();
    if (!since) {
      position_ = last;
    } else if (*since > last) {
      position_ = last;
      reset_ = true;
    } else {
      position_ = *since;
      catch_up_last_ = last;
      // The first batch is read now: a log that cannot give it is refused before the
      // answer begins.
      if (!read_catch_up(reader)) return std::unexpected(make_error(500, "unknown"));
    }
    deadline_ = Clock::now() + keep_alive_;
    return {};
  }

  void next(ResponseStream::Deliver deliver) {
    asio::post(strand_, [self = shared_from_this(), deliver = std::move(deliver)]() mutable {
      self->serve(std::move(deliver));
    });
  }

  void cancel() {
    asio::post(strand_, [self = shared_from_this()] { self->stop(); });
  }

 private:
  // Wakes a waiting stream from any thread; never blocks.
  std::function<void()> waker() {
    return [weak = weak_from_this()] {
      if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->timer_.cancel(); });
    };
  }

  // Hands the transport the next piece, the end, or waits for either. A wake-up (or the
  // keep-alive deadline) brings it back here.
  void serve(ResponseStream::Deliver deliver) {
    if (stopped_) return;
    std::optional<std::string> piece;
    if (!finished_) {
      try {
        piece = produce();
        if (!piece && !finished_ && Clock::now() >= deadline_) piece = std::string(kKeepAlive);
        if (piece && !still_granted()) {
          finished_ = true;
          piece.reset();
        }
      } catch (const std::exception& e) {
        std::string line =
            "the event stream of administration " + std::to_string(adm_) + " stopped: " + e.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        finished_ = true;
        piece.reset();
      }
    }
    if (piece) {
      deadline_ = Clock::now() + keep_alive_;
      deliver(std::move(piece));
      return;
    }
    if (finished_) {
      release();
      deliver(std::nullopt);
      return;
    }
    timer_.expires_at(deadline_);
    timer_.async_wait(
        [self = shared_from_this(), deliver = std::move(deliver)](const boost::system::error_code&) mutable {
          self->serve(std::move(deliver));
        });
  }

  void stop() {
    stopped_ = true;
    finished_ = true;
    release();
    timer_.cancel();
  }

  void release() {
    commits_.reset();
    ticket_.reset();
  }

  // The next batch of the catch-up (the transactions after the position, up to the last
  // one of the opening snapshot) into the pending queue; false when the log cannot give it.
  bool read_catch_up(const ReadTransaction& reader) {
    if (position_ >= catch_up_last_) return true;
    auto missed = read_transactions_since(reader, position_, kCatchUpBatch);
    if (!missed) return false;
    for (CommittedTransaction& transaction : *missed) {
      if (transaction.header.tx > catch_up_last_) break;
      pending_.push_back(std::move(transaction));
    }
    if (pending_.empty()) catch_up_last_ = position_;  // nothing more to read back
    return true;
  }

  // The next event, if one is ready; sets finished_ when the stream is to end.
  std::optional<std::string> produce() {
    if (ticket_->replaced()) {
      finished_ = true;
      return std::nullopt;
    }
    if (reset_) {
      reset_ = false;
      return std::string(kResetEvent);
    }
    if (pending_.empty() && position_ < catch_up_last_) {
      ReadTransaction reader = begin_read(*administration_, caller_);
      if (!read_catch_up(reader)) {
        // The rest of the catch-up cannot be read back: the client starts over from the
        // live transactions.
        std::string line = "the event stream of administration " + std::to_string(adm_) +
                           " could not read back transactions after " + std::to_string(position_) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        position_ = catch_up_last_;
        return std::string(kResetEvent);
      }
    }
    if (!pending_.empty()) {
      CommittedTransaction transaction = std::move(pending_.front());
      pending_.pop_front();
      position_ = transaction.header.tx;
      return tx_event(transaction);
    }
    for (;;) {
      Received received = commits_->try_receive();
      switch (received.kind) {
        case Received::Kind::Value:
          if (received.value->header.tx <= position_) continue;
          position_ = received.value->header.tx;
          return tx_event(*received.value);
        case Received::Kind::Lagged:
          // The transactions still kept follow, each when above the position.
          return std::string(kResetEvent);
        case Received::Kind::Closed:
          finished_ = true;
          return std::nullopt;
        case Received::Kind::Empty:
          return std::nullopt;
      }
    }
  }

  bool may_read(std::string_view table) const {
    return !caller_.roles.empty() && may_read_table(state_->rules->rights, caller_.roles, table);
  }

  std::string tx_event(const CommittedTransaction& transaction) const {
    // A fresh snapshot: the catalogue in force now names and masks the rows.
    ReadTransaction reader = begin_read(*administration_, caller_);
    const std::vector<Table>& tables = reader.catalogue().tables;
    boost::json::array rows;
    for (const RowChange& change : transaction.changes) {
      if (change.table >= tables.size()) continue;
      const Table& table = tables[change.table];
      if (table.hidden || !may_read(table.name)) continue;
      // A row the caller may not see (an attachment of a row it may not read) is left out
      // as a row of an unreadable table is.
      std::optional<Row> seen;
      if (change.row) {
        seen = mask_restricted_cells(table, reader.roles(), *change.row);
        if (!may_see_attached_row(state_->rules->rights, caller_.roles, tables, change.table, seen->values)) continue;
      }
      boost::json::object entry;
      entry["table"] = table.name;
      entry["id"] = change.id;
      if (seen) {
        entry["row"] = row_to_json(tables, change.table, *seen);
      } else {
        entry["row"] = nullptr;
      }
      rows.push_back(std::move(entry));
    }
    boost::json::object event;
    event["tx"] = transaction.header.tx;
    event["at"] = format_timestamp(transaction.header.at);
    event["origin"] = origin_word(transaction.header.origin);
    event["rows"] = std::move(rows);
    return "event: tx\ndata: " + boost::json::serialize(event) + "\n\n";
  }

  // Whether the caller may still follow the administration as the stream began: the
  // session is there for its account, the account active, and the access row gives the
  // same administration and the same roles. Read-only: neither the session's pace nor
  // its `seen` move.
  bool still_granted() const {
    {
      ReadTransaction reader = begin_read(*state_->server, upkeep_context());
      FoundTable sessions = server_table(reader, "session");
      std::optional<Row> session = reader.read_row(sessions.number, session_.session);
      if (!session || reference_id(cell(sessions.table, *session, "account")) != session_.account) return false;
      FoundTable accounts = server_table(reader, "account");
      std::optional<Row> account = reader.read_row(accounts.number, session_.account);
      if (!account || !is_true(cell(accounts.table, *account, "active"))) return false;
    }
    auto access = resolve_access(*state_, session_, adm_);
    return access && access->administration == administration_ && access->caller.roles == caller_.roles;
  }

  asio::strand<asio::io_context::executor_type> strand_;
  asio::steady_timer timer_;
  const std::shared_ptr<ServerTables> state_;
  const SessionContext session_;
  const std::uint64_t adm_;
  const std::shared_ptr<Engine> administration_;
  const TransactionContext caller_;
  const std::chrono::milliseconds keep_alive_;

  std::unique_ptr<StreamCounters::Ticket> ticket_;
  std::optional<CommitChannel::Receiver> commits_;
  std::deque<CommittedTransaction> pending_;  // a batch read back for `since`, oldest first
  std::uint64_t catch_up_last_ = 0;  // the last transaction to read back: the opening snapshot's
  std::uint64_t position_ = 0;  // no transaction at or below it is sent
  bool reset_ = false;          // "reset" goes first
  bool finished_ = false;       // the end is the next thing delivered
  bool stopped_ = false;        // the transport is gone: nothing more is delivered
  Clock::time_point deadline_;  // of the keep-alive
};

class EventStream final : public ResponseStream {
 public:
  explicit EventStream(std::shared_ptr<StreamCore> core) : core_(std::move(core)) {}
  void next(Deliver deliver) override { core_->next(std::move(deliver)); }
  void cancel() override { core_->cancel(); }

 private:
  std::shared_ptr<StreamCore> core_;
};

HttpResponse open_event_stream(const std::shared_ptr<ServerTables>& state, StreamCounters& counters,
                               const EventStreamOptions& options, const RouteRequest& request) {
  Runtime::Impl* runtime = current_runtime();
  // The stream lives on the runtime's workers; a request served outside it has none.
  if (runtime == nullptr) return error_response(make_error(500, "unknown"));
  auto granted = grant_administration(*state, request.http.header("authorization"), request.number("adm"));
  if (!granted) return error_response(std::move(granted.error()));
  auto since = read_since(query_of(request.http.target));
  if (!since) return error_response(std::move(since.error()));

  auto core = std::make_shared<StreamCore>(runtime->next_io(), state, granted->session, std::move(granted->access),
                                           options.keep_alive);
  if (auto opened = core->open(counters, *since); !opened) return error_response(std::move(opened.error()));

  HttpResponse response;
  response.status = 200;
  response.set_header("content-type", "text/event-stream");
  response.set_header("cache-control", "no-cache");
  response.stream = std::make_shared<EventStream>(std::move(core));
  return response;
}

}  // namespace

std::expected<std::optional<std::uint64_t>, ApiError> read_since(std::optional<std::string_view> query) {
  if (!query) return std::nullopt;
  std::string_view rest = *query;
  for (;;) {
    std::size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (piece.starts_with(kSincePrefix)) {
      auto value = parse_decimal_u64(piece.substr(kSincePrefix.size()));
      if (!value) return std::unexpected(set_error_column(make_invalid_error("since: a number"), "since"));
      return *value;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(amp + 1);
  }
}

void register_event_routes(Router& router, std::shared_ptr<ServerTables> state, EventStreamOptions options) {
  auto counters = std::make_shared<StreamCounters>();
  // Opening runs on the blocking pool: authenticating the session may write the server's
  // database. The stream itself then runs on the workers.
  router.add(
      "GET", "/a/{adm:u64}/events",
      [state, counters, options](RouteRequest& r) { return open_event_stream(state, *counters, options, r); },
      RouteOptions{kGeneralBodyLimit, RunOn::Blocking});
}

}  // namespace tarnivel
