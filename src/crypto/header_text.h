// Text of an HTTP header value, which may carry non-ASCII text wrapped as
//   "=?base64?" <Base64 of the UTF-8 bytes> "?="
// The Base64 may use either alphabet of RFC 4648 ("+" or "-" for 62, "/" or "_" for 63),
// with or without "=" padding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {

// Of a header's first value (a request without the header has no text to give):
// - none when a byte is neither a tab nor in 0x20–0x7E;
// - for a wrapped value (at least 11 bytes, "=?base64?" at the start, "?=" at the end),
//   the decoded text: trailing "=" of the Base64 part are dropped, leftover bits at the
//   end are ignored, and a character outside both alphabets or decoded bytes that are
//   not UTF-8 give none; an empty Base64 part gives the empty text;
// - any other value unchanged.
std::optional<std::string> header_value_text(std::string_view value);

}  // namespace tarnivel
