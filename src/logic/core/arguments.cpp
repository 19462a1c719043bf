/*
 * Turns the JSON arguments of actions and reports into typed cells, row ids, day spans and file
 * text, or into an error the client can read. Absence is settled first, with a JSON null counting
 * as absent; what remains goes through parse_value with a context that knows no tables, or through
 * a shape check written here. check_row_arguments works from the other side: it walks the
 * parameters the release declares and holds the rows they name against their "where" conditions.
 * It passes over absent and misshapen arguments without an error, so a handler must still read its
 * own arguments and deal with those cases.
 */
#include "logic/core/arguments.h"

#include <boost/json.hpp>

#include <algorithm>
#include <iostream>
#include <string>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/module.h"
#include "platform/files.h"
#include "release/client_schema.h"
#include "release/release_document.h"
#include "release/release_json.h"
#include "types/decimal.h"
#include "types/client_json.h"
#include "types/hex.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

// Arguments are read without tables: references by name do not occur among them, and
// neither secrets nor passwords are ever action arguments.
class ArgumentValueContext final : public ValueContext {
 public:
  // Neither direction resolves a table, so this context suits cell types that need none;
  // read_row_reference looks its table up through the transaction instead.
  std::optional<std::uint32_t> table_number_by_name(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> table_by_number(std::uint32_t) const override { return std::nullopt; }
  // Gives the empty text and, unlike hash_password, has no way to report an error, so
  // read_argument must not be asked for a type that seals secrets.
  std::string seal_secret(std::string_view) const override { return {}; }
  std::int64_t now_micros() const override { return system_now_micros(); }
  std::expected<std::string, std::string> hash_password(std::string_view) const override {
    return std::unexpected(std::string("a password is no argument"));
  }
};

// Folds a missing key and an explicit null into one null pointer, so callers test for absence
// once. The pointer borrows from `arguments` and lives no longer than that object.
const boost::json::value* present(const boost::json::object& arguments, std::string_view name) {
  const boost::json::value* value = arguments.if_contains(name);
  if (!value || value->is_null()) return nullptr;
  return value;
}

// Both integer kinds are needed because the JSON parser stores 7 as int64 and turns to uint64 only
// past the signed range, as for 9223372036854775808. A double such as 5.0, a string "5" and -1 all
// give none.
std::optional<std::uint64_t> whole_id(const boost::json::value& value) {
  if (value.is_uint64()) return value.get_uint64();
  if (value.is_int64() && value.get_int64() >= 0) return static_cast<std::uint64_t>(value.get_int64());
  return std::nullopt;
}

ApiError invalid_argument(std::string_view name, std::string_view why) {
  return set_error_column(make_invalid_error(why), name);
}

// The row id a RowMap member name gives: the id in decimal as the client writes it, no
// sign and no leading zero; none for any other text.
std::optional<std::uint64_t> row_map_key_id(std::string_view key) {
  // "0" passes and "07" does not: one spelling per id means two members of a RowMap cannot name
  // the same row.
  if (key.empty() || (key.size() > 1 && key.front() == '0')) return std::nullopt;
  // Checked by hand so that a sign, a space or any other character is refused before the text
  // reaches the number parser.
  for (char c : key)
    if (c < '0' || c > '9') return std::nullopt;
  return parse_decimal_u64(key);
}

// The values of one condition are alternatives, so a single match is enough, while meets_where
// asks that all conditions hold. A condition with no values is met by no row.
bool meets(const Table& table, const std::vector<Value>& values, const WhereCondition& condition) {
  // Needed because state_value gives null for an absent column, which would otherwise match a
  // condition that lists null among its values.
  if (!has_column(table, condition.column)) return false;
  const boost::json::value held = state_value(table, values, condition.column);
  return std::ranges::any_of(condition.values, [&](const JsonRef& value) { return *value == held; });
}

// A Reference argument whose parameter carries a "where" names a row that meets it: the
// client offers only such rows, and a handler that books on the row (an account, an
// employee) takes it as given. An existing row outside the condition is refused with 400
// "invalid" on the argument, in the words of the rows interface's reference conditions;
// an absent argument, one that is no whole id, and an id of no row are the handler's.
std::expected<void, ApiError> check_reference_argument(const RowSource& source, std::string_view name,
                                                       const boost::json::value& parameter,
                                                       const boost::json::object& arguments) {
  const boost::json::object* where = json_object_member(&parameter, "where");
  const std::optional<std::string_view> table_name = text_member(parameter, "table");
  const boost::json::value* given = present(arguments, name);
  // Without a "where" there is nothing to hold the row against, so this returns before any table
  // or row is fetched.
  if (where == nullptr || where->empty() || !table_name || given == nullptr) return {};
  const std::optional<std::uint64_t> id = whole_id(*given);
  const std::optional<FoundTable> table = source.table_by_name(*table_name);
  if (!id || !table) return {};
  const std::optional<Row> row = source.get_row(table->number, *id);
  if (!row) return {};
  // Stops at the first condition not met, so the refusal names one column even when several fail.
  // The absent column has to be tested here first, since `meets` alone would count it as a
  // failure.
  for (const WhereCondition& condition : read_where_conditions(json_member(&parameter, "where"))) {
    // A condition on a column this catalogue lacks is passed over, as the rows' are.
    if (!has_column(table->table, condition.column) || meets(table->table, row->values, condition)) continue;
    // Prints the condition as the declaration writes it, taken from the raw object and not from
    // the parsed condition. With a table `accounts`, id 12 and a condition "kind": "bank", the
    // reason reads: accounts 12 has not kind "bank", which this column asks.
    return std::unexpected(invalid_argument(
        name, std::string(*table_name) + " " + std::to_string(*id) + " has not " + condition.column + " " +
                  boost::json::serialize(where->at(condition.column)) + ", which this column asks"));
  }
  return {};
}

}  // namespace

// An empty list of conditions is met by every row. A condition on a column the table lacks is not
// met here, which differs from check_reference_argument, where it is passed over.
bool meets_where(const Table& table, const std::vector<Value>& values, const std::vector<WhereCondition>& where) {
  return std::ranges::all_of(where, [&](const WhereCondition& condition) { return meets(table, values, condition); });
}

std::expected<void, ApiError> check_row_arguments(const RowSource& source, const Release& release,
                                                  std::string_view action, const boost::json::object& arguments) {
  // Steps down from the release's client schema to the declaration of this action; when no
  // parameters are found there, the arguments pass unchecked.
  const boost::json::value* declared = json_member(json_member(json_member(release.client.get(), "schema"), "actions"),
                                                   action);
  const boost::json::object* parameters = json_object_member(declared, "parameters");
  if (parameters == nullptr) return {};
  // Walks the declared parameters, not the given arguments, so an argument the action does not
  // declare is never looked at, and of several bad arguments the first in declaration order is
  // reported.
  for (const auto& [name, parameter] : *parameters) {
    const std::optional<std::string_view> type = text_member(parameter, "type");
    if (type == "Reference") {
      if (auto met = check_reference_argument(source, name, parameter, arguments); !met)
        return std::unexpected(std::move(met.error()));
      continue;
    }
    if (type != "RowMap") continue;
    const boost::json::value* given = present(arguments, name);
    // Absent, or no object: the handler answers for that, as for any argument.
    if (given == nullptr || !given->is_object()) continue;
    const std::optional<std::string_view> table_name = text_member(parameter, "table");
    // When the table is unnamed or not found, `row` below stays empty and the first member is
    // refused; an empty object still passes, as it has no member to check.
    const std::optional<FoundTable> table = table_name ? source.table_by_name(*table_name) : std::nullopt;
    const std::vector<WhereCondition> where = read_where_conditions(json_member(parameter, "where"));
    for (const auto& [key, value] : given->get_object()) {
      const std::optional<std::uint64_t> id = row_map_key_id(key);
      // A bad key, an unknown row and a row outside the "where" all end in the same refusal, so
      // the client is not told which of them applied.
      std::optional<Row> row = table && id ? source.get_row(table->number, *id) : std::nullopt;
      if (row && meets_where(table->table, row->values, where)) continue;
      ApiError error = invalid_argument(name, "the id of a row it asks a value for");
      error.params()["key"] = key;
      return std::unexpected(std::move(error));
    }
  }
  return {};
}

std::expected<Value, ApiError> read_argument(const boost::json::object& arguments, std::string_view name,
                                             const ColumnType& type) {
  const boost::json::value* value = present(arguments, name);
  if (!value) return Value{};
  // One instance serves all calls; it has no fields, so sharing it between threads needs no lock.
  static const ArgumentValueContext context;
  auto parsed = parse_value(type, {}, *value, context);
  if (parsed) return std::move(*parsed);
  boost::json::object params;
  params["type"] = column_type_word(type);
  params["why"] = parsed.error().why;
  return std::unexpected(set_error_params(set_error_column(make_error(400, parsed.error().code), name),
                                          std::move(params)));
}

std::optional<std::string> text_argument(const boost::json::object& arguments, std::string_view name) {
  const boost::json::value* value = arguments.if_contains(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string().data(), value->get_string().size());
}

// The fallback stands in for absence alone: a value that does not read as an Integer is returned
// as an error, never replaced. An absent argument arrives here as a Null cell, which get_if does
// not match.
std::expected<std::int64_t, ApiError> integer_argument_or(const boost::json::object& arguments, std::string_view name,
                                                          std::int64_t fallback) {
  auto value = read_argument(arguments, name, ColumnType{ColumnType::Kind::Integer, {}});
  if (!value) return std::unexpected(std::move(value.error()));
  if (const auto* given = value->get_if<Value::Integer>()) return given->value;
  return fallback;
}

// Does not compare the bounds: with `from` after `to` the span is returned as it is, and its
// `holds` is then false for every day.
std::expected<DaySpan, ApiError> read_date_span(const boost::json::object& arguments) {
  DaySpan span;
  // Each name is paired with a pointer to the field it fills. Reading stops at the first error, so
  // when both are malformed the column is `from`.
  for (auto [name, bound] : {std::pair{"from", &span.from}, std::pair{"to", &span.to}}) {
    auto value = read_argument(arguments, name, ColumnType{ColumnType::Kind::Date, {}});
    if (!value) return std::unexpected(std::move(value.error()));
    if (const auto* day = value->get_if<Value::Date>()) *bound = day->day;
  }
  return span;
}

std::expected<std::optional<std::uint64_t>, ApiError> read_id_argument(const boost::json::object& arguments,
                                                                        std::string_view name) {
  const boost::json::value* value = present(arguments, name);
  if (!value) return std::optional<std::uint64_t>{};
  if (auto id = whole_id(*value)) return id;
  return std::unexpected(invalid_argument(name, "an id"));
}

// Shape and table are judged before existence, so 400 means the argument cannot name a row and 404
// means it names one that is not there.
std::expected<Value, ApiError> read_row_reference(const RowSource& transaction, const boost::json::object& arguments,
                                                  std::string_view name) {
  const boost::json::value* value = present(arguments, name);
  if (!value) return Value{};
  // A value that is no object leaves both members null and falls through to the same refusal as an
  // object lacking them.
  const boost::json::object* object = value->if_object();
  const boost::json::value* table_name = object ? object->if_contains("table") : nullptr;
  const boost::json::value* id_value = object ? object->if_contains("id") : nullptr;
  std::optional<FoundTable> table;
  if (table_name && table_name->is_string()) {
    const auto& text = table_name->get_string();
    table = transaction.table_by_name(std::string_view(text.data(), text.size()));
  }
  std::optional<std::uint64_t> id = id_value ? whole_id(*id_value) : std::nullopt;
  if (!table || !id) return std::unexpected(invalid_argument(name, "{ table, id } of a row"));
  // The row is fetched just to prove it exists; the cell carries the table's number and the id,
  // not the row's contents.
  if (!transaction.get_row(table->number, *id)) return std::unexpected(make_error(404, "missing"));
  // GCC 12 at -Os warns falsely that the optional's value may be used uninitialized; it
  // is read only after the check that it holds one.
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
  return Value{Value::AnyReference{table->number, *id}};
  #pragma GCC diagnostic pop
}

std::expected<std::string, ApiError> read_upload_argument(const ActionCall& call, std::string_view name) {
  const boost::json::value* value = present(call.arguments, name);
  if (!value || !value->is_string()) return std::unexpected(set_error_column(make_error(400, "required"), name));
  std::string_view hash(value->get_string().data(), value->get_string().size());
  // The hash becomes part of a path: nothing but a digest's digits reaches the look-up.
  if (!is_lower_hex64(hash)) return std::unexpected(invalid_argument(name, "no upload of this hash"));
  auto path = find_attachment_file(call.transaction.engine(), hash);
  if (!path) return std::unexpected(invalid_argument(name, "no upload of this hash"));
  auto bytes = read_file(*path, kMaxUploadFileBytes);
  // Must come before the general failure below, because both arrive through the same error; in the
  // other order an oversized file would be reported as unreadable.
  if (!bytes && bytes.error() == kFileOverLimit) return std::unexpected(invalid_argument(name, kUploadTooLarge));
  if (!bytes) {
    std::cerr << "the upload " << *path << " cannot be read: " << bytes.error() << "\n";
    return std::unexpected(invalid_argument(name, "the upload cannot be read"));
  }
  std::string text = decode_utf8_lossy(*bytes);
  // The view without its marks is shorter than `text` by exactly their length, so that difference
  // is the count to erase: 103 bytes with one three-byte mark leave a view of 100, and 3 bytes go.
  // The view points into `text` and must not be used after the erase.
  text.erase(0, text.size() - skip_byte_order_marks(text).size());
  return text;
}

// Both ends count, hence the + 1: days 1 to 3660 pass and 1 to 3661 are refused. When `last` lies
// before `first` the count is zero or negative and passes, so a caller that needs an ordered range
// must check that itself.
std::expected<void, ApiError> check_day_span(std::int64_t first, std::int64_t last, std::string_view column) {
  if (last - first + 1 <= kMaxDaySpan) return {};
  return std::unexpected(
      set_error_column(make_invalid_error_from("more than " + std::to_string(kMaxDaySpan) + " days"), column));
}

}  // namespace tarnivel
