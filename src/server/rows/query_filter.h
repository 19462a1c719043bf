// The query language of the rows interface: how a client's "filter", "sort", "from" and
// "limit" are read into conditions on a table's columns, sort keys and a page.
//
//   "filter"  {column: condition, ...}; all must hold. A condition is
//               value                    the cell equals it (null asks for empty cells;
//                                        an object is a composite value)
//               [value, ...]             the cell equals one of them ([] matches nothing)
//               {"between": [from, to]}  Date/Timestamp range, both ends inclusive, null
//                                        open; on a Timestamp a date means local days
//               {"today": word, "offset": {"every", "unit"}, "back": true}
//                                        word: on, before, after, on_or_after, on_or_before
//               {"text": t, "side": "debit"|"credit", "partial": p}
//                                        folded search text contains t; "side" also asks
//                                        the Amount's sign; "partial" replaces the text
//                                        test: an array (one of), an object on a Date or
//                                        Timestamp (date parts), another value (equals)
//   "sort"    [{"key": column or "id", "dir": "desc", "side": "debit"|"credit"}, ...]
//   "from"    rows to skip (0);  "limit"  page size, at most 1000 (200)
//
// Reading refuses the first fault it meets, in the order of the members above, before any
// row is read.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/api_error.h"
#include "types/time.h"
#include "types/value.h"
#include "types/value_context.h"

namespace tarnivel {

enum class AmountSide : std::uint8_t { Debit, Credit };

struct FilterCondition {
  struct OneOf {
    std::vector<Value> values;
    bool operator==(const OneOf&) const = default;
  };
  enum class Word : std::uint8_t { On, Before, After, OnOrAfter, OnOrBefore };
  struct Today {
    std::int32_t target = 0;  // day number
    Word word = Word::On;
    bool operator==(const Today&) const = default;
  };
  struct Contains {
    std::string folded;
    bool operator==(const Contains&) const = default;
  };
  struct Side {
    AmountSide side = AmountSide::Debit;
    bool operator==(const Side&) const = default;
  };
  struct DateParts {
    std::optional<std::int64_t> year;
    std::optional<std::int32_t> month, day, hour, minute;
    bool operator==(const DateParts&) const = default;
  };
  struct Equals {
    Value value;
    bool operator==(const Equals&) const = default;
  };
  // lower <= cell < upper in the column's unit (days of a Date, microseconds of a
  // Timestamp); an absent bound is open.
  struct Between {
    std::optional<std::int64_t> lower, upper;
    bool operator==(const Between&) const = default;
  };
  using Variant = std::variant<OneOf, Today, Contains, Side, DateParts, Equals, Between>;

  std::size_t column = 0;  // position in the table's columns
  Variant condition;
  bool operator==(const FilterCondition&) const = default;
};

struct SortKey {
  std::optional<std::size_t> column;  // none: the row id
  bool descending = false;
  std::optional<AmountSide> side;
  bool operator==(const SortKey&) const = default;
};

inline constexpr std::uint64_t kDefaultQueryLimit = 200;
inline constexpr std::uint64_t kMaxQueryLimit = 1000;

struct QueryRequest {
  std::vector<FilterCondition> conditions;  // the filter's, then the caller's extra ones
  std::vector<SortKey> sort;
  std::uint64_t from = 0;
  std::uint64_t limit = kDefaultQueryLimit;
};

// Reads the request's members against the table. `today` and `zone` are the
// administration's (what "today" and the local days of a Timestamp range refer to).
std::expected<QueryRequest, ApiError> read_query_request(const Table& table, const boost::json::object& request,
                                                         std::vector<FilterCondition> extra,
                                                         const ValueContext& context, std::int32_t today,
                                                         const Zone& zone);

// One JSON value as a cell of the column at `position`. A JSON number for a decimal
// measure (Amount, Price, Quantity, Percentage, Temperature) is read as its decimal text.
// Refusal: 400 with the value reader's code, the column's name, params {"type", "why"}.
std::expected<Value, ApiError> parse_filter_operand(const Table& table, std::size_t position,
                                                    const boost::json::value& operand, const ValueContext& context);

// One end of a "between" on `column`: none for null; a Date column's day (the next day
// for the upper end); a Timestamp column's instant (one microsecond on for the upper
// end), a ten-byte text there being a local day of `zone`. Refusals name `member`.
std::expected<std::optional<std::int64_t>, ApiError> parse_between_bound(const Column& column,
                                                                         std::string_view member,
                                                                         const boost::json::value& bound, bool upper,
                                                                         const Zone& zone);

// A JSON number as a whole number of 64 bits: an integer kind within range (a number
// written with a fraction or an exponent is not whole).
std::optional<std::uint64_t> json_whole_u64(const boost::json::value& value);
std::optional<std::int64_t> json_whole_i64(const boost::json::value& value);

}  // namespace tarnivel
