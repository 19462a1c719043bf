// The client JSON form of cells: how rows, query operands, action arguments and column
// defaults arrive from outside (parse_value, with the column type's checks) and how
// cells leave for people (render_value_json). The JSON values are Boost.JSON's; code that
// builds or reads them includes <boost/json.hpp> itself.
//
// Form by column type (read / written):
//   Text, Code, Checked, TimeZone    string ("" reads as Null in Text and Code)
//   Integer, Duration, Distance      integer number (i64); never a string or 1.0
//   Boolean                          true / false
//   Amount Price Quantity            decimal string with a point, never a number; written
//   Percentage Temperature           with at least 2 decimals (Quantity: 0), see decimal.h
//   Money                            {"amount": decimal string, "currency": "EUR"}
//   Date "2026-03-01"  Time "09:30" / "09:30:15"  Period "2026-03"
//   Timestamp "2026-03-01T09:30:00Z", ".ffffff" before the Z when there are microseconds
//   Span                             {"every": 1..65535, "unit": "day"|"week"|"month"|"year"}
//   SerialNumber                     "F2026-0001" (series, number zero-padded to its width)
//   Address                          {"street","number","addition" (or null),"postcode","city","country"}
//   SepaMandate                      {"reference","signed": date,"sequence":
//                                     "one_off"|"first"|"recurrent"|"final"}
//   Validity                         {"from": date, "to": date or null}
//   Channel                          {"platform": "website"|"linkedin"|"instagram"|"facebook"|
//                                     "x"|"tiktok"|"youtube"|"whatsapp"|"other","handle"}
//   Recurrence                       {"every","unit","days": [1..7, Monday 1],"until": date or null}
//   Password                         read: the password (hashed); written: always null
//   Secret                           read: the secret (sealed); written: whether one is set
//   Enum, Role, Domain               the name from the column's list of names
//   Reference                        the row id, an integer from 1
//   AnyReference                     {"table": table name, "id": row id}
// JSON null is Null in every column. Members of objects are found by exact name; others
// are ignored. Object members are written in the orders shown.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "types/column_type.h"
#include "types/value.h"
#include "types/value_context.h"

namespace tarnivel {

// The reader's refusal. Callers answer it as a 400 ApiError with this code, the cell's
// column, and the reason under params "why".
struct ValueError {
  std::string_view code;  // static text: "enum" for Enum, Role and Domain columns, else "invalid"
  std::string why;        // the reason, in English
  bool operator==(const ValueError&) const = default;
};

// The cell that `json` gives in a column of `type` whose list of names (Enum, Role and
// Domain columns) is `names`, after the type's checks. Passwords are hashed and secrets
// sealed through `context`. A missing identifier kind of a Checked column throws Stop.
std::expected<Value, ValueError> parse_value(const ColumnType& type,
                                             std::span<const std::string> names,
                                             const boost::json::value& json,
                                             const ValueContext& context);

// The pieces of parse_value that other readers share; they refuse with the reason alone.
//
// "every" (1..65535) and "unit" of an object (spans, recurrences, query filters).
std::expected<SpanData, std::string> parse_span(const boost::json::object& object);
// A member as trimmed text: absent or null gives "", a string its trimmed text; else
// "<name>: a string".
std::expected<std::string, std::string> read_text_field(const boost::json::object& object,
                                                        std::string_view name);
// A member as a date: absent or null gives none, a string is read as "YYYY-MM-DD"
// ("<name>: " + the date reader's reason); else "<name>: a date".
std::expected<std::optional<std::int32_t>, std::string> read_date_field(
    const boost::json::object& object, std::string_view name);
// The "amount" member of a Money object (nullptr when absent), at scale 2.
std::expected<i128, std::string> parse_money_amount(const boost::json::value* amount);
// A serial number text: trimmed, then the series before the run of (1 to 19) ASCII
// digits at its end, the run's value and its length as the width.
std::expected<Value::SerialNumber, std::string> parse_serial_number(std::string_view text);

// The client JSON of a cell of a column of `type` with the list of names `names`. Never
// fails: an Enum index past the list gives null, an AnyReference to a table the context
// does not know gives a null "table". Only the context's table_by_number is used.
boost::json::value render_value_json(const ColumnType& type, std::span<const std::string> names,
                                     const Value& cell, const ValueContext& context);

// The composite objects, members always present in the orders above.
boost::json::object render_address_json(const Address& address);
boost::json::object render_mandate_json(const SepaMandateData& mandate);
boost::json::object render_channel_json(ChannelPlatform platform, std::string_view handle);
boost::json::object render_recurrence_json(const RecurrenceData& recurrence);

}  // namespace tarnivel
