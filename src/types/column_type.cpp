/*
 * Translates column types between enum numbers, words, cell tags and JSON. The word table and the
 * tag table are both indexed by the number of the Kind, so their order must follow the enum
 * exactly. Reading turns a word into its index and casts that to a Kind; has_param then decides
 * whether a string must follow, and writing asks the same question, so the two forms stay in
 * agreement. Release words go through the same word table before the caller's identifier kinds are
 * tried.
 */
#include "types/column_type.h"

#include <array>

#include "types/json_reader.h"
#include "types/json_writer.h"

namespace tarnivel {
namespace {

using Kind = ColumnType::Kind;

// A list that is one word short still compiles and leaves an empty word for the last kind, so
// extend it together with the enum.
constexpr std::array<std::string_view, ColumnType::kKindCount> kWords = {
    "Text", "Code", "Integer", "Boolean", "Amount", "Money", "Price", "Quantity",
    "Percentage", "Duration", "Distance", "Temperature", "Date", "Timestamp", "Period",
    "Time", "Span", "TimeZone", "Checked", "SerialNumber", "Address", "SepaMandate",
    "Validity", "Channel", "Recurrence", "Password", "Secret", "Enum", "Role", "Domain",
    "Reference", "AnyReference"};

// The single test for kinds that carry `param`; the reader and the writer both rely on it.
bool has_param(Kind kind) { return kind == Kind::Checked || kind == Kind::Reference; }

constexpr std::string_view kTypeName = "enum ColumnType";

}  // namespace

std::string_view column_kind_word(ColumnType::Kind kind) {
  return kWords[static_cast<std::size_t>(kind)];
}

std::expected<ColumnType::Kind, std::string> read_column_type_name(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i)
    if (kWords[i] == word) return static_cast<Kind>(i);
  return std::unexpected(unknown_variant_message(word, kWords));
}

std::string_view column_type_word(const ColumnType& type) {
  if (type.kind == Kind::Checked) return type.param;
  return column_kind_word(type.kind);
}

Value::Tag column_value_tag(ColumnType::Kind kind) {
  using T = Value::Tag;
  // Enum, Role and Domain share one tag, so a kind cannot be recovered from a cell's tag.
  static constexpr T tags[ColumnType::kKindCount] = {
      T::Text,     T::Code,     T::Integer,     T::Boolean,   T::Amount,      T::Money,
      T::Price,    T::Quantity, T::Percentage,  T::Duration,  T::Distance,    T::Temperature,
      T::Date,     T::Timestamp, T::Period,     T::Time,      T::Span,        T::TimeZone,
      T::Checked,  T::SerialNumber, T::Address, T::SepaMandate, T::Validity,  T::Channel,
      T::Recurrence, T::Password, T::Secret,    T::Enum,      T::Enum,        T::Enum,
      T::Reference, T::AnyReference};
  return tags[static_cast<std::size_t>(kind)];
}

bool value_fits_column(const Value& cell, const ColumnType& type, std::size_t name_count) {
  if (cell.is_null()) return true;
  if (cell.tag() != column_value_tag(type.kind)) return false;
  // With a name count of 0 no Enum cell fits, only Null.
  if (const auto* e = cell.get_if<Value::Enum>()) return e->index < name_count;
  return true;
}

// Reads either shape: "Date" gives index 12 and no payload, while {"Checked":"Iban"} gives index
// 18 and then "Iban" as the parameter.
std::expected<ColumnType, JsonError> read_column_type(JsonReader& reader) {
  auto head = begin_variant(reader, kTypeName, kWords);
  if (!head) return std::unexpected(std::move(head.error()));
  ColumnType type{static_cast<Kind>(head->index), {}};
  if (!head->has_payload) {
    if (has_param(type.kind))
      return std::unexpected(reader.error("invalid type: unit variant, expected newtype variant"));
    return type;
  }
  if (has_param(type.kind)) {
    auto param = reader.read_string("a string");
    if (!param) return std::unexpected(std::move(param.error()));
    type.param = std::move(*param);
  } else {
    // A kind without a parameter may still be written as an object, but then its payload must be
    // null.
    auto null = reader.read_null("unit variant");
    if (!null) return std::unexpected(std::move(null.error()));
  }
  // Comes after the payload has been consumed, and only on the object path; a bare word has
  // already returned.
  auto end = end_variant(reader, kTypeName);
  if (!end) return std::unexpected(std::move(end.error()));
  return type;
}

void write_column_type(JsonWriter& writer, const ColumnType& type) {
  if (!has_param(type.kind)) {
    writer.string(column_kind_word(type.kind));
    return;
  }
  writer.begin_object();
  writer.key(column_kind_word(type.kind));
  writer.string(type.param);
  writer.end_object();
}

std::optional<ColumnType> column_type_from_release_word(
    std::string_view word, std::optional<std::string_view> table,
    const std::function<bool(std::string_view)>& is_identifier_kind) {
  // "Checked" is a word of the table, so it is kept out here and again below; otherwise it would
  // make a type with no kind name.
  if (word != "Checked") {
    if (auto kind = read_column_type_name(word)) {
      if (*kind != Kind::Reference) return ColumnType{*kind, {}};
      // Returns at once, so "Reference" without a table is never tried as an identifier kind.
      if (!table) return std::nullopt;
      return ColumnType::reference(std::string(*table));
    }
  }
  // Tried last, so a built-in word wins over an identifier kind of the same name.
  if (word != "Checked" && is_identifier_kind(word)) return ColumnType::checked(std::string(word));
  return std::nullopt;
}

}  // namespace tarnivel
