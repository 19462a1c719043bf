/*
 * Builds JSON text by appending to a string the caller owns. Each value call first asks
 * before_value for a comma, appends its text and then sets need_comma_, while opening a container
 * or writing a key clears it. No stack of open containers is needed: a closed container is itself
 * a finished value of its parent, so closing one just sets the flag. write_json_value turns a
 * parsed Boost.JSON tree into the same calls.
 */
#include "types/json_writer.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>

namespace tarnivel {

namespace {

// 0: written as is; 'u': \u00XX; otherwise the letter of the short escape.
constexpr std::uint8_t escape_of(unsigned char c) {
  switch (c) {
    case '"': return '"';
    case '\\': return '\\';
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return c < 0x20 ? 'u' : 0;
  }
}

// Filled at compile time, so that the string loop pays one look-up for a byte rather than a
// switch.
struct EscapeTable {
  std::uint8_t t[256];
  constexpr EscapeTable() : t{} {
    for (int i = 0; i < 256; ++i) t[i] = escape_of(static_cast<unsigned char>(i));
  }
};
constexpr EscapeTable kEscapes;

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* p = text.data();
  const char* end = p + text.size();
  // Start of the bytes not yet copied. Plain stretches are appended in one go: for a"b the run a
  // is copied, then the two escape bytes, and a new run starts at b.
  const char* run = p;
  for (; p != end; ++p) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise give a
    // negative index.
    std::uint8_t e = kEscapes.t[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    out.append(run, p);
    if (e == 'u') {
      unsigned char c = static_cast<unsigned char>(*p);
      char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(buf, 6);
    } else {
      out.push_back('\\');
      out.push_back(static_cast<char>(e));
    }
    run = p + 1;
  }
  out.append(run, end);
  out.push_back('"');
}

void append_i128(std::string& out, i128 v) {
  // The largest magnitude, 2 to the power 127, has 39 digits; with a sign that is 40 characters.
  char buf[41];
  char* end = buf + sizeof buf;
  char* p = end;
  // Work on the magnitude as unsigned so that the smallest value has no overflow.
  u128 mag = v < 0 ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v);
  // Digits come out lowest first, so the buffer is filled from its end. The body runs once even
  // for zero, which gives "0".
  do {
    *--p = static_cast<char>('0' + static_cast<int>(mag % 10));
    mag /= 10;
  } while (mag != 0);
  if (v < 0) *--p = '-';
  out.append(p, end);
}

void append_i64(std::string& out, std::int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void append_u64(std::string& out, std::uint64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void JsonWriter::begin_object() {
  before_value();
  out_->push_back('{');
  need_comma_ = false;
}

void JsonWriter::end_object() {
  out_->push_back('}');
  need_comma_ = true;
}

void JsonWriter::begin_array() {
  before_value();
  out_->push_back('[');
  need_comma_ = false;
}

void JsonWriter::end_array() {
  out_->push_back(']');
  need_comma_ = true;
}

void JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(*out_, name);
  out_->push_back(':');
  // Keeps the comma away from the member's value: key a, int64 1, key b gives "a":1,"b": with the
  // comma written by the second key.
  need_comma_ = false;
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(*out_, text);
  need_comma_ = true;
}

void JsonWriter::int64(std::int64_t v) {
  before_value();
  append_i64(*out_, v);
  need_comma_ = true;
}

void JsonWriter::uint64(std::uint64_t v) {
  before_value();
  append_u64(*out_, v);
  need_comma_ = true;
}

void JsonWriter::int128(i128 v) {
  before_value();
  append_i128(*out_, v);
  need_comma_ = true;
}

void JsonWriter::int128_string(i128 v) {
  before_value();
  out_->push_back('"');
  append_i128(*out_, v);
  out_->push_back('"');
  need_comma_ = true;
}

void JsonWriter::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    out_->append("null");
  } else {
    // The shortest round-trip form of a double needs at most 24 characters. A whole value gets no
    // decimal point: 1.0 is written as 1.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_->append(buf, r.ptr);
  }
  need_comma_ = true;
}

void JsonWriter::boolean(bool v) {
  before_value();
  out_->append(v ? "true" : "false");
  need_comma_ = true;
}

void JsonWriter::null() {
  before_value();
  out_->append("null");
  need_comma_ = true;
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  out_->append(json);
  need_comma_ = true;
}

// Recurses once for each level of nesting, so stack use grows with the depth of the value.
void write_json_value(JsonWriter& w, const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: w.null(); break;
    case boost::json::kind::bool_: w.boolean(v.get_bool()); break;
    case boost::json::kind::int64: w.int64(v.get_int64()); break;
    case boost::json::kind::uint64: w.uint64(v.get_uint64()); break;
    case boost::json::kind::double_: w.number(v.get_double()); break;
    case boost::json::kind::string: {
      const auto& s = v.get_string();
      w.string(std::string_view(s.data(), s.size()));
      break;
    }
    case boost::json::kind::array:
      w.begin_array();
      for (const auto& e : v.get_array()) write_json_value(w, e);
      w.end_array();
      break;
    case boost::json::kind::object:
      w.begin_object();
      for (const auto& m : v.get_object()) {
        w.key(std::string_view(m.key().data(), m.key().size()));
        write_json_value(w, m.value());
      }
      w.end_object();
      break;
  }
}

}  // namespace tarnivel
