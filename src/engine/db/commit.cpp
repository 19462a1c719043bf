// The commit path. commit_up_to_flush runs these steps, in this order:
//   refusal_or_hook        the kept refusal, then the commit hook
//   check_rows             the checks of every touched row (touched_row_checks.h)
//   commit_caught_up       in place of the rest when there is nothing to log
//   rewrite_erased_bodies  for an erasure, the logged bodies that held its rows, rewritten
//   prepare_pages          what the page file takes ahead of the append, and its room
//   append_record          the record appended to the log
//   overwrite_bodies       the rewritten bodies over the old ones
//   pages_take             the page file takes the transaction, or once more from the log
//   files_into_place       attachments into place, erased rows' files deleted
//   publish_and_release    publishing queued behind the flush, the locks let go
// after which commit and commit_then wait for the record's flush and answer.
//
// Everything that can refuse runs before the append, so that a refusal writes nothing:
// the checks, the rewritten bodies (the record logs their digests), and the page file's
// room, set aside so that the page file cannot fail a transaction that is logged. The
// flushed record is what makes the transaction durable, so what cannot be taken back
// waits for that flush: the bodies go over the old ones only then (a rewritten body
// without its record would break the log's chain), and so do the moves and deletions of
// attachment files (none may move or go before the row that names it or the erasure is
// durable). The page file takes the transaction after the append, since its pages hold
// the record's place in the log; they wait for the next checkpoint, which flushes the
// log first, and readers see them only once the record is durable.
//
// Locks: a write transaction holds the writers' turn, the page write lock and the log
// lock, taken in that order when it began (begin_write), through every step up to
// publish_and_release. That queues the publishing under the log lock, so that commits
// are published in log order, then lets go of the log lock, the page write lock and the
// turn, in that order: the next transactions append while this one's flush runs (group
// commit), and the next writer, let in by the turn, finds the other two free.
#include "engine/db/commit.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <variant>

#include "platform/console.h"
#include "crypto/sha256.h"
#include "engine/log/log_flush.h"
#include "engine/log/log_rewrites.h"
#include "engine/db/apply_transaction.h"
#include "engine/db/attachments.h"
#include "engine/tables/catalogue_pages.h"
#include "engine/db/log_finish_erase.h"
#include "engine/db/log_replay.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_versions.h"
#include "engine/tables/table_trees.h"
#include "engine/db/touched_row_checks.h"
#include "engine/db/transaction_internals.h"
#include "platform/files.h"
#include "types/hex.h"
#include "types/json_writer.h"

namespace tarnivel {

namespace {

using Access = WriteTransactionAccess;

// The failure of a commit whose transaction is durable in the log.
EngineError logged_failure(std::uint64_t tx, const std::string& rest) {
  return EngineError::Failed{"transaction " + std::to_string(tx) + " is in the log; " + rest,
                             EngineError::Logged::Yes, tx};
}

// The failure of a commit whose record a flush did not make durable: taken back by the
// failed flush, or not known to be (log_flush.h).
EngineError flush_failure(const LogFlusher& flusher, std::string text) {
  return EngineError::Failed{std::move(text),
                             flusher.taken_back() ? EngineError::Logged::No : EngineError::Logged::Unknown};
}

// The page file could not take a transaction that is in the log: the next opening
// rebuilds it from the log rather than trusting it.
void mark_page_file_for_rebuild(const PageStore& store, const std::string& reason) {
  (void)write_file_durably(damaged_marker_path(store.path()), reason);
}

// Once transaction tx is durable, after the transactions before it: lets readers see
// its pages, then publishes the values. REQUIRES: the log lock is held, so the queue
// takes them in log order.
// `made`, when given, makes one more value after them, only for receivers there are.
void publish_when_durable(Engine& engine, LogFlusher& flusher, std::uint64_t tx, std::vector<SharedCommit> values,
                          std::function<SharedCommit()> made = {}) {
  flusher.after_durable(tx, [&engine, tx, values = std::move(values), made = std::move(made)] {
    publish_pages(*engine.store, tx);
    for (const SharedCommit& value : values) engine.commit_channel.publish(value);
    if (made) engine.commit_channel.publish_made(made);
  });
}

// The state at tx is the one that stores the catalogue changed at tx.
void refresh_cache(Engine& engine, std::uint64_t tx, const SharedCatalogue& catalogue) {
  engine.catalogue.lock()->take(tx, tx, catalogue);
}

// What a commit that reached its last step waits for: its record's flush.
struct AwaitingFlush {
  std::uint64_t tx = 0;
  std::shared_ptr<LogFlusher> flusher;
  std::string directory;
};

// The answer once the record is flushed (`failure` empty) or the flush failed.
std::expected<std::uint64_t, EngineError> after_flush(const AwaitingFlush& awaiting,
                                                      const std::optional<std::string>& failure) {
  if (failure) return std::unexpected(flush_failure(*awaiting.flusher, *failure));
  return awaiting.tx;
}

// Every step of a commit up to the wait for its record's flush: the answer when it ends
// before (a refusal, a failure, nothing to log), else what is left once flushed.
using CommitBegun = std::expected<std::variant<std::uint64_t, AwaitingFlush>, EngineError>;
CommitBegun commit_up_to_flush(WriteTransaction&& transaction);

}  // namespace

std::optional<std::uint64_t> logged_transaction_of(const EngineError& error) {
  const auto* failed = error.get_if<EngineError::Failed>();
  if (!failed || failed->logged != EngineError::Logged::Yes) return std::nullopt;
  return failed->tx;
}

std::expected<std::uint64_t, EngineError> commit(WriteTransaction&& transaction) {
  CommitBegun begun = commit_up_to_flush(std::move(transaction));
  if (!begun) return std::unexpected(std::move(begun.error()));
  if (const auto* tx = std::get_if<std::uint64_t>(&*begun)) return *tx;
  const AwaitingFlush& awaiting = std::get<AwaitingFlush>(*begun);
  auto flushed = awaiting.flusher->flush_through(awaiting.tx);
  return after_flush(awaiting, flushed ? std::nullopt : std::optional<std::string>(flushed.error()));
}

void commit_then(WriteTransaction&& transaction, CommitDone done) {
  CommitBegun begun = commit_up_to_flush(std::move(transaction));
  if (!begun) return done(std::unexpected(std::move(begun.error())));
  if (const auto* tx = std::get_if<std::uint64_t>(&*begun)) return done(*tx);
  auto awaiting = std::make_shared<AwaitingFlush>(std::move(std::get<AwaitingFlush>(*begun)));
  const std::shared_ptr<LogFlusher> flusher = awaiting->flusher;
  flusher->when_durable(awaiting->tx, [awaiting, done = std::move(done)](std::optional<std::string> failure) mutable {
    // It may run on the flushing thread: nothing thrown may stop that thread's flushes,
    // and the caller's handles go here, where an engine closed does not wait for a
    // checkpoint that may wait for this flush.
    CommitCompletionScope completion;
    CommitDone answer = std::move(done);
    try {
      answer(after_flush(*awaiting, failure));
    } catch (const std::exception& e) {
      error_line(awaiting->directory + ": the answer of transaction " + std::to_string(awaiting->tx) +
                 " failed (" + e.what() + ")");
    }
    answer = nullptr;
  });
}

namespace {

// The kept refusal, then the hook, which may refuse or leave a refusal of its own.
std::optional<EngineError> refusal_or_hook(WriteTransaction& w, const TableWrite& rows) {
  if (rows.refusal) return *rows.refusal;
  Engine& engine = w.engine();
  if (engine.commit_hook) {
    if (auto refused = engine.commit_hook(w)) return std::move(*refused);
    if (rows.refusal) return *rows.refusal;
  }
  return std::nullopt;
}

// Every touched row, and every row of a table whose definition grew, is checked. In
// (table, id) order, each once: a sorted vector, which a large transaction holds in a
// fraction of what a tree of them takes.
std::optional<EngineError> check_rows(WriteTransaction& w, const TableWrite& rows, const SharedCatalogue& catalogue) {
  std::vector<TouchedRow> touched;
  touched.reserve(rows.pending.touched().size());
  for (const TableRowId& row : rows.pending.touched()) touched.emplace_back(row.table, row.id);
  for (std::uint32_t table : Access::recheck(w)) {
    if (table >= catalogue->tables.size()) continue;
    RowScan scan = scan_rows(rows.pages, catalogue->tables, table);
    while (auto row = next_row(scan)) touched.emplace_back(table, row->id);
  }
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
  return check_touched_rows(rows.pages, catalogue, touched);
}

// Nothing to log: only what the catch-up brought in is made durable in the pages, its
// files moved or deleted and its transactions published, once the log is flushed
// through them.
CommitBegun commit_caught_up(Engine& engine, TableWrite& rows, LogState& log, const SharedCatalogue& catalogue,
                             std::vector<SharedCommit>& completions, const std::vector<std::string>& named_files,
                             const std::vector<std::string>& erased_files) {
  if (completions.empty()) return log.last_tx;
  bool changed = rows.pages.catalogue_changed;
  if (auto stored = store_catalogue(std::move(rows.pages), log.last_tx); !stored)
    return std::unexpected(storage_error(stored.error()));
  log.unapplied.clear();
  if (changed) refresh_cache(engine, log.last_tx, catalogue);
  move_pending_into_place(engine, named_files);
  remove_unreferenced_files(engine.store, engine.attachments_dir, erased_files);
  publish_when_durable(engine, *log.flusher, log.last_tx, std::move(completions));
  if (auto flushed = log.flusher->flush_through(log.last_tx); !flushed)
    return std::unexpected(flush_failure(*log.flusher, flushed.error()));
  return log.last_tx;
}

// For an erasure, the logged bodies that hold versions of erased rows, rewritten; the
// transaction logs each new body's digest (Op::Zeroed), and the bodies are written over
// the old ones only once that record is durable (overwrite_bodies).
std::expected<std::vector<BodyRewrite>, EngineError> rewrite_erased_bodies(TableWrite& rows, LogState& log,
                                                                           const std::vector<Erasure>& erasures) {
  std::vector<BodyRewrite> rewrites;
  if (erasures.empty()) return rewrites;
  // The bodies may be the latest transactions', not yet written.
  if (auto handed = log.flusher->write_handed_over(); !handed) return std::unexpected(storage_error(handed.error()));
  std::map<std::uint64_t, std::vector<RowRef>> plan;
  for (const Erasure& erasure : erasures)
    for (std::uint64_t version : erasure.versions) plan[version].push_back({erasure.table, erasure.id});
  for (const auto& [number, erased] : plan) {
    auto position = read_tx_position(rows.pages, number);
    if (!position) return std::unexpected(storage_error("no position for transaction " + std::to_string(number)));
    auto record = read_record(log.log_dir, position->position);
    if (!record) return std::unexpected(storage_error(record.error()));
    auto zeroed = zero_body(record->body, erased);
    if (!zeroed) return std::unexpected(storage_error(zeroed.error()));
    if (!*zeroed) continue;
    rows.pending.push_back(Op::Zeroed{number, to_hex(sha256(**zeroed))});
    rewrites.push_back({position->position, number, record->body_offset, std::move(**zeroed)});
  }
  return rewrites;
}

// Before the append, what the page file takes that does not depend on the record's place
// in the log. Then room for all of it: once the transaction is in the log, the page file
// must not fail it for want of room, or the caller is refused a transaction that is kept.
// Whether the transaction changed the catalogue.
std::expected<bool, EngineError> prepare_pages(TableWrite& rows, std::uint64_t tx) {
  record_row_files(rows.pages, rows.pending, tx);
  const bool catalogue_changed = rows.pages.catalogue_changed;
  put_catalogue(rows.pages, tx);
  if (auto room = reserve_page_room(rows.pages); !room) return std::unexpected(storage_error(room.error()));
  return catalogue_changed;
}

// The transaction's record: its header, then its operations, written whole, one at a
// time. From here on the transaction is in the log (not yet durable).
std::expected<UnappliedEntry, EngineError> append_record(LogState& log, RecordHeader& header,
                                                         const PendingOps& pending) {
  auto appended = append_transaction(log, header, pending.size(),
                                     [&pending](std::size_t i, JsonWriter& writer) { pending.serialize(i, writer); });
  if (!appended) return std::unexpected(storage_error(appended.error()));
  return *appended;
}

RecordHeader record_header(Engine& engine, const TransactionContext& context, std::uint64_t tx) {
  RecordHeader header;
  header.tx = tx;
  header.at = engine.now();
  header.account = context.account;
  header.employee = context.employee;
  header.origin = context.origin;
  header.reason = context.reason;
  return header;
}

// The failure of a step after the append: it names the transaction as being in the log
// once its record is durable, or is the flush's failure.
EngineError failed_once_logged(LogFlusher& flusher, std::uint64_t tx, const std::string& rest) {
  if (auto flushed = flusher.flush_through(tx); !flushed) return flush_failure(flusher, flushed.error());
  return logged_failure(tx, rest);
}

// The rewritten bodies over the old ones, once the record that logs their digests
// is durable: a rewritten body without it would break the chain.
std::optional<EngineError> overwrite_bodies(const LogState& log, LogFlusher& flusher, std::uint64_t tx,
                                            const std::vector<BodyRewrite>& rewrites) {
  if (rewrites.empty()) return std::nullopt;
  if (auto flushed = flusher.flush_through(tx); !flushed) return flush_failure(flusher, flushed.error());
  if (auto written = rewrite_bodies(log.log_dir, rewrites); !written)
    return failed_once_logged(flusher, tx,
                              "its erase is finished at the next write or start (" + written.error() + ")");
  return std::nullopt;
}

// The page file's second attempt, from the log: `rows.pages` is a fresh page write over
// the page file's state, still holding the write lock, so no other writer comes in
// between. It takes every transaction the page file lacks, this one the last, and is
// committed at once. Should that fail too, the page file is marked to be rebuilt from the
// log, and the transaction, durable in the log, is answered as such.
std::expected<void, EngineError> pages_take_from_log(Engine& engine, TableWrite& rows, LogState& log,
                                                     LogFlusher& flusher, std::uint64_t tx,
                                                     SharedCatalogue& catalogue, bool& catalogue_changed) {
  auto give_up = [&](const std::string& why) {
    EngineError failed = logged_failure(tx, "the page file did not take it (" + why +
                                                ") and catches up at the next write or start");
    mark_page_file_for_rebuild(*engine.store, failed.get_if<EngineError::Failed>()->text);
    if (auto flushed = flusher.flush_through(tx); !flushed)
      return std::unexpected(flush_failure(flusher, flushed.error()));
    return std::unexpected(std::move(failed));
  };
  {
    PageSnapshot snapshot = begin_snapshot(engine.store);
    rows.pages.catalogue = catalogue_at(engine, snapshot);
  }
  // This transaction's record, and those before it, may not be written yet.
  if (auto handed = flusher.write_handed_over(); !handed) return give_up(handed.error());
  for (const UnappliedEntry& entry : log.unapplied) {
    auto logged = read_transaction_at(log.log_dir, entry.position());
    if (!logged) return give_up(logged.error());
    if (auto applied = apply_transaction_to_pages(rows.pages, logged->header, logged->ops, entry.position());
        !applied)
      return give_up(applied.error());
    if (auto finished = finish_erase(log.log_dir, rows.pages, logged->header, logged->ops); !finished)
      return give_up(finished.error());
  }
  catalogue = rows.pages.catalogue;
  catalogue_changed = catalogue_changed || rows.pages.catalogue_changed;
  if (auto stored = store_catalogue(std::move(rows.pages), tx); !stored) return give_up(stored.error());
  return {};
}

// The page file takes the transaction, with one more attempt from the log. The log has
// it, so its pages may wait for the next checkpoint (one that erased rows is a checkpoint
// all the same: page_store.h). Readers see them only once its record is flushed
// (publish_and_release); the next writer begins from them at once. The page write's lock,
// still held, is handed back (none after the second attempt, which let it go).
std::expected<HeldWriteLock, EngineError> pages_take(Engine& engine, TableWrite& rows, LogState& log,
                                                     LogFlusher& flusher, std::uint64_t tx,
                                                     const UnappliedEntry& appended, SharedCatalogue& catalogue,
                                                     bool catalogue_changed) {
  write_tx_position(rows.pages, TxPosition{tx, appended.position(), appended.chain});
  HeldWriteLock page_lock;
  if (auto taken = commit_pages_or_reset(rows.pages, tx, Durability::Deferred, Visibility::WhenPublished); taken) {
    page_lock = std::move(*taken);
  } else {
    error_line(engine.directory + ": the page file did not take transaction " + std::to_string(tx) + " (" +
               taken.error() + "); trying once more");
    if (auto retaken = pages_take_from_log(engine, rows, log, flusher, tx, catalogue, catalogue_changed); !retaken)
      return std::unexpected(std::move(retaken.error()));
  }
  // The page file holds everything the log does.
  log.unapplied.clear();
  if (catalogue_changed) refresh_cache(engine, tx, catalogue);
  return page_lock;
}

// Attachments named by the committed rows into place; files only erased rows named,
// deleted. Both wait for the log's flush under the log lock: a file must not move or go
// before the row that names it or the erasure is durable, and no other writer may name
// the same file meanwhile. `named_files` and `erased_files` come with the catch-up's.
std::optional<EngineError> files_into_place(Engine& engine, const Catalogue& catalogue, const PendingOps& pending,
                                            std::vector<std::string>& named_files,
                                            std::vector<std::string>& erased_files, bool bodies_rewritten,
                                            LogFlusher& flusher, std::uint64_t tx) {
  collect_put_file_names(catalogue.tables, pending, named_files);
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (const auto* erase = pending.bare(i).get_if<Op::Erase>())
      erased_files.insert(erased_files.end(), erase->files.begin(), erase->files.end());
  if (named_files.empty() && erased_files.empty() && !bodies_rewritten) return std::nullopt;
  if (auto flushed = flusher.flush_through(tx); !flushed) return flush_failure(flusher, flushed.error());
  move_pending_into_place(engine, named_files);
  remove_unreferenced_files(engine.store, engine.attachments_dir, erased_files);
  return std::nullopt;
}

// Publishing the caught-up transactions, then this one, once durable. The log lock
// goes first, so that the next transactions append behind this one and share the
// flush that follows (group commit); the answer waits for this one's flush. The
// pending operations, which nothing else reads from here on, stay compact until then:
// their rows are decoded only for receivers there are. What the move leaves in `rows` is
// only destroyed with the transaction (made afresh, it would cost allocations under the
// lock).
AwaitingFlush publish_and_release(WriteTransaction& w, TableWrite& rows, std::uint64_t tx, const RecordHeader& header,
                                  const SharedCatalogue& catalogue, std::vector<SharedCommit>& completions,
                                  HeldWriteLock& page_lock, const std::shared_ptr<LogFlusher>& flusher) {
  Engine& engine = w.engine();
  std::shared_ptr<const PendingOps> logged = PendingOpsSpares::share(engine.spare_ops, std::move(rows.pending));
  publish_when_durable(engine, *flusher, tx, std::move(completions),
                       [tables = catalogue, header, logged] {
                         return std::make_shared<const CommittedTransaction>(
                             committed_transaction(tables->tables, header, *logged));
                       });
  Access::log(w).release();
  const bool leaves_checkpoint = page_lock.leaves_checkpoint;
  page_lock.release();
  // Then the writers' turn, so that the next writer finds both locks free.
  Access::turn(w).release();
  // The checkpoint this commit left is made off its answer (a commit waits here only
  // when checkpoints fall behind), then the wait for the flush, with no lock held.
  if (leaves_checkpoint) engine.checkpointer.hand_off(flusher);
  return AwaitingFlush{tx, flusher, engine.directory};
}

CommitBegun commit_up_to_flush(WriteTransaction&& transaction) {
  WriteTransaction w(std::move(transaction));  // released on every way out
  Engine& engine = w.engine();
  TableWrite& rows = Access::rows(w);
  LogState& log = *Access::log(w);

  if (auto refused = refusal_or_hook(w, rows)) return std::unexpected(std::move(*refused));
  SharedCatalogue catalogue = rows.pages.catalogue;
  if (auto refused = check_rows(w, rows, catalogue)) return std::unexpected(std::move(*refused));

  std::vector<SharedCommit>& completions = Access::erase_completions(w);
  std::vector<std::string> erased_files = Access::caught_up_erased_files(w);
  std::vector<std::string> named_files = Access::caught_up_files(w);
  if (rows.pending.empty())
    return commit_caught_up(engine, rows, log, catalogue, completions, named_files, erased_files);

  const std::uint64_t tx = rows.tx;
  auto rewrites = rewrite_erased_bodies(rows, log, Access::erasures(w));
  if (!rewrites) return std::unexpected(std::move(rewrites.error()));
  auto catalogue_changed = prepare_pages(rows, tx);
  if (!catalogue_changed) return std::unexpected(std::move(catalogue_changed.error()));

  RecordHeader header = record_header(engine, w.context(), tx);
  auto appended = append_record(log, header, rows.pending);
  if (!appended) return std::unexpected(std::move(appended.error()));
  const std::shared_ptr<LogFlusher> flusher = log.flusher;
  if (auto failed = overwrite_bodies(log, *flusher, tx, *rewrites)) return std::unexpected(std::move(*failed));
  auto page_lock = pages_take(engine, rows, log, *flusher, tx, *appended, catalogue, *catalogue_changed);
  if (!page_lock) return std::unexpected(std::move(page_lock.error()));

  if (auto failed = files_into_place(engine, *catalogue, rows.pending, named_files, erased_files, !rewrites->empty(),
                                     *flusher, tx))
    return std::unexpected(std::move(*failed));
  return publish_and_release(w, rows, tx, header, catalogue, completions, *page_lock, flusher);
}

}  // namespace

}  // namespace tarnivel
