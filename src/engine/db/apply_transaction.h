// Carrying one logged transaction into a page write that has not seen it (the replay at
// opening and the catch-up before a write), and the page-level half of erasing a row.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "engine/log/log_ops.h"
#include "engine/log/log_record.h"
#include "engine/pages/page_store.h"
#include "engine/tables/table_trees.h"

namespace tarnivel {

// Applies the operations in logged order, records the files that its Puts name, then
// writes the transaction's position and chain value (the first 64 characters of the
// header's hash, hexadecimal in either case) under its number in "log". Fails with an
// Alter's refusal text or a row of a table beyond the catalogue ("transaction <tx>
// writes a row of table <n>, which the catalogue does not have"); the later operations
// are then not applied and no position is written. Fails with "a hash" when the
// operations were applied but the hash does not read. The caller drops the page write
// on a failure.
std::expected<void, std::string> apply_transaction_to_pages(PageWrite& write, const RecordHeader& header,
                                                            const std::vector<Op>& ops, LogPosition position);

// With a replacement row: stores it (filled to the table's columns) with tx as its
// version and then marks the row erased with tx. For each file name (64 hexadecimal
// digits; other names are passed by), deletes the "files" entries of this row's versions.
void erase_row_in_pages(PageWrite& write, std::uint32_t table, std::uint64_t id,
                        const std::optional<std::vector<Value>>& replacement, const std::vector<std::string>& files,
                        std::uint64_t tx);

// Whether any row version in the snapshot names the attachment.
bool is_file_referenced(const PageSnapshot& snapshot, const FileHash& hash);

}  // namespace tarnivel
