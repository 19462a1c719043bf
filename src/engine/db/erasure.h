// Erasing a row: its values leave the page file and every logged version, while the
// chain of the log stays verifiable.
//
// erase_row blanks the row in the page write (only its kind is kept), walks its versions
// back through the log and records an Erase operation and an erasure entry. The commit
// (commit.h) then rewrites, in place and at the same length, each logged body that holds
// a version (its Put becomes an Erased mark padded with spaces), logs a Zeroed operation
// with the SHA-256 of each rewritten body, deletes the attachment files only the row
// named, and zeroes the page file's free pages so that no old page keeps the values.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

class WriteTransaction;

// Refusals (kept, the first one wins): Other "<table> <id> is written in the transaction
// that erases it"; Missing when neither the row nor its tombstone is there; Failed "no
// position for transaction N" or a log reader's text.
void erase_row(WriteTransaction& transaction, std::uint32_t table, std::uint64_t id);

// One Null per column, except the table's kind column, which keeps its value.
std::vector<Value> blanked_row(const Table& table, const std::vector<Value>& values);

}  // namespace tarnivel
