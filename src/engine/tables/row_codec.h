// The binary form of cells and rows in the page file.
//
// All integers are little-endian. A text is a u32 byte length followed by that many
// bytes of UTF-8. An optional field is one byte 0 (absent) or 1 followed by the field.
//
// A stored row (the value of a row-tree key):
//   offset 0   u64  tx: the transaction that wrote this version
//   offset 8   u32  count: the number of cells that follow
//   offset 12  the cells, one after the other; the record ends exactly after the last
//
// A value list (inside sum-index entries): u32 count, then that many cells; bytes
// after the last cell are not part of the list.
//
// A cell is one tag byte (the Value variant's index, 0..30) and its payload:
//    0 Null          -
//    1 Text, 2 Code, 3 Checked, 19 TimeZone, 26 Password, 27 Secret: text
//    4 Integer, 12 Duration, 13 Distance, 15 Timestamp: i64
//    5 Boolean       u8 0 or 1
//    6 Amount, 7 Price, 8 Quantity, 9 Percentage, 10 Temperature: i128 (16 bytes)
//   11 Money         i128 amount, text currency
//   14 Date          i32 day number
//   16 Period        i16 year, u8 number
//   17 Time          u32 seconds of the day
//   18 Span          u16 every, u8 unit (TimeUnit 0..3)
//   20 SerialNumber  text series, u64 number, u8 width
//   21 Address       text street, text number, optional text addition, text postcode,
//                    text city, text country
//   22 SepaMandate   text reference, i32 signed day, u8 sequence (MandateSequence 0..3)
//   23 Validity      i32 from, optional i32 to
//   24 Channel       u8 platform (ChannelPlatform 0..8), text handle
//   25 Recurrence    u16 every, u8 unit (0..3), u8 weekdays, optional i32 until
//   28 Enum          u16 position
//   29 Reference     u64 row id
//   30 AnyReference  u32 table, u64 row id
//
// Decoding is strict: a byte string decodes completely into exactly the cells it
// encodes, or not at all. Texts must be valid UTF-8; Boolean, the enumerations and the
// optional markers must be in range; other fields (period numbers, weekday masks, enum
// positions, date ranges) are taken as they stand. Failures carry no message: what an
// undecodable record means is the caller's business.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "types/value.h"

namespace tarnivel {

// A read position over bytes. The decoders advance `pos` only when they succeed.
struct ByteCursor {
  std::string_view bytes;
  std::size_t pos = 0;

  std::size_t remaining() const { return bytes.size() - pos; }
};

// Appends the cell's tag byte and payload. Texts longer than 4294967295 bytes cannot
// occur in a cell and are not guarded against.
void encode_value(std::string& out, const Value& value);

// The stored row layout above.
std::string encode_stored_row(std::uint64_t tx, const std::vector<Value>& values);
// A stored row's count and cells, which are a value list (below): its bytes past the tx.
inline std::string_view cells_of_stored_row(std::string_view stored) { return stored.substr(8); }

std::optional<Value> decode_value(ByteCursor& cursor);
// One length-prefixed UTF-8 text.
std::optional<std::string> decode_string(ByteCursor& cursor);

struct DecodedRow {
  std::uint64_t tx = 0;
  std::vector<Value> values;
};
// A whole stored row; leftover bytes make it undecodable.
std::optional<DecodedRow> decode_row(std::string_view bytes);

// The cells at `positions` (in that order, a position listed twice filled twice) of a
// stored row, into `out` (one per position; past the row's last cell left as they are),
// and the row's tx and number of cells. The whole row is checked as decode_row checks it,
// but only the cells asked for are made. None when the bytes do not decode.
struct DecodedCells {
  std::uint64_t tx = 0;
  std::uint32_t count = 0;
};
std::optional<DecodedCells> decode_row_cells(std::string_view bytes, std::span<const std::size_t> positions,
                                             std::span<Value> out);

// A counted list of cells at the cursor; the cursor is left after its last cell.
std::optional<std::vector<Value>> decode_value_list(ByteCursor& cursor);
// Whether decode_value_list would decode the list at the cursor, found without making its
// values; on true the cursor is left after its last cell, as decode_value_list leaves it.
bool skip_value_list(ByteCursor& cursor);

}  // namespace tarnivel
