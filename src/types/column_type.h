// The type of one column: which Value variant it holds and how its cells are read,
// written and checked. 32 variants in this order; Checked carries an identifier kind
// name and Reference the referenced table's name.
#pragma once

#include <cstdint>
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

}  // namespace tarnivel
