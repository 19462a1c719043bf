// Punycode (RFC 3492) encoding of one label, with that RFC's parameters: base 36,
// tmin 1, tmax 26, skew 38, damp 700, initial bias 72, initial code point 128. The
// basic code points are copied as they are, followed by "-" when there are any; the
// digits are written "a" to "z" and "0" to "9". No "xn--" prefix is added.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tarnivel {

// The label is UTF-8 (a byte sequence that does not decode counts as U+FFFD). Refuses
// with "a label too long to encode" when the unsigned 32-bit arithmetic would overflow.
std::expected<std::string, std::string> encode_punycode_label(std::string_view label);

}  // namespace tarnivel
