// Finishing an erasure in the log: rewriting, in place, the logged bodies that an
// erasing transaction's Zeroed operations name, when its commit could not (a failed
// overwrite, a crash between the append and the overwrite).
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"

namespace tarnivel {

class PageWrite;

// For each Zeroed operation of the transaction, in body order: reads the zeroed
// transaction's position from the page write and its body from the log; a body whose
// SHA-256 is the Zeroed digest is done; otherwise the Puts of the rows that the
// transaction's Erase operations name are replaced (zero_body) and the result, which
// must have exactly that digest, is written over the old body.
//
// A body in which none of those rows has a Put any more is done too: a later erasure of
// other rows in the same transaction rewrote it again (its own Zeroed names the newer
// digest), so it can no longer match this erasure's digest, and replaying the log from
// the start must not stop there.
//
// Errors: "no position for transaction N"; the reader's or zero_body's text; "the erase
// in transaction N cannot be finished on transaction M"; an overwrite's I/O error.
// Running it again after it succeeded changes nothing.
std::expected<void, std::string> finish_erase(const std::string& log_dir, const PageWrite& write,
                                              const RecordHeader& header, const std::vector<Op>& ops);

}  // namespace tarnivel
