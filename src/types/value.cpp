/*
 * Turns a cell's tag into its variant name by table lookup.
 */
#include "types/value.h"

namespace tarnivel {

const char* value_variant_name(Value::Tag tag) {
  // Must follow the order of Value::Tag; a missing entry would still compile, shifting later names
  // and leaving a null pointer last.
  static constexpr const char* names[Value::kVariantCount] = {
      "Null",     "Text",        "Code",       "Checked",   "Integer",      "Boolean",
      "Amount",   "Price",       "Quantity",   "Percentage", "Temperature", "Money",
      "Duration", "Distance",    "Date",       "Timestamp", "Period",       "Time",
      "Span",     "TimeZone",    "SerialNumber", "Address", "SepaMandate",  "Validity",
      "Channel",  "Recurrence",  "Password",   "Secret",    "Enum",         "Reference",
      "AnyReference"};
  auto i = static_cast<std::size_t>(tag);
  // A tag cast from a number above 30 gives "?".
  return i < Value::kVariantCount ? names[i] : "?";
}

}  // namespace tarnivel
