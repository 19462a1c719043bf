// The members of a write transaction that the commit, the erasure and the attachments
// work on. Internal to the engine's own files.
#pragma once

#include <functional>

#include "engine/db/transactions.h"

namespace tarnivel {

struct WriteTransactionAccess {
  static WriterGate::Turn& turn(WriteTransaction& w) { return w.turn_; }
  static NamedMutex<LogState>::Guard& log(WriteTransaction& w) { return w.log_; }
  static TableWrite& rows(WriteTransaction& w) {
    ++w.row_changes_;
    return w.rows_;
  }
  static std::vector<std::uint32_t>& recheck(WriteTransaction& w) { return w.recheck_; }
  static std::vector<SharedCommit>& erase_completions(WriteTransaction& w) { return w.erase_completions_; }
  static std::vector<std::string>& caught_up_files(WriteTransaction& w) { return w.caught_up_files_; }
  static std::vector<std::string>& caught_up_erased_files(WriteTransaction& w) { return w.caught_up_erased_files_; }
  static std::vector<Erasure>& erasures(WriteTransaction& w) { return w.erasures_; }
};

// The catalogue of the page state at state_tx: the cached one when the cache is known to
// hold it for that state; else the one stored at catalogue_tx (`read_tx`'s, 0 for none):
// the cached one when the cache holds that tx, else `read`'s (none stops as a damaged
// page file, reason "no catalogue"), which the cache takes when its tx is higher than the
// cached one. The catalogue lock is held only for the comparisons, not while reading.
SharedCatalogue cached_catalogue(Engine& engine, std::uint64_t state_tx,
                                 const std::function<std::uint64_t()>& read_tx,
                                 const std::function<SharedCatalogue()>& read);

// The attachment names (64 lowercase hexadecimal digits) that the rows of the Put
// operations hold in their "Hash" columns, the tables taken from `tables`.
void collect_put_file_names(const std::vector<Table>& tables, const std::vector<Op>& ops,
                            std::vector<std::string>& names);
// The same for a write transaction's pending operations.
void collect_put_file_names(const std::vector<Table>& tables, const PendingOps& pending,
                            std::vector<std::string>& names);

}  // namespace tarnivel
