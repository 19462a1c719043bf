/*
 * Builds the ticket code as a string of digits and appends a check digit computed over them.
 */
#include "logic/common/ticket_codes.h"

#include <cstdio>
#include <string>

namespace tarnivel {

Value make_ticket_code(std::uint8_t prefix, std::uint64_t serial) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%02u%010llu", static_cast<unsigned>(prefix),
                static_cast<unsigned long long>(serial % 10'000'000'000ull));
  std::string code = digits;
  unsigned sum = 0;
  unsigned weight = 3;
  // For "210000012345" the sum from the right is 15 + 4 + 9 + 2 + 3 + 3 + 2 = 38, so the check
  // digit is 2.
  for (auto at = code.rbegin(); at != code.rend(); ++at) {
    sum += static_cast<unsigned>(*at - '0') * weight;
    weight = weight == 3 ? 1 : 3;
  }
  code += static_cast<char>('0' + (sum % 10 == 0 ? 0 : 10 - sum % 10));
  return Value::Checked{std::move(code)};
}

}  // namespace tarnivel
