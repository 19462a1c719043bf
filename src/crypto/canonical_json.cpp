#include "crypto/canonical_json.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstring>
#include <vector>

#include "types/json_writer.h"

namespace tarnivel {

namespace {

std::string_view view(boost::json::string_view s) { return {s.data(), s.size()}; }

// Byte order of the keys as unsigned values; a key that is a prefix of another comes first.
bool key_less(const boost::json::key_value_pair* a, const boost::json::key_value_pair* b) {
  std::string_view x = view(a->key());
  std::string_view y = view(b->key());
  std::size_t n = std::min(x.size(), y.size());
  int c = n == 0 ? 0 : std::memcmp(x.data(), y.data(), n);
  return c != 0 ? c < 0 : x.size() < y.size();
}

void write_canonical(JsonWriter& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::array:
      w.begin_array();
      for (const auto& e : v.get_array()) write_canonical(w, e);
      w.end_array();
      return;
    case boost::json::kind::object: {
      const auto& obj = v.get_object();
      // Sort references to the members; the values are not copied.
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(obj.size());
      for (const auto& m : obj) members.push_back(&m);
      std::sort(members.begin(), members.end(), key_less);
      w.begin_object();
      for (const auto* m : members) {
        w.key(view(m->key()));
        write_canonical(w, m->value());
      }
      w.end_object();
      return;
    }
    default:
      write_json_value(w, v);
      return;
  }
}

}  // namespace

std::string write_canonical_json(const boost::json::value& value) {
  std::string out;
  JsonWriter w(out);
  write_canonical(w, value);
  return out;
}

}  // namespace tarnivel
