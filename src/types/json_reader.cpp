/*
 * Reads JSON on demand: the caller names what it expects next, and the reader checks and consumes
 * that much from the cursor pos_. stack_ holds one flag byte for each open container; begin_object
 * and begin_array push it, and next_key and next_element deal with commas and pop it at the
 * closing bracket. Failures are returned as JsonError values with a position, not thrown. The
 * shape helpers at the end build records, tuples and variants from these calls. A decoded string
 * may be a view of the shared scratch_, so it must be used or copied before more strings are read.
 */
#include "types/json_reader.h"

#include <limits>

#include "types/json_writer.h"
#include "types/utf8.h"
#include "types/decimal.h"

// Evaluates the expression once and, on failure, returns its error from the enclosing function,
// which must itself return a JsonResult. A success value is dropped, so a call whose value is
// needed is checked by hand instead.
#define JSON_TRY(expr)                                  \
  do {                                                  \
    auto json_try_r_ = (expr);                          \
    if (!json_try_r_) return std::unexpected(std::move(json_try_r_.error())); \
  } while (0)

namespace tarnivel {

std::string json_position_text(std::string_view text, std::size_t offset) {
  std::size_t line = 1;
  std::size_t column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// Set from the opening bracket until the first member or element is taken; while it is set, no
// comma is due.
constexpr std::uint8_t kFirst = 1;
// Set for an object and clear for an array, so that next_key and next_element can refuse to work
// on the wrong container.
constexpr std::uint8_t kObject = 2;

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Splits a code point into UTF-8 bytes: U+00E9 gives C3 (0xC0 with the top bits, 3) and A9 (0x80
// with the low six bits, 0x29). Surrogates would be encoded as three bytes like other values, so
// scan_string has to refuse lone ones and join pairs beforehand.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string with_count(std::string_view name, std::size_t count) {
  std::string s(name);
  s += " with ";
  append_u64(s, count);
  s += count == 1 ? " element" : " elements";
  return s;
}

}  // namespace

std::string JsonError::to_string() const {
  std::string s = message;
  s += " at line ";
  append_u64(s, line);
  s += " column ";
  append_u64(s, column);
  return s;
}

JsonError JsonReader::error_at(std::size_t offset, std::string message) const {
  JsonError e;
  e.message = std::move(message);
  e.offset = offset > in_.size() ? in_.size() : offset;
  std::size_t line_start = 0;
  std::size_t line = 1;
  for (std::size_t i = 0; i < e.offset; ++i) {
    if (in_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  e.line = line;
  e.column = e.offset - line_start + 1;
  return e;
}

JsonError JsonReader::invalid_value(std::string_view unexpected, std::string_view expecting) const {
  std::string m = "invalid value: ";
  m += unexpected;
  m += ", expected ";
  m += expecting;
  return error(std::move(m));
}

// Describes the value that stands where another type was expected. Strings and numbers are scanned
// to quote them, so a malformed one yields its own syntax error instead. Scanning a string here
// can overwrite scratch_.
JsonError JsonReader::invalid_type(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return kind.error();
  std::size_t start = pos_;
  std::string what;
  switch (*kind) {
    case JsonKind::Null: what = "null"; break;
    case JsonKind::Boolean: what = in_[pos_] == 't' ? "boolean `true`" : "boolean `false`"; break;
    case JsonKind::Array: what = "sequence"; break;
    case JsonKind::Object: what = "map"; break;
    case JsonKind::String: {
      std::string_view text;
      auto r = scan_string(true, &text);
      if (!r) return r.error();
      what = "string ";
      // Written back as JSON, so quotes and control characters in the value appear escaped in the
      // message.
      append_json_string(what, text);
      break;
    }
    case JsonKind::Number: {
      bool integral = false;
      auto r = scan_number(&integral);
      if (!r) return r.error();
      what = integral ? "integer `" : "floating point `";
      what.append(in_.substr(start, pos_ - start));
      what += '`';
      break;
    }
  }
  // The value stays unread, so the caller may still read it as something else.
  pos_ = start;
  std::string m = "invalid type: ";
  m += what;
  m += ", expected ";
  m += expecting;
  return error_at(start, std::move(m));
}

void JsonReader::skip_whitespace() {
  while (pos_ < in_.size() && is_ws(in_[pos_])) ++pos_;
}

// Judges by the first character and consumes nothing but white space. The rest is checked by the
// reading call: "nope" counts as Null here and then fails in expect_literal.
JsonResult<JsonKind> JsonReader::peek() {
  skip_whitespace();
  if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a value"));
  char c = in_[pos_];
  switch (c) {
    case '"': return JsonKind::String;
    case '{': return JsonKind::Object;
    case '[': return JsonKind::Array;
    case 't':
    case 'f': return JsonKind::Boolean;
    case 'n': return JsonKind::Null;
    default:
      if (c == '-' || is_digit(c)) return JsonKind::Number;
      return std::unexpected(error("expected value"));
  }
}

bool JsonReader::at_end() {
  skip_whitespace();
  return pos_ >= in_.size();
}

// Meant for after the outermost value: in "1 2" the 2 is still there and is refused.
JsonResult<void> JsonReader::finish() {
  if (!at_end()) return std::unexpected(error("trailing characters"));
  return {};
}

// REQUIRES pos_ to stand on the opening bracket, which it steps over. The depth is tested first,
// so stack_ does not grow beyond kMaxDepth.
JsonResult<void> JsonReader::push(bool object) {
  if (stack_.size() >= kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  stack_.push_back(static_cast<std::uint8_t>(kFirst | (object ? kObject : 0)));
  ++pos_;
  return {};
}

JsonResult<void> JsonReader::begin_object(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Object) return std::unexpected(invalid_type(expecting));
  return push(true);
}

JsonResult<void> JsonReader::begin_array(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Array) return std::unexpected(invalid_type(expecting));
  return push(false);
}

// Gives the next key with pos_ just behind its colon, or none when the object has closed and its
// stack entry is gone. The caller must read or skip the value before calling again; otherwise the
// value is found where a comma or brace is due.
JsonResult<std::optional<std::string_view>> JsonReader::next_key() {
  skip_whitespace();
  if (stack_.empty() || !(stack_.back() & kObject))
    return std::unexpected(error("next_key outside an object"));
  if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing an object"));
  std::uint8_t& top = stack_.back();
  if (top & kFirst) {
    if (in_[pos_] == '}') {
      ++pos_;
      stack_.pop_back();
      return std::optional<std::string_view>();
    }
  } else {
    if (in_[pos_] == '}') {
      ++pos_;
      stack_.pop_back();
      return std::optional<std::string_view>();
    }
    if (in_[pos_] != ',') return std::unexpected(error("expected `,` or `}`"));
    ++pos_;
    skip_whitespace();
    if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing an object"));
    // Behind a comma another key has to follow, so {"a":1,} is refused here rather than taken as
    // the end.
    if (in_[pos_] == '}') return std::unexpected(error("trailing comma"));
  }
  if (in_[pos_] != '"') return std::unexpected(error("key must be a string"));
  std::string_view key;
  // A key with an escape is a view of scratch_, so the caller should be done with it before
  // reading a value that may itself hold an escape.
  JSON_TRY(scan_string(true, &key));
  skip_whitespace();
  if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing an object"));
  if (in_[pos_] != ':') return std::unexpected(error("expected `:`"));
  ++pos_;
  // Cleared once the key and its colon have been read, so the next call asks for a comma first.
  stack_.back() &= static_cast<std::uint8_t>(~kFirst);
  return std::optional<std::string_view>(key);
}

// True leaves pos_ in front of an element the caller must consume; false means the array has
// closed and been popped, so a further call would act on the enclosing container. For [1,2] the
// first call clears kFirst, the second takes the comma and the third takes the bracket.
JsonResult<bool> JsonReader::next_element() {
  skip_whitespace();
  if (stack_.empty() || (stack_.back() & kObject))
    return std::unexpected(error("next_element outside an array"));
  if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a list"));
  std::uint8_t& top = stack_.back();
  if (in_[pos_] == ']') {
    ++pos_;
    stack_.pop_back();
    return false;
  }
  if (top & kFirst) {
    // No comma is consumed before the first element, so in [,1] the comma is left for peek, which
    // refuses it with "expected value".
    top &= static_cast<std::uint8_t>(~kFirst);
    return true;
  }
  if (in_[pos_] != ',') return std::unexpected(error("expected `,` or `]`"));
  ++pos_;
  skip_whitespace();
  if (pos_ >= in_.size()) return std::unexpected(error("EOF while parsing a list"));
  if (in_[pos_] == ']') return std::unexpected(error("trailing comma"));
  return true;
}

// Scans the string at pos_ (which holds '"'), leaving pos_ after its closing quote.
// With want_text, *text receives the decoded content: a view of the input when the
// string holds no escape, else of scratch_.
JsonResult<void> JsonReader::scan_string(bool want_text, std::string_view* text) {
  // Unsigned bytes are needed for the comparisons below: with a signed char, bytes from 0x80 up
  // would be negative and look like control characters.
  const unsigned char* base = reinterpret_cast<const unsigned char*>(in_.data());
  const unsigned char* end = base + in_.size();
  const unsigned char* p = base + pos_ + 1;
  const unsigned char* run = p;  // start of the bytes not yet copied to scratch_
  bool escaped = false;
  // Input of the other kind is not checked for UTF-8: its bytes from 0x80 up go through the fast
  // loop like ASCII.
  const bool validate = kind_ == JsonInput::Bytes;
  auto fail = [&](const unsigned char* at, const char* msg) {
    return std::unexpected(error_at(static_cast<std::size_t>(at - base), msg));
  };
  for (;;) {
    // Fast run of plain bytes.
    while (p < end && *p >= 0x20 && *p != '"' && *p != '\\' && (*p < 0x80 || !validate)) ++p;
    if (p >= end) return fail(p, "EOF while parsing a string");
    unsigned char c = *p;
    if (c == '"') {
      if (want_text) {
        if (escaped) {
          // Adds the plain bytes since the last escape, which have not been copied yet.
          scratch_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
          *text = scratch_;
        } else {
          *text = std::string_view(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        }
      }
      pos_ = static_cast<std::size_t>(p - base) + 1;
      return {};
    }
    if (c < 0x20) return fail(p, "control character (\\u0000-\\u001F) found while parsing a string");
    if (c >= 0x80) {
      std::size_t n = utf8_sequence_length(
          std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
      if (n == 0) return fail(p, "invalid UTF-8 in a string");
      // The sequence stays part of the current run, so it is copied with its neighbours and not
      // byte by byte.
      p += n;
      continue;
    }
    // A reverse solidus.
    if (want_text) {
      // Clearing waits for the first escape, so a string without one leaves scratch_, and views of
      // it, untouched.
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      // Moves the plain bytes before the escape into scratch_. For ab, a newline escape and cd,
      // this copies "ab", the newline is pushed below, and "cd" follows at the closing quote.
      scratch_.append(reinterpret_cast<const char*>(run), reinterpret_cast<const char*>(p));
    }
    const unsigned char* esc = p;
    ++p;
    if (p >= end) return fail(p, "EOF while parsing a string");
    char out = 0;
    switch (*p) {
      case '"': out = '"'; break;
      case '\\': out = '\\'; break;
      case '/': out = '/'; break;
      case 'b': out = '\b'; break;
      case 'f': out = '\f'; break;
      case 'n': out = '\n'; break;
      case 'r': out = '\r'; break;
      case 't': out = '\t'; break;
      case 'u': {
        // Reads four hexadecimal digits and reports failure when fewer than four bytes are left,
        // so it does not read past the input.
        auto hex4 = [&](const unsigned char* q, std::uint32_t* v) -> bool {
          if (end - q < 4) return false;
          std::uint32_t r = 0;
          for (int i = 0; i < 4; ++i) {
            int d = hex_value(static_cast<char>(q[i]));
            if (d < 0) return false;
            r = r * 16 + static_cast<std::uint32_t>(d);
          }
          *v = r;
          return true;
        };
        std::uint32_t cp;
        if (!hex4(p + 1, &cp)) return fail(esc, "invalid escape");
        // Steps over the letter u and its four digits.
        p += 5;
        // A trailing half may appear just behind a leading one, where the next branch consumes it.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail(esc, "lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          std::uint32_t low;
          if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, &low) || low < 0xDC00 ||
              low > 0xDFFF)
            return fail(esc, "lone leading surrogate in hex escape");
          // Each half carries ten bits. For D83D and DE00, 0x3D shifted by ten is 0xF400 and the
          // low part is 0x200, so the sum with 0x10000 is 0x1F600.
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          p += 6;
        }
        if (want_text) append_utf8(scratch_, cp);
        // Already behind the escape, so the loop goes on without the single-character step at its
        // end, which would skip one byte too many.
        run = p;
        continue;
      }
      default:
        return fail(esc, "invalid escape");
    }
    if (want_text) scratch_.push_back(out);
    ++p;
    run = p;
  }
}

// Checks the grammar without converting, and moves pos_ after success alone. A point or an
// exponent makes the number non-integral even when its value is whole, as in 1.0 or 1e2. What
// follows is not examined: in 12x the x is left for the next call to refuse.
JsonResult<void> JsonReader::scan_number(bool* integral) {
  const std::size_t start = pos_;
  std::size_t p = pos_;
  const std::size_t n = in_.size();
  if (p < n && in_[p] == '-') ++p;
  if (p >= n) return std::unexpected(error_at(p, "EOF while parsing a value"));
  if (in_[p] == '0') {
    ++p;
    // A leading zero must stand alone before the point or exponent: 0, -0 and 0.5 pass, 01 does
    // not.
    if (p < n && is_digit(in_[p])) return std::unexpected(error_at(start, "invalid number"));
  } else if (is_digit(in_[p])) {
    while (p < n && is_digit(in_[p])) ++p;
  } else {
    return std::unexpected(error_at(start, "invalid number"));
  }
  bool whole = true;
  if (p < n && in_[p] == '.') {
    whole = false;
    ++p;
    if (p >= n || !is_digit(in_[p])) return std::unexpected(error_at(start, "invalid number"));
    while (p < n && is_digit(in_[p])) ++p;
  }
  if (p < n && (in_[p] == 'e' || in_[p] == 'E')) {
    whole = false;
    ++p;
    if (p < n && (in_[p] == '+' || in_[p] == '-')) ++p;
    if (p >= n || !is_digit(in_[p])) return std::unexpected(error_at(start, "invalid number"));
    while (p < n && is_digit(in_[p])) ++p;
  }
  pos_ = p;
  *integral = whole;
  return {};
}

// Compares as many bytes as the word has and no more, so a letter directly behind it is left for
// the next call. REQUIRES pos_ within the input, which the peek before it ensures.
JsonResult<void> JsonReader::expect_literal(std::string_view word) {
  if (in_.substr(pos_, word.size()) != word) return std::unexpected(error("expected ident"));
  pos_ += word.size();
  return {};
}

// The view points into the input, or into scratch_ when the string held an escape; read_string
// gives a copy for text that has to last.
JsonResult<std::string_view> JsonReader::read_string_view(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::String) return std::unexpected(invalid_type(expecting));
  std::string_view text;
  JSON_TRY(scan_string(true, &text));
  return text;
}

JsonResult<std::string> JsonReader::read_string(std::string_view expecting) {
  auto v = read_string_view(expecting);
  if (!v) return std::unexpected(std::move(v.error()));
  return std::string(*v);
}

JsonResult<bool> JsonReader::read_bool(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Boolean) return std::unexpected(invalid_type(expecting));
  // The first letter picks the word to expect; the word itself is verified on the next line.
  bool v = in_[pos_] == 't';
  JSON_TRY(expect_literal(v ? "true" : "false"));
  return v;
}

JsonResult<void> JsonReader::read_null(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Null) return std::unexpected(invalid_type(expecting));
  return expect_literal("null");
}

// False leaves the value in place, so a caller can try for null first and then read the real type.
JsonResult<bool> JsonReader::try_read_null() {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Null) return false;
  JSON_TRY(expect_literal("null"));
  return true;
}

// Returns the digits exactly as written, exponent included, so no precision is lost to a
// conversion.
JsonResult<std::string_view> JsonReader::read_number_text(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Number) return std::unexpected(invalid_type(expecting));
  std::size_t start = pos_;
  bool integral;
  JSON_TRY(scan_number(&integral));
  return in_.substr(start, pos_ - start);
}

// Gathers the digits as an unsigned 64-bit magnitude and fits that to T afterwards, so the signed
// and unsigned widths share one overflow test. A wrong type and a number out of range give
// different messages.
template <class T>
JsonResult<T> JsonReader::read_integer(std::string_view expecting) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind != JsonKind::Number) return std::unexpected(invalid_type(expecting));
  const std::size_t start = pos_;
  bool integral;
  JSON_TRY(scan_number(&integral));
  if (!integral) {
    // Back to the first character, because invalid_type reads the number again to quote it as
    // floating point.
    pos_ = start;
    return std::unexpected(invalid_type(expecting));
  }
  std::string_view text = in_.substr(start, pos_ - start);
  bool negative = text[0] == '-';
  std::uint64_t mag = 0;
  bool overflow = false;
  for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) {
    auto d = static_cast<std::uint64_t>(text[i] - '0');
    // Tested before multiplying, so the sum cannot wrap. With mag at 1844674407370955161, a digit
    // 5 gives exactly the 64-bit maximum and passes, while for a digit 6 the bound falls to
    // 1844674407370955160 and the number is refused.
    if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
      overflow = true;
      break;
    }
    mag = mag * 10 + d;
  }
  bool fits;
  T value{};
  if (overflow) {
    fits = false;
  } else if (negative) {
    if constexpr (std::is_signed_v<T>) {
      // The magnitude of the smallest T is max + 1.
      auto limit = static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
      fits = mag <= limit;
      // The smallest value is assigned by name because its magnitude has no positive counterpart
      // in T. For 16 bits the limit is 32768: -32768 takes this path, -32767 is negated, and
      // -32769 does not fit.
      if (fits) value = mag == limit ? std::numeric_limits<T>::min() : static_cast<T>(-static_cast<std::int64_t>(mag));
    } else {
      fits = mag == 0;  // "-0" is zero
    }
  } else {
    fits = mag <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (fits) value = static_cast<T>(mag);
  }
  if (!fits) {
    std::string what = "integer `";
    what.append(text);
    what += '`';
    std::string m = "invalid value: ";
    m += what;
    m += ", expected ";
    m += expecting;
    // Points at the start of the number, although pos_ is already behind it.
    return std::unexpected(error_at(start, std::move(m)));
  }
  return value;
}

JsonResult<std::int64_t> JsonReader::read_i64(std::string_view e) { return read_integer<std::int64_t>(e); }
JsonResult<std::int32_t> JsonReader::read_i32(std::string_view e) { return read_integer<std::int32_t>(e); }
JsonResult<std::int16_t> JsonReader::read_i16(std::string_view e) { return read_integer<std::int16_t>(e); }
JsonResult<std::uint64_t> JsonReader::read_u64(std::string_view e) { return read_integer<std::uint64_t>(e); }
JsonResult<std::uint32_t> JsonReader::read_u32(std::string_view e) { return read_integer<std::uint32_t>(e); }
JsonResult<std::uint16_t> JsonReader::read_u16(std::string_view e) { return read_integer<std::uint16_t>(e); }
JsonResult<std::uint8_t> JsonReader::read_u8(std::string_view e) { return read_integer<std::uint8_t>(e); }

// Passes over one value while checking it as strictly as a read would, with one level of recursion
// for each container. The depth starts at the size of stack_, so containers already open count
// towards the limit that bounds the recursion.
JsonResult<void> JsonReader::skip_at(std::size_t depth) {
  auto kind = peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case JsonKind::Null: return expect_literal("null");
    case JsonKind::Boolean: return expect_literal(in_[pos_] == 't' ? "true" : "false");
    // The string is checked but not decoded, so scratch_ survives. Object keys go through
    // next_key, though, and one with an escape does overwrite it.
    case JsonKind::String: return scan_string(false, nullptr);
    case JsonKind::Number: {
      bool integral;
      return scan_number(&integral);
    }
    case JsonKind::Array:
    case JsonKind::Object: break;
  }
  const bool object = *kind == JsonKind::Object;
  if (depth + 1 > kMaxDepth) return std::unexpected(error("recursion limit exceeded"));
  JSON_TRY(push(object));
  for (;;) {
    if (object) {
      auto key = next_key();
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) return {};
    } else {
      auto more = next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
    }
    JSON_TRY(skip_at(depth + 1));
  }
}

// White space is passed first so that the span begins on the value itself. For "  [1, 2] ," it
// runs from 2 to 8, the end being one past the bracket.
JsonResult<JsonSpan> JsonReader::skip_value() {
  skip_whitespace();
  JsonSpan span;
  span.begin = pos_;
  JSON_TRY(skip_at(stack_.size()));
  span.end = pos_;
  return span;
}

// ---- Shape helpers ----

std::string unknown_variant_message(std::string_view given, std::span<const std::string_view> variants) {
  // The wording follows the number of choices: two are joined by "or", while three give "expected
  // one of `a`, `b`, `c`".
  std::string m = "unknown variant `";
  m += given;
  m += "`, ";
  auto quoted = [&](std::string_view v) {
    m += '`';
    m += v;
    m += '`';
  };
  switch (variants.size()) {
    case 0: m += "there are no variants"; break;
    case 1: m += "expected "; quoted(variants[0]); break;
    case 2: m += "expected "; quoted(variants[0]); m += " or "; quoted(variants[1]); break;
    default:
      m += "expected one of ";
      for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i) m += ", ";
        quoted(variants[i]);
      }
  }
  return m;
}

JsonResult<void> read_struct(JsonReader& r, std::string_view name,
                             std::span<const std::string_view> keys, std::uint64_t optional,
                             JsonFn<JsonResult<void>(std::size_t)> read_field) {
  // The masks seen and optional have one bit for each key, and shifting a 64-bit number by 64 or
  // more is undefined.
  if (keys.size() > 64) return std::unexpected(r.error("a record of more than 64 fields"));
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  if (*kind == JsonKind::Array) {
    // In array form the fields come by position and all must be present; the optional mask does
    // not apply, so a shorter array is refused.
    return read_tuple(r, name, keys.size(), read_field);
  }
  if (*kind != JsonKind::Object) return std::unexpected(r.invalid_type(name));
  JSON_TRY(r.begin_object(name));
  std::uint64_t seen = 0;
  for (;;) {
    std::size_t key_at = r.offset();
    auto key = r.next_key();
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    // The key is resolved to its index at once, since its view may not outlive the reading of the
    // value.
    std::size_t i = 0;
    while (i < keys.size() && keys[i] != **key) ++i;
    if (i == keys.size()) {
      // The value of an unknown key must still be consumed for next_key to find the comma. Such
      // keys are not recorded, so they may also repeat.
      JSON_TRY(r.skip_value());
      continue;
    }
    if (seen & (std::uint64_t(1) << i)) {
      std::string m = "duplicate field `";
      m += keys[i];
      m += '`';
      // Point at the key itself, past the separator before it.
      std::string_view in = r.input();
      while (key_at < in.size() && in[key_at] != '"') ++key_at;
      return std::unexpected(r.error_at(key_at, std::move(m)));
    }
    seen |= std::uint64_t(1) << i;
    // The callback has to consume exactly one value, the one for keys[i].
    JSON_TRY(read_field(i));
  }
  for (std::size_t i = 0; i < keys.size(); ++i) {
    std::uint64_t bit = std::uint64_t(1) << i;
    // With three keys, seen 0b001 and optional 0b100, the loop passes key 0 as read, stops at key
    // 1 as missing, and would have let key 2 go.
    if (!(seen & bit) && !(optional & bit)) {
      std::string m = "missing field `";
      m += keys[i];
      m += '`';
      return std::unexpected(r.error(std::move(m)));
    }
  }
  return {};
}

// Reads an array of exactly count elements, calling read_element with each position in turn; the
// callback must consume the element.
JsonResult<void> read_tuple(JsonReader& r, std::string_view name, std::size_t count,
                            JsonFn<JsonResult<void>(std::size_t)> read_element) {
  JSON_TRY(r.begin_array(name));
  for (std::size_t i = 0; i < count; ++i) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    // The array ended early, and i elements had been read: [1] with a count of 2 reports length 1.
    if (!*more) {
      std::string m = "invalid length ";
      append_u64(m, i);
      m += ", expected ";
      m += with_count(name, count);
      return std::unexpected(r.error(std::move(m)));
    }
    JSON_TRY(read_element(i));
  }
  std::size_t at = r.offset();
  std::size_t length = count;
  // Runs for a tuple of the right length too, because the closing bracket is still unread. Surplus
  // elements are skipped and counted so that the message gives the true length: [1,2,3,4] with a
  // count of 2 reports 4.
  for (;;) {
    auto more = r.next_element();
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    // Keeps the position of the first surplus element, as length still equals count just that
    // once.
    if (length == count) at = r.offset();
    ++length;
    JSON_TRY(r.skip_value());
  }
  if (length != count) {
    std::string m = "invalid length ";
    append_u64(m, length);
    m += ", expected ";
    m += with_count(name, count);
    return std::unexpected(r.error_at(at, std::move(m)));
  }
  return {};
}

// Accepts a variant as a bare string or as an object with one key whose value is the payload. When
// has_payload is true, the object is still open: the caller must read the payload and then call
// end_variant.
JsonResult<JsonVariant> begin_variant(JsonReader& r, std::string_view name,
                                      std::span<const std::string_view> variants) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  // Turns the word into an index straight away, as the word may be a view of scratch_ that the
  // payload would overwrite.
  auto find = [&](std::string_view word, std::size_t at) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i] == word) return i;
    return std::unexpected(r.error_at(at, unknown_variant_message(word, variants)));
  };
  if (*kind == JsonKind::String) {
    std::size_t at = r.offset();
    auto word = r.read_string_view(name);
    if (!word) return std::unexpected(std::move(word.error()));
    auto i = find(*word, at);
    if (!i) return std::unexpected(std::move(i.error()));
    return JsonVariant{*i, false};
  }
  if (*kind != JsonKind::Object) return std::unexpected(r.invalid_type(name));
  std::size_t open = r.offset();
  JSON_TRY(r.begin_object(name));
  r.skip_whitespace();  // stand on the key, for the error positions below
  std::size_t at = r.offset();
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (!*key) {
    std::string m = "invalid type: empty map, expected ";
    m += name;
    // Points at the opening brace, since next_key has already consumed the closing one.
    return std::unexpected(r.error_at(open, std::move(m)));
  }
  auto i = find(**key, at);
  if (!i) return std::unexpected(std::move(i.error()));
  return JsonVariant{*i, true};
}

// Closes what begin_variant opened: finding no further key means next_key has taken the closing
// brace. A second key is an error, because it would name two variants at once.
JsonResult<void> end_variant(JsonReader& r, std::string_view name) {
  auto key = r.next_key();
  if (!key) return std::unexpected(std::move(key.error()));
  if (*key) {
    std::string m = "a second key `";
    m += **key;
    m += "`, expected ";
    m += name;
    m += " with one key";
    return std::unexpected(r.error(std::move(m)));
  }
  return {};
}

// Takes a variant without content in both forms, "a" and {"a": null}; in the second form a payload
// other than null is refused.
JsonResult<std::size_t> read_unit_variant(JsonReader& r, std::string_view name,
                                          std::span<const std::string_view> variants) {
  auto head = begin_variant(r, name, variants);
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->has_payload) {
    JSON_TRY(r.read_null("unit variant"));
    JSON_TRY(end_variant(r, name));
  }
  return head->index;
}

}  // namespace tarnivel
