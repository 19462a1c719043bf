/*
 * Builds refusals and renders them as JSON. A maker sets the status and the code word, the setters
 * take the error by value, change its detail record and hand it back, and render_error_body merges
 * the parts into one object. The record sits behind a pointer, so the header needs only forward
 * declarations of Boost.JSON. A moved-from error has no record: const access then reads shared
 * empty values, while mutable access creates a new one.
 */
#include "types/api_error.h"

#include <boost/json.hpp>

#include "types/json_writer.h"

namespace tarnivel {

// Default-constructed Boost.JSON objects do not allocate, so an error without params or
// fields costs one allocation: this record.
struct ApiError::Details {
  boost::json::object fields;
  std::optional<std::string> column;
  boost::json::object params;
};

ApiError::ApiError(std::uint16_t status_, std::string_view code_)
    : code(code_), status(status_), details_(std::make_unique<Details>()) {}
// Defaulted here and not in the header, because destroying or replacing the record needs the
// complete Details type.
ApiError::ApiError(ApiError&&) noexcept = default;
ApiError& ApiError::operator=(ApiError&&) noexcept = default;
ApiError::~ApiError() = default;

ApiError::Details& ApiError::details() {
  // A moved-from error gets a fresh record when it is used again.
  if (!details_) details_ = std::make_unique<Details>();
  return *details_;
}

namespace {
// The const accessors return references, so the empty value must be a static that outlives the
// call.
const boost::json::object& empty_object() {
  static const boost::json::object empty;
  return empty;
}
const std::optional<std::string>& no_column() {
  static const std::optional<std::string> none;
  return none;
}
}  // namespace

const boost::json::object& ApiError::fields() const { return details_ ? details_->fields : empty_object(); }
const std::optional<std::string>& ApiError::column() const { return details_ ? details_->column : no_column(); }
const boost::json::object& ApiError::params() const { return details_ ? details_->params : empty_object(); }
boost::json::object& ApiError::fields() { return details().fields; }
std::optional<std::string>& ApiError::column() { return details().column; }
boost::json::object& ApiError::params() { return details().params; }

ApiError make_error(std::uint16_t status, std::string_view code) { return ApiError(status, code); }

ApiError make_invalid_error(std::string_view reason) {
  return make_invalid_error_from(std::string(reason));
}

// The reason goes into the params, not the top-level fields: "x" renders as
// {"code":"invalid","params":{"why":"x"},"column":null}.
ApiError make_invalid_error_from(std::string reason) {
  ApiError e = make_error(400, "invalid");
  boost::json::object params;
  params.emplace("why", boost::json::string(reason));
  e.params() = std::move(params);
  return e;
}

ApiError make_invalid_error_fmt1(std::string_view text) {
  std::string reason = "set ";
  reason += text;
  return make_invalid_error_from(std::move(reason));
}

ApiError make_invalid_error_fmt2(std::string_view first, std::string_view second) {
  std::string reason = "set ";
  reason += first;
  reason += ": no shipped row ";
  reason += second;
  return make_invalid_error_from(std::move(reason));
}

// Returning the parameter moves it, which is required since ApiError has no copy constructor.
ApiError set_error_column(ApiError error, std::string_view column) {
  error.column() = std::string(column);
  return error;
}

// Replaces the whole map, so a `why` set by a maker is lost unless the new params carry it.
ApiError set_error_params(ApiError error, boost::json::object params) {
  error.params() = std::move(params);
  return error;
}

ApiError add_error_field(ApiError error, std::string_view key, boost::json::value value) {
  // insert_or_assign keeps an existing key in its place.
  error.fields().insert_or_assign(boost::json::string_view(key.data(), key.size()), std::move(value));
  return error;
}

std::string render_error_body(const ApiError& error) {
  std::string body;
  JsonWriter w(body);
  const boost::json::object& fields = error.fields();
  // Null when there is no such field; otherwise the pointer leads into the error's own map.
  auto field = [&](std::string_view key) -> const boost::json::value* {
    return fields.if_contains(boost::json::string_view(key.data(), key.size()));
  };
  w.begin_object();
  w.key("code");
  if (auto* f = field("code")) write_json_value(w, *f);
  else w.string(error.code);
  w.key("params");
  if (auto* f = field("params")) {
    write_json_value(w, *f);
  } else {
    w.begin_object();
    for (const auto& m : error.params()) {
      w.key(std::string_view(m.key().data(), m.key().size()));
      write_json_value(w, m.value());
    }
    w.end_object();
  }
  w.key("column");
  // A field of this name wins even over a column that is set, and may be any JSON value. Without
  // either, the key is still written, as null.
  if (auto* f = field("column")) write_json_value(w, *f);
  else if (error.column()) w.string(*error.column());
  else w.null();
  for (const auto& m : fields) {
    std::string_view key(m.key().data(), m.key().size());
    // These keys were written above, with the field's value if there was one; writing them again
    // would duplicate them in the object.
    if (key == "code" || key == "params" || key == "column") continue;
    w.key(key);
    write_json_value(w, m.value());
  }
  w.end_object();
  return body;
}

// ApiError cannot be copied, so a caller holding a named error has to move it in.
ErrorResponse render_error_response(ApiError error) {
  ErrorResponse r;
  r.status = error.status;
  r.content_type = "application/json";
  r.body = render_error_body(error);
  return r;
}

}  // namespace tarnivel
