// Boost.JSON strings and object keys seen as standard string views, for code that
// reads parsed documents and compares or copies their texts.
#pragma once

#include <boost/json.hpp>

#include <string_view>

namespace tarnivel {

inline std::string_view text_of(const boost::json::string& s) { return {s.data(), s.size()}; }
inline std::string_view key_of(const boost::json::key_value_pair& entry) {
  return {entry.key().data(), entry.key().size()};
}

}  // namespace tarnivel
