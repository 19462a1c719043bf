/*
 * Turns the JSON of a rows query into a QueryRequest without touching a row. read_query_request
 * takes filter, sort, from and limit in that order; read_filter picks a reader by the JSON shape
 * of each condition, and values to be compared with whole cells pass through parse_filter_operand,
 * which gives them the column's own type. Conditions gather in a vector handed down by the caller;
 * after a failure it may hold the earlier ones, and read_query_request drops them by returning the
 * error. Column names become positions here, so a result belongs to the Table it was read against.
 */
#include "server/rows/query_filter.h"

#include <boost/json.hpp>

#include <charconv>
#include <limits>

#include "types/client_json.h"
#include "types/column_type.h"
#include "types/search_text.h"
#include "types/json_text.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;


// `column` is whichever request member is at fault and need not be a column: a refused page size
// passes "limit".
ApiError invalid_at(std::string_view why, std::string_view column) {
  return set_error_column(make_invalid_error(why), column);
}

// Gates two things with different outcomes: on another kind a comparison with today is refused,
// while an object under "partial" is read as an ordinary operand.
bool is_date_or_timestamp(const Column& column) {
  return column.ty.kind == Kind::Date || column.ty.kind == Kind::Timestamp;
}

// Kinds whose JSON numbers are rewritten as text before parse_value sees them; numbers for other
// kinds are passed on as they came.
bool is_decimal_measure(Kind kind) {
  return kind == Kind::Amount || kind == Kind::Price || kind == Kind::Quantity || kind == Kind::Percentage ||
         kind == Kind::Temperature;
}

// The decimal text of a JSON number, as a plain (never exponential) shortest form.
std::string number_text(const boost::json::value& number) {
  // Integers are printed from their own 64-bit form, because a double is exact for whole numbers
  // only up to 2^53: 9007199254740993 would come out as 9007199254740992.
  if (const auto* i = number.if_int64()) return std::to_string(*i);
  if (const auto* u = number.if_uint64()) return std::to_string(*u);
  // Fixed notation can be long: 1e308 has 309 digits and 5e-324 takes 326 characters, so 512
  // leaves room for a sign as well.
  char buffer[512];
  // Without a precision, to_chars writes the fewest digits that read back as the same double: 0.1
  // gives "0.1" and 1e3 gives "1000".
  auto done = std::to_chars(buffer, buffer + sizeof buffer, number.get_double(), std::chars_format::fixed);
  if (done.ec != std::errc()) return "NaN";
  return std::string(buffer, done.ptr);
}

// Stops at the first element refused, so the error is about that element and no partial list gets
// out. Order and duplicates are kept, and an empty array gives an empty list rather than an error.
std::expected<std::vector<Value>, ApiError> parse_operand_list(const Table& table, std::size_t position,
                                                               const boost::json::array& list,
                                                               const ValueContext& context) {
  std::vector<Value> values;
  values.reserve(list.size());
  for (const auto& element : list) {
    auto value = parse_filter_operand(table, position, element, context);
    if (!value) return std::unexpected(std::move(value.error()));
    values.push_back(std::move(*value));
  }
  return values;
}

// Yields a half-open range: the upper end is read with `upper` true, which moves it one unit on.
// On a Date, ["2024-03-01", "2024-03-31"] gives the days of 1 March and 1 April. The ends are not
// compared with each other, so a reversed pair becomes a range that no cell falls in.
std::expected<FilterCondition::Between, ApiError> read_between(const Column& column, std::string_view member,
                                                               const boost::json::value& between,
                                                               const Zone& zone) {
  const auto* pair = between.if_array();
  if (pair == nullptr || pair->size() != 2) return std::unexpected(invalid_at("between: [from, to]", member));
  auto lower = parse_between_bound(column, member, (*pair)[0], false, zone);
  if (!lower) return std::unexpected(std::move(lower.error()));
  auto upper = parse_between_bound(column, member, (*pair)[1], true, zone);
  if (!upper) return std::unexpected(std::move(upper.error()));
  return FilterCondition::Between{*lower, *upper};
}

// The match is exact and case-sensitive; the caller turns none into the refusal that lists the
// words.
std::optional<FilterCondition::Word> today_word(std::string_view word) {
  using W = FilterCondition::Word;
  if (word == "on") return W::On;
  if (word == "before") return W::Before;
  if (word == "after") return W::After;
  if (word == "on_or_after") return W::OnOrAfter;
  if (word == "on_or_before") return W::OnOrBefore;
  return std::nullopt;
}

// The offset is worked out here, so the condition carries a fixed day number and needs no clock
// later. With `today` 20000, an offset of 7 days and "back" true, `count` is -7 and the target
// 19993.
std::expected<FilterCondition::Today, ApiError> read_today(const Column& column, std::string_view member,
                                                           const boost::json::object& condition,
                                                           std::int32_t today) {
  if (!is_date_or_timestamp(column)) {
    return std::unexpected(invalid_at("a comparison with today is on a Date or a Timestamp", member));
  }
  const auto* word_json = condition.if_contains("today");
  std::optional<FilterCondition::Word> word;
  // A "today" that is not a string leaves `word` empty and so ends in the same refusal as an
  // unknown word.
  if (word_json != nullptr && word_json->is_string()) word = today_word(text_of(word_json->get_string()));
  if (!word) return std::unexpected(invalid_at("today: before, on_or_before, on, on_or_after or after", member));

  std::int32_t target = today;
  const auto* offset = condition.if_contains("offset");
  // A null offset counts as absent and the target stays today; anything else that is not an object
  // is refused.
  if (offset != nullptr && !offset->is_null()) {
    const auto* object = offset->if_object();
    if (object == nullptr) return std::unexpected(invalid_at("an object", member));
    auto span = parse_span(*object);
    if (!span) return std::unexpected(invalid_at(span.error(), member));
    const auto* back = condition.if_contains("back");
    // Only a JSON true turns the span round; 1 or the text "true" leaves it pointing forward.
    bool backwards = back != nullptr && back->is_bool() && back->get_bool();
    // The cast comes before the minus, so the negation is done in 64 signed bits whatever type
    // `every` has.
    std::int64_t count = backwards ? -static_cast<std::int64_t>(span->every) : span->every;
    target = add_to_date(today, count, span->unit);
  }
  return FilterCondition::Today{target, *word};
}

// None stays none; otherwise the low 32 bits are read as a signed number, so 12 stays 12 and -1
// stays -1.
std::optional<std::int32_t> low_32_bits(const std::optional<std::int64_t>& number) {
  if (!number) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(*number)));
}

// There is no refusal here: a part that is absent, null, text or not whole comes out as none.
// {"year": 2024, "month": null} gives the year 2024 and no month.
FilterCondition::DateParts read_date_parts(const boost::json::object& partial) {
  auto part = [&partial](std::string_view name) -> std::optional<std::int64_t> {
    const auto* value = partial.if_contains(name);
    if (value == nullptr) return std::nullopt;
    return json_whole_i64(*value);
  };
  FilterCondition::DateParts parts;
  parts.year = part("year");
  parts.month = low_32_bits(part("month"));
  parts.day = low_32_bits(part("day"));
  parts.hour = low_32_bits(part("hour"));
  parts.minute = low_32_bits(part("minute"));
  return parts;
}

// The text condition: a Side when asked, then the text test or what "partial" puts in
// its place.
std::expected<void, ApiError> read_text_condition(const Table& table, std::size_t position, std::string_view member,
                                                  const boost::json::object& condition, const ValueContext& context,
                                                  std::vector<FilterCondition>& out) {
  const Column& column = table.columns[position];
  std::string text;
  // An absent or non-string "text" is treated as empty text, not as a fault.
  if (const auto* t = condition.if_contains("text"); t != nullptr && t->is_string()) {
    text = std::string(text_of(t->get_string()));
  }
  // The side becomes a condition of its own ahead of the text's, and as all conditions must hold,
  // a cell has to meet both.
  if (const auto* side = condition.if_contains("side")) {
    if (side->is_string()) {
      std::string_view word = text_of(side->get_string());
      if (word == "debit") {
        out.push_back({position, FilterCondition::Side{AmountSide::Debit}});
      } else if (word == "credit") {
        out.push_back({position, FilterCondition::Side{AmountSide::Credit}});
      } else {
        return std::unexpected(invalid_at("side: debit or credit", member));
      }
    }
    // The side already settles the sign, so leading dashes are cut from the text: "-12-3" becomes
    // "12-3". A text of dashes alone gives npos and is emptied.
    std::size_t dashes = text.find_first_not_of('-');
    text.erase(0, dashes == std::string::npos ? text.size() : dashes);
  }

  const auto* partial = condition.if_contains("partial");
  if (partial == nullptr || partial->is_null()) {
    // Contains holds folded text, so the folding has to happen here, where the column's type is
    // known.
    out.push_back({position, FilterCondition::Contains{fold_query_text(column.ty, text)}});
  } else if (const auto* list = partial->if_array()) {
    auto values = parse_operand_list(table, position, *list, context);
    if (!values) return std::unexpected(std::move(values.error()));
    out.push_back({position, FilterCondition::OneOf{std::move(*values)}});
  } else if (partial->is_object() && is_date_or_timestamp(column)) {
    out.push_back({position, read_date_parts(partial->get_object())});
  } else {
    // An object on a column that is neither Date nor Timestamp lands here too and is read as a
    // whole cell value.
    auto value = parse_filter_operand(table, position, *partial, context);
    if (!value) return std::unexpected(std::move(value.error()));
    out.push_back({position, FilterCondition::Equals{std::move(*value)}});
  }
  return {};
}

// Each member adds one condition, save a text condition with a side, which adds two. Members are
// read until the first fault.
std::expected<void, ApiError> read_filter(const Table& table, const boost::json::object& filter,
                                          const ValueContext& context, std::int32_t today, const Zone& zone,
                                          std::vector<FilterCondition>& out) {
  for (const auto& member : filter) {
    std::string_view name(member.key().data(), member.key().size());
    auto position = visible_column_position(table, name);
    if (!position) return std::unexpected(set_error_column(make_error(400, "unknown"), name));
    const Column& column = table.columns[*position];
    const boost::json::value& value = member.value();

    if (const auto* list = value.if_array()) {
      auto values = parse_operand_list(table, *position, *list, context);
      if (!values) return std::unexpected(std::move(values.error()));
      out.push_back({*position, FilterCondition::OneOf{std::move(*values)}});
      continue;
    }
    // An object is a condition only if it has one of three marker names, tried in this order: one
    // with both "between" and "text" is read as a range and its text ignored. An object with none
    // of them leaves this block and is parsed as a composite value.
    if (const auto* object = value.if_object()) {
      if (const auto* between = object->if_contains("between")) {
        auto condition = read_between(column, name, *between, zone);
        if (!condition) return std::unexpected(std::move(condition.error()));
        out.push_back({*position, *condition});
        continue;
      }
      if (object->contains("today")) {
        auto condition = read_today(column, name, *object, today);
        if (!condition) return std::unexpected(std::move(condition.error()));
        out.push_back({*position, *condition});
        continue;
      }
      if (object->contains("text")) {
        // Appends to `out` itself instead of returning a condition, since a side adds a second
        // one.
        auto done = read_text_condition(table, *position, name, *object, context, out);
        if (!done) return std::unexpected(std::move(done.error()));
        continue;
      }
    }
    auto single = parse_filter_operand(table, *position, value, context);
    if (!single) return std::unexpected(std::move(single.error()));
    // A bare value becomes a list of one, so 5 and [5] give equal conditions and the evaluator has
    // one form to handle.
    std::vector<Value> values;
    values.push_back(std::move(*single));
    out.push_back({*position, FilterCondition::OneOf{std::move(values)}});
  }
  return {};
}

// The array's order is the precedence of the keys. An empty array gives no keys, which leaves the
// order to the row id.
std::expected<std::vector<SortKey>, ApiError> read_sort(const Table& table, const boost::json::array& sort) {
  std::vector<SortKey> keys;
  for (const auto& element : sort) {
    const auto* object = element.if_object();
    // An element that is not an object is treated like one without "key", so a single check
    // refuses both.
    const boost::json::value* key = object != nullptr ? object->if_contains("key") : nullptr;
    if (key == nullptr || !key->is_string()) return std::unexpected(make_invalid_error("sort: { key, dir }"));
    std::string_view name = text_of(key->get_string());
    SortKey out;
    // "id" is taken before any column lookup, so it means the row id whatever columns the table
    // has; `column` then stays none.
    if (name != "id") {
      auto position = visible_column_position(table, name);
      if (!position) return std::unexpected(set_error_column(make_error(400, "unknown"), name));
      out.column = *position;
    }
    if (const auto* side = object->if_contains("side"); side != nullptr && side->is_string()) {
      std::string_view word = text_of(side->get_string());
      if (word == "debit") {
        out.side = AmountSide::Debit;
      } else if (word == "credit") {
        out.side = AmountSide::Credit;
      } else {
        return std::unexpected(make_invalid_error("sort: side is debit or credit"));
      }
    }
    const auto* dir = object->if_contains("dir");
    // Only the exact word "desc" reverses the key; a missing or different "dir" sorts ascending
    // and is not refused.
    out.descending = dir != nullptr && dir->is_string() && text_of(dir->get_string()) == "desc";
    keys.push_back(out);
  }
  return keys;
}

}  // namespace

// Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
// kinds are tried. 5 gives 5; -1 and 5.0 give none.
std::optional<std::uint64_t> json_whole_u64(const boost::json::value& value) {
  if (const auto* i = value.if_int64()) {
    if (*i < 0) return std::nullopt;
    return static_cast<std::uint64_t>(*i);
  }
  if (const auto* u = value.if_uint64()) return *u;
  return std::nullopt;
}

// The signed counterpart has its edge at the top: 9223372036854775807 passes and
// 9223372036854775808 gives none, where a cast would turn it negative.
std::optional<std::int64_t> json_whole_i64(const boost::json::value& value) {
  if (const auto* i = value.if_int64()) return *i;
  if (const auto* u = value.if_uint64()) {
    if (*u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

// `position` is used unchecked and must lie within the table's columns; the readers above take it
// from visible_column_position.
std::expected<Value, ApiError> parse_filter_operand(const Table& table, std::size_t position,
                                                    const boost::json::value& operand, const ValueContext& context) {
  const Column& column = table.columns[position];
  std::expected<Value, ValueError> parsed;
  // Only JSON numbers are rewritten: 12.50 arrives as the double 12.5 and is handed on as the
  // string "12.5", while a measure sent as text goes through untouched.
  if (operand.is_number() && is_decimal_measure(column.ty.kind)) {
    parsed = parse_value(column.ty, column.values, boost::json::value(number_text(operand)), context);
  } else {
    parsed = parse_value(column.ty, column.values, operand, context);
  }
  if (parsed) return std::move(*parsed);
  boost::json::object params;
  params["type"] = column_type_word(column.ty);
  params["why"] = parsed.error().why;
  ApiError error = make_error(400, parsed.error().code);
  return std::unexpected(set_error_params(set_error_column(std::move(error), column.name), std::move(params)));
}

// There are three outcomes: an error, an empty optional for an open end, or the bound. Moving the
// upper end one unit on lets the comparison `cell < upper` still include the day or microsecond
// the client named.
std::expected<std::optional<std::int64_t>, ApiError> parse_between_bound(const Column& column,
                                                                         std::string_view member,
                                                                         const boost::json::value& bound, bool upper,
                                                                         const Zone& zone) {
  if (bound.is_null()) return std::optional<std::int64_t>();
  const auto* string = bound.if_string();
  if (string == nullptr) return std::unexpected(invalid_at("between: a date, a timestamp or null", member));
  std::string_view text = text_of(*string);
  if (column.ty.kind == Kind::Date) {
    auto day = parse_date(text);
    if (!day) return std::unexpected(invalid_at(day.error(), member));
    return std::optional<std::int64_t>(static_cast<std::int64_t>(*day) + (upper ? 1 : 0));
  }
  if (column.ty.kind == Kind::Timestamp) {
    // The length chooses the reading: ten bytes, as in "2024-03-31", are a local day, and any
    // other text must be a full timestamp.
    if (text.size() == 10) {
      auto day = parse_date(text);
      if (!day) return std::unexpected(invalid_at(day.error(), member));
      // The day is stepped before it is turned into an instant, because a local day may last 23 or
      // 25 hours when clocks change; adding 24 hours afterwards would miss midnight. As an upper
      // end, "2024-03-31" gives the start of 1 April in `zone`.
      return std::optional<std::int64_t>(start_of_local_day(*day + (upper ? 1 : 0), zone));
    }
    auto instant = parse_timestamp(text);
    if (!instant) return std::unexpected(invalid_at(instant.error(), member));
    std::int64_t at = *instant;
    // The step is left out at the largest 64-bit value, where it would overflow.
    if (upper && at < std::numeric_limits<std::int64_t>::max()) ++at;
    return std::optional<std::int64_t>(at);
  }
  return std::unexpected(invalid_at("between is on a Date or a Timestamp", member));
}

std::expected<QueryRequest, ApiError> read_query_request(const Table& table, const boost::json::object& request,
                                                         std::vector<FilterCondition> extra,
                                                         const ValueContext& context, std::int32_t today,
                                                         const Zone& zone) {
  QueryRequest out;
  if (const auto* filter = request.if_contains("filter"); filter != nullptr && filter->is_object()) {
    auto done = read_filter(table, filter->get_object(), context, today, zone, out.conditions);
    if (!done) return std::unexpected(std::move(done.error()));
  }
  // The caller's own conditions are appended unchecked, so their positions must already fit
  // `table`. All conditions must hold, so they can only narrow the client's filter, and nothing in
  // the request removes them.
  for (FilterCondition& condition : extra) out.conditions.push_back(std::move(condition));

  if (const auto* sort = request.if_contains("sort"); sort != nullptr && sort->is_array()) {
    auto keys = read_sort(table, sort->get_array());
    if (!keys) return std::unexpected(std::move(keys.error()));
    out.sort = std::move(*keys);
  }
  // A number too large for 64 bits reaches here as a double (an infinite one when even a
  // double cannot hold it): such a "from" skips every row, and a "limit" above 1000 is
  // refused in whatever form it is written, never read as the default page.
  if (const auto* from = request.if_contains("from")) {
    // Anything but a whole number from 0 up, such as -5 or "10", starts at the first row.
    out.from = json_whole_u64(*from).value_or(0);
    // 0x1p64 is 2^64, the first value past uint64; converting such a double would be undefined, so
    // the maximum is stored directly.
    if (from->is_double() && from->get_double() >= 0x1p64) out.from = std::numeric_limits<std::uint64_t>::max();
  }
  if (const auto* limit = request.if_contains("limit")) {
    // 1000 passes and 1001 is refused, while 0 is kept and asks for an empty page. A value such as
    // -1 or "50" leaves the default of 200.
    if (auto n = json_whole_u64(*limit)) {
      if (*n > kMaxQueryLimit) return std::unexpected(invalid_at("limit: at most 1000", "limit"));
      out.limit = *n;
    } else if (limit->is_double() && limit->get_double() > static_cast<double>(kMaxQueryLimit)) {
      return std::unexpected(invalid_at("limit: at most 1000", "limit"));
    }
  }
  return out;
}

}  // namespace tarnivel
