// Positions of child rows (the lines of a subscription, a settlement, a job ...): an
// Integer `position` counted from 1 within one parent, given at commit to new rows that
// the client left without one.
#pragma once

#include <string_view>

namespace tarnivel {

class WriteTransaction;

// Gives every row of the table that the transaction touched and whose `position` is Null,
// in ascending id, the highest Integer position among its parent's rows plus one (1 for
// the first), read through an Ordered index on (parent column, position) where the
// table has one. Each position is written before the next row is handled, so several new
// rows of one parent follow each other. A row whose parent cell is no Reference keeps
// no position; nothing happens when the table lacks a visible `position` or parent
// column.
void fill_row_positions(WriteTransaction& transaction, std::string_view table, std::string_view parent_column);

}  // namespace tarnivel
