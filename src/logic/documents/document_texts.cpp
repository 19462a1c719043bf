/*
 * Formats amounts and day numbers as text by fixed rules, without consulting the process locale.
 */
#include "logic/documents/document_texts.h"

#include <cstdio>

#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {

std::string format_document_amount(i128 amount) {
  std::string plain = format_decimal(amount, 2, 2);
  // The sign goes before grouping, which counts characters: left in, "-123" would become "-.123".
  if (!plain.empty() && plain.front() == '-') plain.erase(0, 1);
  auto point = plain.find('.');
  std::string whole = plain.substr(0, point);
  std::string fraction = point == std::string::npos ? "00" : plain.substr(point + 1);
  std::string out = amount < 0 ? "-" : "";
  for (std::size_t i = 0; i < whole.size(); ++i) {
    // A dot falls where a multiple of three digits remains: "1234567" gets one before index 1 and
    // one before index 4.
    if (i > 0 && (whole.size() - i) % 3 == 0) out += '.';
    out += whole[i];
  }
  out += ',';
  out += fraction;
  return out;
}

std::string format_document_date(std::int32_t day) {
  CivilDate date = civil_from_day(day);
  char text[32];
  std::snprintf(text, sizeof text, "%02u-%02u-%d", static_cast<unsigned>(date.day), static_cast<unsigned>(date.month),
                date.year);
  return text;
}

}  // namespace tarnivel
