#include "types/column_type.h"

namespace tarnivel {

std::string_view column_kind_word(ColumnType::Kind kind) {
  static constexpr std::string_view words[ColumnType::kKindCount] = {
      "Text", "Code", "Integer", "Boolean", "Amount", "Money", "Price", "Quantity",
      "Percentage", "Duration", "Distance", "Temperature", "Date", "Timestamp", "Period",
      "Time", "Span", "TimeZone", "Checked", "SerialNumber", "Address", "SepaMandate",
      "Validity", "Channel", "Recurrence", "Password", "Secret", "Enum", "Role", "Domain",
      "Reference", "AnyReference"};
  return words[static_cast<std::size_t>(kind)];
}

}  // namespace tarnivel
