// File names as they cross HTTP headers. An upload names its file in the header
// `tarnivel-name`, percent-encoded UTF-8; a download names it in `content-disposition`,
// once as an ASCII stand-in for old clients (filename="...") and once exactly
// (filename*=UTF-8''<percent-encoded bytes>).
#pragma once

#include <string>
#include <string_view>

namespace tarnivel {

// The name an upload's `tarnivel-name` header gives: when the header is present and
// holds only tabs and bytes 32..126, its bytes percent-decoded from left to right (a "%"
// followed by two hexadecimal digits of either case is the byte they spell; any other
// byte, a lone "%" and "+" included, is itself), read as UTF-8 with each invalid
// sequence replaced by U+FFFD. The result is kept untrimmed unless it is empty or white
// space only; then, as without a usable header, the name is "attachment".
std::string upload_file_name(const std::string* header);

// One character per Unicode scalar value of the name: "!".."~" and the space as they
// are, except backslash and double quote; those and every other character become "_".
std::string ascii_file_name(std::string_view name);

// Each byte of the name: A-Z, a-z, 0-9, "-", ".", "_", "~" as they are; any other as "%"
// and two upper-case hexadecimal digits.
std::string percent_encode_file_name(std::string_view name);

// attachment; filename="<ascii_file_name>"; filename*=UTF-8''<percent_encode_file_name>
std::string attachment_disposition(std::string_view name);

// Whether a text may stand in an HTTP header as it is: printable ASCII and tab.
bool header_text(std::string_view value);

}  // namespace tarnivel
