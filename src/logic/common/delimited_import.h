// Delimited text files that import actions read (comma, semicolon or tab separated,
// fields optionally in double quotes), and the cell one field gives for a column.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

using DelimitedRecord = std::vector<std::string>;

// The records of the text in file order; a header line is a record like any other.
// Byte order marks at the start are passed over.
// The separator is whichever of comma, semicolon and tab occurs most often in the first
// line, the later of those three on a tie (so a line with none of them is read with
// tabs). A field that starts with a double quote runs to the next lone double quote, a
// doubled one inside standing for one; separators, line feeds and carriage returns
// inside it are kept. Outside quotes a carriage return is dropped, and a line feed ends
// the record, which is kept when one of its fields is not blank. Fields are not trimmed.
// Never fails: an unterminated quote makes the rest of the text one field.
std::vector<DelimitedRecord> read_delimited_records(std::string_view text);

// The field, trimmed, read as the client's JSON string for a cell of the table's visible
// column of that name (with its choices); Null when there is no such column or the text
// does not read.
Value parse_import_field(const Table& table, std::string_view column, std::string_view text);

}  // namespace tarnivel
