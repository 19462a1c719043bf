// The router: a table of path patterns, each with the methods it answers and the handler
// behind each method, the fallback for paths that no route has, and the body limits.
//
// A pattern is a path of segments separated by "/". A segment in braces matches exactly
// one whole segment of the request path and is handed to the handler by that name:
// "{table}" as text (percent-decoded, UTF-8), "{id:u64}" as an unsigned 64-bit number
// (decimal digits with an optional leading "+"). Every other segment must match byte for
// byte. A numeric segment is parsed when the route is matched, before the body is read
// and before the handler runs; one that does not parse is the router's own path
// rejection: 400 with a plain-text reason.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http/http_message.h"
#include "server/http/transport_limits.h"

namespace tarnivel {


// Hands the bytes of the request's body gathered so far to its sink once they fill half
// the buffer; the handler is given the rest. Nothing without a sink.
void pass_body_to_sink(HttpRequest& request, std::string& gathered);

// Where a handler runs: on the async worker that serves the connection (reads, short
// writes of the server's own tables), or on the blocking pool (anything that holds a
// write transaction of an administration or computes at length). A worker never waits
// for a write transaction. A handler on a worker that finds, part way, that the rest of
// its work must write or may take long answers HttpResponse::later with that rest.
enum class RunOn { Worker, Blocking };

struct RouteParam {
  std::string_view name;  // as written in the pattern
  std::string text;       // the segment, percent-decoded
  std::uint64_t number = 0;  // for "{name:u64}" segments
};

struct RouteOptions {
  RouteOptions(std::uint64_t body_limit = kGeneralBodyLimit, RunOn run_on = RunOn::Worker,
               bool (*worker_when)(const HttpRequest&) = nullptr)
      : body_limit(body_limit), run_on(run_on), worker_when(worker_when) {}

  std::uint64_t body_limit = kGeneralBodyLimit;
  RunOn run_on = RunOn::Worker;
  // For a route on the blocking pool: the requests it answers without any write or long
  // computation, which then run on the worker and spare the hand-off to the pool.
  bool (*worker_when)(const HttpRequest&) = nullptr;
  // Run on the worker when the head has arrived, before a byte of the body is read: an
  // answer refuses the request there (a caller without a session or without access to
  // what the path names), so that a refused body is never read into memory; none lets
  // the body be read and the handler run, which checks again.
  std::function<std::optional<HttpResponse>(const HttpRequest& head, const std::vector<RouteParam>& params)>
      check_head;
  // For a route that takes its body as it arrives (an upload stored as a file): run on the
  // worker after check_head (when there is one) let the head pass, before a byte of the
  // body is read. An answer refuses the request as check_head's does (so that a route
  // checks its head once); else the sink, or none to collect the body in memory. The
  // transport writes a signed-in caller's body into the sink a buffer at a time, and its
  // bytes held in memory, as the body shares count them, are those of the buffer only.
  std::function<std::expected<std::shared_ptr<BodySink>, HttpResponse>(const HttpRequest& head,
                                                                       const std::vector<RouteParam>& params)>
      open_sink;
};

// Whether the request's handler runs on the blocking pool.
inline bool runs_blocking(const RouteOptions& options, const HttpRequest& request) {
  return options.run_on == RunOn::Blocking && !(options.worker_when && options.worker_when(request));
}

// The options of most routes: the general body limit, run on the blocking pool.
inline const RouteOptions kBlocking{kGeneralBodyLimit, RunOn::Blocking};

// What a handler receives: the request (headers, body within the limit, Peer) and the
// path segments in braces by name.
struct RouteRequest {
  HttpRequest& http;
  const std::vector<RouteParam>& params;

  // The text of the segment `name`; empty when the pattern has no such segment.
  std::string_view param(std::string_view name) const;
  // The number of the "{name:u64}" segment `name`; 0 when there is none.
  std::uint64_t number(std::string_view name) const;
};

using Handler = std::function<HttpResponse(RouteRequest&)>;
using Fallback = std::function<HttpResponse(const HttpRequest&)>;

class Router;

// The outcome of matching a request's head against the table.
struct RouteMatch {
  // Set when the router answers without a handler: the fallback (no route), 405 (method
  // not listed: the error value "unknown" with params "allow", the methods listed), 400
  // (path rejection).
  std::optional<HttpResponse> answer;
  const Handler* handler = nullptr;
  RouteOptions options;
  std::vector<RouteParam> params;
};

// The plain-text answer of the router to a body over the route's limit.
HttpResponse body_too_long_response(std::uint64_t limit);

class Router {
 public:
  Router();

  // Adds `method` on `pattern`. A pattern added before gets the method beside its others.
  // REQUIRES: the method is not yet listed for that pattern.
  void add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options = {});
  // The answer for paths that no route has (by default an empty 404).
  void set_fallback(Fallback fallback);

  // Matches the request's method and path (the body is not looked at).
  RouteMatch match(const HttpRequest& request) const;
  // Runs a matched handler in place: 413 in plain text when the body is over the route's
  // limit, else the handler's answer. REQUIRES: match.handler is set.
  static HttpResponse run(const RouteMatch& match, HttpRequest& request);
  // The answer of a later answer's rest, run in place (where a write may wait).
  static HttpResponse run_later(HttpResponse pending);
  // match, then run or the router's own answer, all in place (a later answer's rest
  // too).
  HttpResponse handle(HttpRequest& request) const;

 private:
  struct Segment {
    std::string text;  // a literal, or a parameter's name
    bool param = false;
    bool number = false;
  };
  struct MethodEntry {
    std::string method;
    Handler handler;
    RouteOptions options;
  };
  struct Route {
    std::string pattern;
    std::vector<Segment> segments;
    std::vector<MethodEntry> methods;
    std::string allow;  // the methods joined by ", ", for the 405 answer
  };

  std::vector<Route> routes_;
  Fallback fallback_;
};

}  // namespace tarnivel
