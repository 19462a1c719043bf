// The type of one column: which Value variant it holds and how its cells are read,
// written and checked. 32 variants in this order; Checked carries an identifier kind
// name and Reference the referenced table's name.
//
// Written forms:
//   stored catalogue  a bare word as a JSON string ("Date"); {"Checked":"Iban"} and
//                     {"Reference":"relation"}. Reading also takes {"Date":null}; it
//                     refuses "Checked" or "Reference" as a bare word, and unknown words.
//   release document  the words other than "Checked" stand for themselves; "Reference"
//                     takes its table from the column's "table"; any other word that names
//                     an identifier kind makes a Checked column of that kind.
//   for people        column_type_word: the word, or a Checked column's kind name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "types/value.h"

namespace tarnivel {

struct ColumnType {
  enum class Kind : std::uint8_t {
    Text, Code, Integer, Boolean, Amount, Money, Price, Quantity, Percentage, Duration,
    Distance, Temperature, Date, Timestamp, Period, Time, Span, TimeZone, Checked,
    SerialNumber, Address, SepaMandate, Validity, Channel, Recurrence, Password, Secret,
    Enum, Role, Domain, Reference, AnyReference
  };
  static constexpr std::size_t kKindCount = 32;

  Kind kind = Kind::Text;
  std::string param;  // identifier kind (Checked) or table name (Reference); else empty

  static ColumnType checked(std::string kind_name) { return {Kind::Checked, std::move(kind_name)}; }
  static ColumnType reference(std::string table) { return {Kind::Reference, std::move(table)}; }

  bool operator==(const ColumnType&) const = default;
};

// The word of a kind as the stored catalogue and the release write it ("Text", "Checked", ...).
std::string_view column_kind_word(ColumnType::Kind kind);

// The kind of a stored-form word, matched exactly; the refusal is "unknown variant `x`,
// expected one of `Text`, `Code`, ..., `AnyReference`".
std::expected<ColumnType::Kind, std::string> read_column_type_name(std::string_view word);

// The type word for people and messages: the kind's word, but a Checked column's kind
// name ("Iban"). A Reference column is "Reference" (its table is given apart).
std::string_view column_type_word(const ColumnType& type);

// The Value variant that the column holds (Enum for Enum, Role and Domain).
Value::Tag column_value_tag(ColumnType::Kind kind);

// Whether a cell may stand in a column of the type: Null always; an Enum cell in an Enum,
// Role or Domain column when its index is below `name_count` (the column's value names);
// Checked and Reference cells in any column of their kind whatever its parameter; every
// other cell only in the column of its own name.
bool value_fits_column(const Value& cell, const ColumnType& type, std::size_t name_count);

// The stored catalogue form (see above), read from and written to JSON.
class JsonReader;
class JsonWriter;
struct JsonError;
std::expected<ColumnType, JsonError> read_column_type(JsonReader& reader);
void write_column_type(JsonWriter& writer, const ColumnType& type);

// A column type from the word of the release document; `table` is the column's "table"
// (used by "Reference"), `is_identifier_kind` tells whether a word names an identifier
// kind. None when the word makes no type ("Checked", an unknown word, "Reference"
// without a table).
std::optional<ColumnType> column_type_from_release_word(
    std::string_view word, std::optional<std::string_view> table,
    const std::function<bool(std::string_view)>& is_identifier_kind);

}  // namespace tarnivel
