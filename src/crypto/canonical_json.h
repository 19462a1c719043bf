// Canonical JSON: one fixed text for a JSON value, whatever order its objects' keys were
// built in, so that the text can be hashed or signed and compared across machines.
//
// Form: no whitespace anywhere; strings and numbers as the JSON writer gives them (short
// escapes \" \\ \b \f \n \r \t, \u00XX in lowercase hex for the other bytes below 0x20,
// everything else as its UTF-8 bytes); arrays keep their order; object members sorted by
// the unsigned bytes of their unescaped UTF-8 keys, a prefix first (the order of code
// points). This is the member order and spacing of an RFC 7638 JWK thumbprint input.
#pragma once

#include <boost/json/fwd.hpp>

#include <string>

namespace tarnivel {

// Never fails. Callers build the value with <boost/json.hpp>.
std::string write_canonical_json(const boost::json::value& value);

}  // namespace tarnivel
