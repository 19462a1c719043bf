// Texts reduced to their letters and digits, for matching names and references that
// people and machines write differently ("Café-Noord 12" and "cafenoord12" alike).
#pragma once

#include <string>
#include <string_view>

namespace tarnivel {

// Each character that Unicode counts as alphabetic or numeric, in its full lower-case
// form (which may be more than one character); everything else is dropped. Bytes that
// are no UTF-8 are dropped too.
std::string lowercase_alphanumerics(std::string_view text);
// The same in full upper case.
std::string uppercase_alphanumerics(std::string_view text);

}  // namespace tarnivel
