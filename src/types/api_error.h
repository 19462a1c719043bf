// ApiError: the one shape in which a refusal reaches a client.
//
// It holds a fixed code word with its HTTP status and one heap record of details: the
// further top-level fields of the response body, the column concerned, and the params
// from which the client words the message. Both maps keep insertion order; inserting a
// key that is already there replaces its value in place.
//
// Rendered body, compact JSON:  {"code":<code>,"params":{...},"column":<text or null>,...}
// where the fields follow in their order; a field named "code", "params" or "column"
// takes that key's place instead. For example make_error(404, "missing") renders
// {"code":"missing","params":{},"column":null}.
//
// The maps are Boost.JSON objects; code that builds or reads them includes
// <boost/json.hpp> itself.
#pragma once

#include <boost/json/fwd.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {

class ApiError {
 public:
  // REQUIRES: `code` is static text (one of the fixed code words), never built at run time.
  ApiError(std::uint16_t status, std::string_view code);
  ApiError(ApiError&&) noexcept;
  ApiError& operator=(ApiError&&) noexcept;
  ApiError(const ApiError&) = delete;
  ApiError& operator=(const ApiError&) = delete;
  ~ApiError();

  std::string_view code;  // the code word, such as "missing" or "invalid"
  std::uint16_t status;   // the HTTP status of the response

  const boost::json::object& fields() const;
  const std::optional<std::string>& column() const;
  const boost::json::object& params() const;

  boost::json::object& fields();
  std::optional<std::string>& column();
  boost::json::object& params();

 private:
  struct Details;
  std::unique_ptr<Details> details_;
  Details& details();
};

// What render_error_response gives: the status, the content type and the body.
struct ErrorResponse {
  std::uint16_t status = 0;
  std::string content_type;  // "application/json"
  std::string body;
};

ApiError make_error(std::uint16_t status, std::string_view code);
// 400 "invalid" with params {"why": reason}.
ApiError make_invalid_error(std::string_view reason);
ApiError make_invalid_error_from(std::string reason);
// make_invalid_error_from("set " + text).
ApiError make_invalid_error_fmt1(std::string_view text);
// make_invalid_error_from("set " + first + ": no shipped row " + second).
ApiError make_invalid_error_fmt2(std::string_view first, std::string_view second);

// Setters take the error and hand it back, for chaining behind a maker.
ApiError set_error_column(ApiError error, std::string_view column);
ApiError set_error_params(ApiError error, boost::json::object params);
ApiError add_error_field(ApiError error, std::string_view key, boost::json::value value);

// The body alone, as render_error_response writes it.
std::string render_error_body(const ApiError& error);
ErrorResponse render_error_response(ApiError error);

}  // namespace tarnivel
