// Index keys: byte strings that order cells when compared byte by byte (as unsigned bytes,
// a proper prefix first).
//
// A key is the concatenation of its cells' encodings, each self-delimiting, so the key of
// the first n cells of a list is a prefix of the key of the whole list. One cell is
//   00                   Null (or an absent cell)
//   01 <payload>         any other cell; the variant is not written (a key position holds
//                        the cells of one column)
// Numbers are big-endian; "flipped" means the top bit of the two's complement is inverted so
// that signed numbers sort as unsigned bytes.
//
//   Text, Code, Checked, TimeZone  key text
//   Integer, Duration, Distance,   8 bytes, flipped
//     Timestamp
//   Boolean                        1 byte, 0 or 1
//   Amount, Price, Quantity,       16 bytes (the scaled integer), flipped
//     Percentage, Temperature
//   Money                          key text of the currency, 16 bytes amount flipped
//   Date                           4 bytes day number, flipped
//   Period                         2 bytes year flipped, 1 byte number
//   Time                           4 bytes seconds of the day
//   Span                           1 byte unit, 2 bytes every
//   SerialNumber                   key text of the series, 8 bytes number (width not part)
//   Address                        key texts of country, postcode, city, street, number,
//                                  addition (absent: the empty text)
//   SepaMandate                    key text of the reference
//   Validity                       4 bytes from flipped; then 00 + 4 bytes to flipped, or
//                                  01 when open-ended (so it sorts after every end)
//   Channel                        1 byte platform, key text of the handle
//   Recurrence                     1 byte unit, 2 bytes every, 1 byte weekdays, 4 bytes
//                                  until flipped or FF FF FF FF when open-ended
//   Password, Secret               nothing
//   Enum                           2 bytes index
//   Reference                      8 bytes row id
//   AnyReference                   4 bytes table, 8 bytes row id
//
// A key text is the text folded by fold_search_text, each byte 00 written as 00 FF, closed
// by 00 00: a text sorts before every longer text that begins with it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/column_type.h"
#include "types/value.h"

namespace tarnivel {

// Appends the key text of `text`.
void encode_key_text(std::string_view text, std::string& out);

// Appends one cell's encoding (marker and payload).
void append_index_key(const Value& cell, std::string& out);

std::string encode_index_key(std::span<const Value> cells);
// An absent cell encodes as Null.
std::string encode_index_key(std::span<const std::optional<Value>> cells);

// Reads the cell at the front of `key` as a cell of the kind and drops its bytes, for
// reading the values back out of an index's keys: Null, or a cell of the fixed-width kinds
// Integer, Amount, Price, Quantity, Percentage, Date, Period, Enum and Reference. None
// (and `key` unchanged) for another kind, or when the bytes hold no such cell.
std::optional<Value> take_index_key_cell(std::string_view& key, ColumnType::Kind kind);

}  // namespace tarnivel
