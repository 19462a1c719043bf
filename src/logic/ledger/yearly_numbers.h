// Yearly numbers of new rows: the n-th row dated in a year reads year-0001 onwards
// ("2026-0001"), counted per calendar year of the row's own date. First hooks call it
// for the rows their transaction touched.
#pragma once

#include <string_view>

namespace tarnivel {

class WriteTransaction;

// Gives every row of the table that the transaction touched (first-touch order) and whose
// number cell is still Null the SerialNumber {year + "-", the highest number of that
// series among the table's rows + 1, width 4}, read through an Ordered index that begins
// with the number column where the table has one. The year is that of the row's date
// column: a Date; a Timestamp's local day in the administration's zone; else today
// there. Nothing happens when the table or the number column is absent or hidden.
void number_touched_rows(WriteTransaction& transaction, std::string_view table, std::string_view number_column,
                         std::string_view date_column);

}  // namespace tarnivel
