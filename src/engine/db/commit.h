// Commit: the one way a change reaches an engine.
//
// In order: the kept refusal; the commit hook; the checks of every touched row (cell
// types, kinds, required columns, references, unique indexes, referrers' kinds); for an
// erasure, the rewritten bodies of the erased rows' versions; the room the page file
// needs for the transaction, set aside so that it cannot fail it once logged; the
// append of one record to the log, written whole; the overwrite of those bodies; the
// page file's commit, tried once more on failure; moving the named attachments into place and deleting the
// files of erased rows, both once the record is flushed; letting the log lock go;
// waiting for the record's flush; letting readers see the pages and publishing on the
// commit channel (in log order).
//
// Group commit: the log lock goes before the flush, so the next transactions append
// behind this one while its flush runs and share the flush after it (log_flush.h). A
// commit answers only once its own record is flushed. Its pages are committed in memory
// before the flush and the next write transaction begins from them, but readers see them
// only once the record is durable, so no reader acts on a row that a failed flush or a
// crash takes back. A failed flush fails every commit waiting on it, leaves their rows unseen
// and stops the log until it is opened again. It takes their records back out of the log
// before they are answered (log_flush.h), so a restart never finds a transaction whose
// commit failed: their failure says Logged::No, or Logged::Unknown when the take-back
// failed too.
//
// The flushed log record is what makes a commit durable: the page file keeps the
// transaction's pages in memory (readers and the next writer read them there) and
// writes and flushes them at its next checkpoint (page_store.h), after flushing the log
// up to it, and an opening replays the log from the last checkpoint on. A checkpoint
// the store's policy makes due is handed to the engine's checkpointer (engine.h) and
// made off the answer; the commit waits for one only when checkpoints fall behind. A page
// write that erased rows (here, or in a caught-up transaction) is a checkpoint itself,
// made before the answer, after which the page store zeroes the free pages that may hold
// the erased values.
//
// A refusal writes nothing. A transaction that reached the log is never lost: when a
// later step fails once its record is durable, the answer is Failed with Logged::Yes and
// its number (a text beginning "transaction N is in the log; "), and the next write
// transaction or the next opening brings the page file up to the log.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// The transaction's number, or the refusal or failure. A transaction without pending
// operations answers the log's last transaction number and appends nothing.
std::expected<std::uint64_t, EngineError> commit(WriteTransaction&& transaction);

// The same commit, answered through `done` instead of on return, so that no thread is
// parked until the record is durable: every step up to the flush runs on this thread;
// then `done` is called here when the commit ended before it (a refusal, a failure,
// nothing to log) or no flush was running (this thread flushes), else on the thread of
// the flush that makes the record durable, after the transactions before it were
// published. The answer and every guarantee are the blocking commit's. `done` must be
// short and must not commit or wait for a flush (it may run on the flushing thread).
// REQUIRES: the engine stays open until `done` was called.
using CommitDone = std::function<void(std::expected<std::uint64_t, EngineError>)>;
void commit_then(WriteTransaction&& transaction, CommitDone done);

// The number of the transaction a commit failure names as being in the log (Logged::Yes);
// none for any other failure.
std::optional<std::uint64_t> logged_transaction_of(const EngineError& error);

}  // namespace tarnivel
