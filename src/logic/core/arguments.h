// Readers of the arguments of actions and reports: the request's "params" object, one
// named argument at a time. A malformed argument answers a 400 ApiError whose column is
// the argument's name. An argument is absent when its key is missing or holds JSON null;
// absence is never an error for the first three readers.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/api_error.h"
// The readers of uploaded files repair their text with decode_utf8_lossy.
#include "types/utf8.h"
#include "types/column_type.h"
#include "types/value.h"

namespace tarnivel {

class RowSource;
struct ActionCall;
struct Release;
struct Table;
struct WhereCondition;

// The argument read as a cell of the type from its client JSON form (no choices, no
// table context); Null when absent. A value that does not read: 400 with the reader's
// code, the column, and params "type" (the type's word) and "why".
std::expected<Value, ApiError> read_argument(const boost::json::object& arguments, std::string_view name,
                                             const ColumnType& type);

// A JSON integer of at least 0 (5.0 is no id); none when absent. Otherwise 400
// "invalid", why "an id".
std::expected<std::optional<std::uint64_t>, ApiError> read_id_argument(const boost::json::object& arguments,
                                                                        std::string_view name);

// The argument's text when it is a JSON string, as it came; none otherwise.
std::optional<std::string> text_argument(const boost::json::object& arguments, std::string_view name);

// The Integer argument; `fallback` when absent.
std::expected<std::int64_t, ApiError> integer_argument_or(const boost::json::object& arguments, std::string_view name,
                                                          std::int64_t fallback);

// The optional Date arguments `from` and `to`, read in that order; a bound that is
// absent or no Date stays open.
struct DaySpan {
  std::optional<std::int32_t> from;
  std::optional<std::int32_t> to;
  bool holds(std::int32_t day) const { return (!from || *from <= day) && (!to || day <= *to); }
};
std::expected<DaySpan, ApiError> read_date_span(const boost::json::object& arguments);

// The most days a caller may ask of a report or action that works, or answers, day by
// day or month by month (rental availability, appointment occupancy, list growth,
// delivery run planning), and the most days an appointment may cover: ten years. So a
// chosen range cannot buy unbounded work inside a request or a commit.
inline constexpr std::int64_t kMaxDaySpan = 3660;

// Nothing when first..last (both included) holds at most kMaxDaySpan days, or none; else
// 400 "invalid", why "more than 3660 days", on the column (the argument that ends it).
std::expected<void, ApiError> check_day_span(std::int64_t first, std::int64_t last, std::string_view column);

// {"table": a visible table's name, "id": a JSON integer of at least 0} naming a row
// that exists, as an AnyReference cell; Null when absent. Not of that shape, or an
// unknown or hidden table: 400 "invalid", why "{ table, id } of a row". No such row:
// 404 "missing".
std::expected<Value, ApiError> read_row_reference(const RowSource& transaction, const boost::json::object& arguments,
                                                  std::string_view name);

// Whether a row's values meet every condition of a declaration's "where": the table has
// the column and its client value is one of the values given.
bool meets_where(const Table& table, const std::vector<Value>& values, const std::vector<WhereCondition>& where);

// The action's arguments that name rows, as its declaration in the release asks for them.
// Of the type "RowMap" (a value per row of the declaration's "table" that meets its
// "where", keyed by the row's id in decimal): a member whose name is no such id (no row
// of the table, a row outside the "where", or no id written as the client writes one) is
// refused with 400 "invalid" on the argument, why "the id of a row it asks a value for",
// params "key" the member's name; the first such member in the object's order is named.
// Of the type "Reference" with a "where": a row of the table outside it is refused with
// 400 "invalid" on the argument, why "<table> <id> has not <column> <value as compact
// JSON>, which this column asks" for its first condition not met.
// An argument that is absent, of another shape, or (a Reference) an id of no row is left
// to the action's handler.
std::expected<void, ApiError> check_row_arguments(const RowSource& source, const Release& release,
                                                  std::string_view action, const boost::json::object& arguments);

// The text of the uploaded file whose SHA-256 (64 lowercase hexadecimal digits) the
// argument holds: the stored attachment, else the pending upload; invalid UTF-8 is
// replaced by U+FFFD and leading byte-order marks are dropped. Not a string: 400
// "required". Not such a hash, or no file of it: 400 "invalid", why "no upload of this
// hash". A file that cannot be read: 400 "invalid", why "the upload cannot be read"
// (the system's text goes to standard error, never to the client). A file longer than
// kMaxUploadFileBytes (which no upload can be): 400 "invalid", why "a file larger than
// 32 MiB".
std::expected<std::string, ApiError> read_upload_argument(const ActionCall& call, std::string_view name);

// The most that the readers of uploaded files (statements, delimited and taxi imports)
// read of one file: the upload route's own limit.
inline constexpr std::uint64_t kMaxUploadFileBytes = 32 * 1024 * 1024;
inline constexpr std::string_view kUploadTooLarge = "a file larger than 32 MiB";

}  // namespace tarnivel
