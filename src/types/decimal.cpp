/*
 * Converts between decimal text and 128-bit integers that count units of ten to the power minus
 * `scale`, with no floating point involved. The scale is not stored in the number, so a value must
 * be formatted with the scale it was parsed with. Parsing drops trailing zeros before it counts
 * decimals, and formatting drops them down to a given minimum. The 64-bit parser stands apart and
 * takes whole numbers only.
 */
#include "types/decimal.h"

#include <algorithm>
#include <limits>

namespace tarnivel {
namespace {

// Appends the decimal digits of `magnitude` (at least one digit).
void append_digits(u128 magnitude, std::string& out) {
  // The largest 128-bit value has 39 digits, so 40 places suffice. Digits arrive lowest first and
  // are copied out backwards.
  char buf[40];
  std::size_t n = 0;
  do {
    buf[n++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  while (n > 0) out.push_back(buf[--n]);
}

}  // namespace

// True for an empty view, so a caller that needs a digit must test for emptiness itself.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<DecimalForm> decimal_form_of(Value::Tag tag) {
  switch (tag) {
    case Value::Tag::Amount: return DecimalForm{2, 2};
    case Value::Tag::Price: return DecimalForm{10, 2};
    case Value::Tag::Quantity: return DecimalForm{10, 0};
    case Value::Tag::Percentage: return DecimalForm{6, 2};
    case Value::Tag::Temperature: return DecimalForm{2, 2};
    case Value::Tag::Money: return DecimalForm{2, 2};
    default: return std::nullopt;
  }
}

// "-12.50" with scale 2 splits into 12 and 50, trims the fraction to 5, builds 1250 and returns
// -1250. Digits are required on both sides of a point, so "1." and ".5" are refused, as is a
// leading plus.
std::expected<i128, std::string> parse_decimal(std::string_view text, std::uint32_t scale,
                                               std::uint32_t most_decimals) {
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  std::string_view whole = text;
  std::string_view fraction;
  bool has_point = false;
  if (auto point = text.find('.'); point != std::string_view::npos) {
    has_point = true;
    whole = text.substr(0, point);
    fraction = text.substr(point + 1);
  }
  if (whole.empty() || !all_digits(whole) || (has_point && (fraction.empty() || !all_digits(fraction))))
    return std::unexpected(std::string("a decimal string, such as \"1234.50\""));

  while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
  // Counted after trimming: with a limit of 2, "1.5000" passes and "1.505" does not.
  if (fraction.size() > most_decimals)
    return std::unexpected("at most " + std::to_string(most_decimals) + " decimals");
  // Needed even when the caller's limit is higher, since the loop below reads only `scale`
  // fraction digits and would silently drop the rest.
  if (fraction.size() > scale)
    return std::unexpected("at most " + std::to_string(scale) + " decimals");

  // Leading zeros count towards the 30. The scale's digits come on top, so each step below still
  // checks for overflow.
  if (whole.size() > 30) return std::unexpected(std::string("too large"));

  i128 acc = 0;
  auto push_digit = [&acc](int digit) {
    return !__builtin_mul_overflow(acc, i128(10), &acc) &&
           !__builtin_add_overflow(acc, i128(digit), &acc);
  };
  for (char c : whole)
    if (!push_digit(c - '0')) return std::unexpected(std::string("too large"));
  for (std::uint32_t i = 0; i < scale; ++i) {
    // Missing fraction digits count as zero, which brings the number up to the full scale.
    int digit = i < fraction.size() ? fraction[i] - '0' : 0;
    if (!push_digit(digit)) return std::unexpected(std::string("too large"));
  }
  return negative ? -acc : acc;
}

// -5 with scale 2 is padded to "005", split into "0" and "05", and gives "-0.05".
std::string format_decimal(i128 value, std::uint32_t scale, std::uint32_t fewest_decimals) {
  std::string digits;
  append_digits(unsigned_magnitude(value), digits);
  // Left-pad so that there is at least one whole digit before the scale's fraction digits.
  if (digits.size() <= scale) digits.insert(0, scale + 1 - digits.size(), '0');
  std::string_view whole(digits.data(), digits.size() - scale);
  // Both views point into `digits`, which must not change from here on.
  std::string_view fraction(digits.data() + whole.size(), scale);
  while (fraction.size() > fewest_decimals && fraction.back() == '0') fraction.remove_suffix(1);

  std::string out;
  out.reserve(digits.size() + 2);
  if (value < 0) out.push_back('-');
  out.append(whole);
  // No point is written when the fraction has been trimmed away or the scale is 0.
  if (!fraction.empty()) {
    out.push_back('.');
    out.append(fraction);
  }
  return out;
}

// One leading plus is allowed, but a plus alone, a minus or a point gives none.
std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap unnoticed: after
    // 1844674407370955161 a 5 still fits and a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace tarnivel
