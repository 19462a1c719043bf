// Text helpers of the payroll files (the SEPA file, the wage-tax return message): cuts by
// characters, not bytes, and the forms in which those files want numbers and names.
// Bytes that are no UTF-8 count as one character each.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnivel {

// The first `count` characters of the text.
std::string_view first_chars(std::string_view text, std::size_t count);

// The text without its Unicode White_Space characters.
std::string remove_whitespace(std::string_view text);

// Only the ASCII digits and "+" of the text, in their order.
std::string phone_digits(std::string_view text);

// The first character of each white-space separated word, in full upper case (which may
// be more than one character), joined, stopping once `limit` characters are made.
std::string initials_of(std::string_view text, std::size_t limit);

// The current time in UTC as YYYY-MM-DDTHH:MM:SS (no fraction, no zone letter).
std::string utc_seconds_text(std::int64_t micros);

}  // namespace tarnivel
