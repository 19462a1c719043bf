// The erase walk: a row with every row that belongs to it, erased in one write
// transaction (engine/erasure.h: the values leave the page file and the log, the row's
// remains keep only its kind).
//
// What belongs to a row: every row that refers to it through a column with the parent
// flag (addresses, phone numbers, contracts of a relation), recursively, live or deleted
// (a deleted one through the values its tombstone still holds); and every `attachment`
// row whose `attached_to` names the row. Rows that refer to it in any other way stay and
// keep their reference to the remains.
#pragma once

#include <cstdint>
#include <vector>

#include <string_view>

#include "engine/db/transactions.h"

namespace tarnivel {

// Whether a column of the table with the parent flag, of type Reference to the table
// named `target_table`, holds a reference to `target_id` among the cells.
bool refers_as_parent(const std::vector<Table>& tables, std::uint32_t table, const std::vector<Value>& cells,
                      std::string_view target_table, std::uint64_t target_id);

// Erases the row and what belongs to it. Answers the erased rows in the order of
// erasure: every dependant before the row it belongs to, the row itself last. Each row
// is walked once, so parent references that reach a row by two paths or form a cycle
// erase it once. Refusals of the engine stay in the transaction and come out of its
// commit.
std::vector<TableRowId> erase_with_dependants(WriteTransaction& transaction, std::uint32_t table, std::uint64_t id);

}  // namespace tarnivel
