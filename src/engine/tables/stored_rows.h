// Rows as they leave the page file: decoded against the table's current columns, with
// columns added after the row was stored filled from their defaults.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"

namespace tarnivel {

// Stops the work in hand (a Stop) with "the page file is damaged (" + reason + "): stop
// the server, delete `pages` in the engine's directory and start again; it is rebuilt
// from the log". Writes no marker file.
[[noreturn]] void panic_damaged_page_file(std::string_view reason);

// The values extended to the table's number of columns: each missing position takes the
// default its column gives a row of the kind the given values hold (an Enum in the kind
// column, when the values reach it), else Null. Longer lists are left as they are.
std::vector<Value> fill_missing_columns(const Table& table, std::vector<Value> values);

// Decodes a row-tree value (row_codec.h) and fills the missing columns. Bytes that do
// not decode stop with the damaged-page-file stop, reason "row <id> of <table>".
Row decode_stored_row(const Table& table, std::uint64_t id, std::string_view bytes);

}  // namespace tarnivel
