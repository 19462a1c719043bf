/*
 * Turns request text into JSON values, and a client's JSON object into typed table cells.
 * BodyHandler receives the parser's events and builds the value on a stack, while a second stack
 * of key sets runs beside it to catch repeated keys. parse_json_body drives the parser and turns
 * any stop into an error that names a position; parse_json_object_body narrows its result to an
 * object. parse_row_values takes such an object and tests each entry for visibility, then role,
 * then type, writing the cell only when all three pass.
 */
#include "server/state/rows_json.h"

#include <boost/json.hpp>
#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

#include "types/client_json.h"
#include "types/column_type.h"
#include "types/json_reader.h"

namespace tarnivel {

namespace {

// Builds the body's value as the library's own parser does, and stops at a key that its
// object has already: the library would keep the last value silently.
class BodyHandler {
 public:
  // basic_parser reads these four limits from its handler and stops with an error when one is
  // passed. They equal the library containers' own limits, so the value stack is not asked to
  // build something too large.
  static constexpr std::size_t max_object_size = boost::json::object::max_size();
  static constexpr std::size_t max_array_size = boost::json::array::max_size();
  static constexpr std::size_t max_key_size = boost::json::string::max_size();
  static constexpr std::size_t max_string_size = boost::json::string::max_size();

  boost::json::value_stack st;
  // Set by on_key alone. parse_json_body looks at it before the error code, because the code it
  // comes with is the plain syntax error.
  std::optional<std::string> duplicate;  // the key given twice

  bool on_document_begin(boost::system::error_code&) { return true; }
  bool on_document_end(boost::system::error_code&) { return true; }
  bool on_object_begin(boost::system::error_code&) {
    // One key set for each open object, so a key may come again at another depth: {"a":{"a":1}}
    // passes, while {"a":1,"a":2} stops at the second "a".
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, boost::system::error_code&) {
    keys_.pop_back();
    st.push_object(n);
    return true;
  }
  bool on_array_begin(boost::system::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::system::error_code&) {
    st.push_array(n);
    return true;
  }
  // The parser may hand over a key in pieces, this for the earlier ones and on_key for the last.
  // The stack joins its own pieces but does not give them back, so key_ gathers a second copy for
  // the duplicate test.
  bool on_key_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    key_.append(s.data(), s.size());
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::system::error_code& ec) {
    key_.append(s.data(), s.size());
    // key_ now holds the whole key, while `s` is only its last piece. A successful insert stores a
    // copy and a refused one leaves key_ as it was, so it can still be moved into `duplicate`.
    if (!keys_.back().insert(key_).second) {
      duplicate = std::move(key_);
      ec = boost::json::error::syntax;
      return false;
    }
    key_.clear();
    st.push_key(s);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::system::error_code&) {
    st.push_string(s);
    return true;
  }
  // The digits need no gathering: the finished number arrives converted in on_int64, on_uint64 or
  // on_double.
  bool on_number_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::system::error_code&) {
    st.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::system::error_code&) {
    st.push_uint64(u);
    return true;
  }
  bool on_double(double d, boost::json::string_view, boost::system::error_code& ec) {
    // A number beyond a double's range reads as infinite, which no JSON can write back:
    // an answer that echoed it would not be JSON.
    if (!std::isfinite(d)) {
      ec = boost::json::error::exponent_overflow;
      return false;
    }
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, boost::system::error_code&) {
    st.push_bool(b);
    return true;
  }
  bool on_null(boost::system::error_code&) {
    st.push_null();
    return true;
  }
  // The parser requires both comment members of its handler. Comments in a body are still refused,
  // since parse_json_body leaves that option at its default.
  bool on_comment_part(boost::json::string_view, boost::system::error_code&) { return true; }
  bool on_comment(boost::json::string_view, boost::system::error_code&) { return true; }

 private:
  std::vector<std::unordered_set<std::string>> keys_;  // of every object open
  std::string key_;                                    // the key being read
};

}  // namespace

std::expected<boost::json::value, ApiError> parse_json_body(std::string_view body) {
  // Answered before the parser runs, which would report an empty text as incomplete.
  if (body.empty()) return boost::json::value(boost::json::object());
  boost::json::parse_options options;
  options.max_depth = kBodyDepth;
  boost::json::basic_parser<BodyHandler> parser(options);
  // The value stack must be prepared by reset() before the first push.
  parser.handler().st.reset();
  boost::system::error_code ec;
  // `true` tells the parser that more text may follow, so a body of 12 is still an open number
  // after this call. With {} x it stops early, and `used` below the body's size shows that
  // something follows the value.
  std::size_t used = parser.write_some(true, body.data(), body.size(), ec);
  if (!ec && used < body.size())
    return std::unexpected(make_invalid_error_from("trailing characters at " + json_position_text(body, used)));
  // Ends the document without new bytes: the open number 12 is completed here, and a cut-off body
  // such as [1, becomes an incomplete error. The count is not taken, so `used` keeps the position
  // from the first call.
  if (!ec) parser.write_some(false, nullptr, 0, ec);
  if (ec) {
    if (parser.handler().duplicate)
      return std::unexpected(make_invalid_error_from("duplicate key `" + *parser.handler().duplicate + "` at " +
                                                     json_position_text(body, used)));
    std::size_t at = ec == boost::json::error::incomplete ? body.size() : used;
    return std::unexpected(make_invalid_error_from(ec.message() + " at " + json_position_text(body, at)));
  }
  // release() demands exactly one finished value on the stack, which holds here because every
  // error has returned above.
  return parser.handler().st.release();
}

std::expected<boost::json::object, ApiError> parse_json_object_body(std::string_view body) {
  auto parsed = parse_json_body(body);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  if (!parsed->is_object()) return std::unexpected(make_invalid_error("a JSON object"));
  return std::move(parsed->get_object());
}

std::expected<void, ApiError> parse_row_values(const std::vector<Table>& tables, std::uint32_t table,
                                               std::vector<Value>& cells, const boost::json::object& values,
                                               std::span<const std::string> roles, const ValueContext& context) {
  const Table& def = tables.at(table);
  for (const auto& entry : values) {
    std::string_view key = entry.key();
    // Tested before the column look-up, so an object in a row's own JSON form, which carries both,
    // is not refused as having unknown columns.
    if (key == "id" || key == "tx") continue;
    std::optional<std::size_t> position = visible_column_position(def, key);
    if (!position) return std::unexpected(set_error_column(make_error(400, "unknown"), key));
    const Column& column = def.columns[*position];
    if (column.restricted) {
      std::optional<std::uint16_t> kind;
      // The kind is read anew for each restricted column, because an earlier entry of this same
      // object may have just set it. Without a kind cell holding a choice, `kind` stays empty and
      // item_for decides on that.
      if (std::optional<std::size_t> at = kind_column_position(def); at && *at < cells.size())
        if (const auto* choice = cells[*at].get_if<Value::Enum>()) kind = choice->index;
      // A null role means that nothing restricts the column for this kind, and the role test is
      // passed over.
      if (const std::string* role = column.restricted->item_for(kind)) {
        if (std::find(roles.begin(), roles.end(), *role) == roles.end())
          return std::unexpected(set_error_column(make_error(403, "role"), key));
      }
    }
    // Parsed only after the role test, so a client without the role gets 403 whatever the value
    // is.
    auto parsed = parse_value(column.ty, column.values, entry.value(), context);
    if (!parsed) {
      boost::json::object params;
      params["type"] = column_type_word(column.ty);
      params["why"] = parsed.error().why;
      return std::unexpected(
          set_error_params(set_error_column(ApiError(400, parsed.error().code), key), std::move(params)));
    }
    // `cells` may come in shorter than the table: with 2 cells and position 4 it grows to 5, and
    // cells 2 and 3 are Null until an entry sets them.
    if (*position >= cells.size()) cells.resize(*position + 1);
    cells[*position] = std::move(*parsed);
  }
  return {};
}

std::string text_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

}  // namespace tarnivel
