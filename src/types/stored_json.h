// The stored JSON form of a cell: how the log's bodies and the stored catalogue keep
// a Value as text. Lossless and plain; reading checks only the shape and the widths.
//
// Envelope: Null is the bare string "Null"; every other variant is an object with one
// member whose key is the variant's name (value_variant_name, case exact) and whose
// value is the payload:
//   Text, Code, Checked, TimeZone, Password, Secret   string
//   Integer, Duration, Distance, Timestamp            integer (i64)
//   Date                                              integer (i32, day number)
//   Time                                              integer (u32, seconds of the day)
//   Enum                                              integer (u16)
//   Reference                                         integer (u64)
//   Boolean                                           true / false
//   Amount, Price, Quantity, Percentage, Temperature  string of the scaled integer: "-5"
//   Money         ["<scaled amount>", "<currency>"]
//   Period        [year i16, number u8]
//   SerialNumber  ["<series>", number u64, width u8]
//   Validity      [from i32, to i32 or null]
//   Channel       [<ChannelPlatform word>, "<handle>"]
//   AnyReference  [table u32, id u64]
//   Span          {"every":u16,"unit":<TimeUnit word>}
//   Address       {"street","number","addition" (string or null),"postcode","city","country"}
//   SepaMandate   {"reference":string,"signed":i32,"sequence":<MandateSequence word>}
//   Recurrence    {"every":u16,"unit":<TimeUnit word>,"weekdays":u8,"until":i32 or null}
// Words: TimeUnit "Day" "Week" "Month" "Year"; MandateSequence "OneOff" "First"
// "Recurring" "Final"; ChannelPlatform "Website" "LinkedIn" "Instagram" "Facebook" "X"
// "TikTok" "YouTube" "WhatsApp" "Other".
//
// Writing is compact, members in the order above, absent optionals as null, decimals
// with "-" for negatives and no leading zeros. The same cell always gives the same bytes.
//
// Reading also accepts: whitespace between tokens; {"Null":null}; decimal strings with a
// leading "+" or leading zeros; composites as objects with members in any order (unknown
// keys skipped, duplicates refused; "addition" and "until" may be missing) or as arrays of
// all member values in order; words as {"<word>":null}. No range beyond the width is
// checked. Anything after the cell is the caller's to check.
#pragma once

#include "types/json_reader.h"
#include "types/json_writer.h"
#include "types/value.h"

namespace tarnivel {

// Appends the cell's stored form. Never fails.
void serialize_value(const Value& value, JsonWriter& out);

// Consumes exactly one JSON value and gives the cell, or the reader's error. With a
// JsonInput::Bytes reader, strings must be valid UTF-8.
JsonResult<Value> deserialize_value(JsonReader& in);

}  // namespace tarnivel
