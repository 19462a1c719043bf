// The API middleware: the one layer that every HTTP request passes before it reaches a
// route or the router's fallback. On the way in it decides whether the request's browser
// origin is trusted, logs the request in development mode, answers the CORS preflight of
// trusted origins, and refuses, in this order: a client code version older than the
// server's (426 "version", not on /mcp), an announced body over the limit (413 "size"),
// and, while no active administrator exists, every path but /pair, /enrol and /status
// (403 "enrol"). On the way back it gives the router's plain-text 413 the error value's
// shape and puts the CORS headers on every answer to a trusted origin.
//
// The transport runs the middleware in three steps so that it can wait for the body and
// for the handler in between: ApiService::begin on the request's head, then (when that
// gave no answer) the body is read within the route's limit, then ApiService::complete.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/state/api_state.h"
#include "server/http/http_message.h"
#include "server/http/router.h"

namespace tarnivel {

inline constexpr std::string_view kClientOrigin = "app://tarnivel";
inline constexpr std::string_view kServerCodeVersion = "0.1.0";

// The client's code version: the text split at every "."; each piece a decimal number
// with an optional leading "+"; a piece that is empty, holds anything else or overflows
// 64 bits counts as 0. "0.1.0" gives 0,1,0; "1.x.3" gives 1,0,3; "" gives 0.
std::vector<std::uint64_t> parse_code_version(std::string_view text);

// Whether a browser origin names the local machine: "http://" or "https://" (lower case)
// followed by the host "localhost", "127.0.0.1" or "[::1]", whatever port follows.
bool origin_host(std::string_view origin);

// What the middleware works out of a request's head, kept for the way back.
struct Admission {
  std::optional<std::string> origin;  // the `origin` header when wholly visible ASCII
  bool mcp = false;                   // the path is exactly "/mcp"
  bool trusted = false;               // the origin gets the CORS headers
  std::uint64_t limit = kGeneralBodyLimit;
  // The preflight's 204 or a refusal; the router is not consulted then.
  std::optional<HttpResponse> answer;
  // In development mode: "METHOD path" and when the head arrived, for the log line that
  // the way back prints with the answer's status and the time taken.
  std::string log_head;
  std::chrono::steady_clock::time_point began{};
};

// The way in (all but running the router).
Admission admit_api_request(const ApiState& state, const HttpRequest& head);
// The way back, applied to every answer: the router's plain-text 413 becomes 413 "size"
// with the limit, and a trusted origin gets the four CORS headers. In development mode it
// prints the log line: method, path, status and the milliseconds since the head arrived.
void finish_api_response(const Admission& admission, HttpResponse& response);

// One request's passage through the middleware and the router.
struct ApiDispatch {
  Admission admission;
  RouteMatch route;  // the handler to run, when `immediate` is empty
  // The finished answer when there is no handler to run: a middleware answer, the
  // fallback, 405 or a path rejection. The body is not read for these.
  std::optional<HttpResponse> immediate;
  // The route's sink when it takes its body as it arrives (RouteOptions::open_sink),
  // opened once the head passed; the transport moves it into the request.
  std::shared_ptr<BodySink> sink;
};

// The router wrapped in the middleware: what the listener serves.
class ApiService {
 public:
  ApiService(std::shared_ptr<const ApiState> state, std::shared_ptr<const Router> router);

  ApiDispatch begin(const HttpRequest& head) const;
  // The finished answer to a body longer than the route's limit.
  HttpResponse body_too_long(const ApiDispatch& dispatch) const;
  // The finished 413 of a body that the sessionless shares cannot hold (`limit`: what
  // they could).
  HttpResponse body_not_held(const ApiDispatch& dispatch, std::uint64_t limit) const;
  // Whether the request's `authorization` names a live session (ApiState::knows_session).
  bool carries_session(const HttpRequest& head) const;
  // Runs the matched handler in place and finishes its answer; a later answer (one with
  // a rest, or awaited) comes back unfinished, for complete_later.
  // REQUIRES: dispatch.immediate is empty; the body is collected.
  HttpResponse complete(const ApiDispatch& dispatch, HttpRequest& request) const;
  // Runs the rest of a later answer in place (on the blocking pool), or waits for the
  // awaited one, and finishes what it answers; given an answer made, finishes it.
  HttpResponse complete_later(const ApiDispatch& dispatch, HttpResponse pending) const;
  // All the steps in place, for requests made inside the server (the body collected).
  HttpResponse handle(HttpRequest& request) const;

  const ApiState& state() const { return *state_; }

 private:
  std::shared_ptr<const ApiState> state_;
  std::shared_ptr<const Router> router_;
};

}  // namespace tarnivel
