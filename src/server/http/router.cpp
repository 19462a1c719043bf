/*
 * Keeps a table of path patterns and turns a request into an answer. Routes are added first;
 * matching then splits the path, takes the first pattern whose segments fit and yields either a
 * ready answer or a pointer to the handler with its options and parameters. Running the handler
 * checks the body's size, and a loop then works off whatever the handler put off. A match points
 * into the table, so the router must outlive it and no route may be added meanwhile.
 */
#include "server/http/router.h"

#include <utility>

#include <boost/json/object.hpp>

#include "server/http/error_response.h"
#include "types/decimal.h"
#include "types/stop.h"
#include "types/utf8.h"
#include "types/hex.h"

namespace tarnivel {
namespace {

// Splits "/a/b" into "a", "b"; "/" gives one empty segment. The leading "/" is dropped.
std::vector<std::string_view> split_path(std::string_view path) {
  // The pieces are views into `path`, whose text must outlive them. A trailing slash counts: "/a/"
  // gives "a" and "", so it does not fit the pattern "/a".
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  for (;;) {
    std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
      out.push_back(path);
      return out;
    }
    out.push_back(path.substr(0, slash));
    path.remove_prefix(slash + 1);
  }
}

HttpResponse path_rejection(std::string_view name, std::string_view what) {
  return HttpResponse::text(400, "the path segment " + std::string(name) + " is not " + std::string(what));
}

HttpResponse default_fallback(const HttpRequest&) { return HttpResponse::empty(404); }

}  // namespace

std::string_view RouteRequest::param(std::string_view name) const {
  for (const RouteParam& p : params)
    if (p.name == name) return p.text;
  return {};
}

// A result of 0 is ambiguous: the segment may hold 0, be a text segment, or not exist.
std::uint64_t RouteRequest::number(std::string_view name) const {
  for (const RouteParam& p : params)
    if (p.name == name) return p.number;
  return 0;
}

HttpResponse body_too_long_response(std::uint64_t limit) {
  return HttpResponse::text(413, "the body is longer than " + std::to_string(limit) + " bytes");
}

Router::Router() : fallback_(default_fallback) {}

void Router::add(std::string_view method, std::string_view pattern, Handler handler, RouteOptions options) {
  Route* route = nullptr;
  for (Route& r : routes_)
    if (r.pattern == pattern) route = &r;
  if (route == nullptr) {
    Route r;
    r.pattern = std::string(pattern);
    for (std::string_view s : split_path(pattern)) {
      Segment seg;
      // "{id:u64}" is stored as the numeric parameter "id", the name that handlers look up; a lone
      // "{" is too short and stays a literal.
      if (s.size() >= 2 && s.front() == '{' && s.back() == '}') {
        std::string_view inner = s.substr(1, s.size() - 2);
        seg.param = true;
        if (inner.ends_with(":u64")) {
          seg.number = true;
          inner.remove_suffix(4);
        }
        seg.text = std::string(inner);
      } else {
        seg.text = std::string(s);
      }
      r.segments.push_back(std::move(seg));
    }
    routes_.push_back(std::move(r));
    // Taken only after the push, which may move the routes to new storage.
    route = &routes_.back();
  }
  for (const MethodEntry& m : route->methods)
    if (m.method == method) throw Stop("the route " + std::string(method) + " " + route->pattern + " is listed twice");
  route->methods.push_back(MethodEntry{std::string(method), std::move(handler), options});
  if (!route->allow.empty()) route->allow += ", ";
  route->allow += method;
}

void Router::set_fallback(Fallback fallback) { fallback_ = std::move(fallback); }

RouteMatch Router::match(const HttpRequest& request) const {
  RouteMatch out;
  std::vector<std::string_view> parts = split_path(request.path);
  for (const Route& route : routes_) {
    if (route.segments.size() != parts.size()) continue;
    bool same = true;
    // A parameter fits any segment here, even an empty one, and its type is not yet looked at:
    // "/a/x" fits "/a/{id:u64}" and ends in a 400, without trying later routes. Literals are
    // compared with the segment as sent, before percent-decoding.
    for (std::size_t i = 0; i < parts.size() && same; ++i)
      same = route.segments[i].param || route.segments[i].text == parts[i];
    if (!same) continue;

    const MethodEntry* entry = nullptr;
    for (const MethodEntry& m : route.methods)
      if (m.method == request.method) entry = &m;
    // The first fitting path decides: a later pattern that also fits is not asked for the method.
    if (entry == nullptr) {
      // Like every refusal, an error value: the methods the path has are its params.
      boost::json::object params;
      params["allow"] = route.allow;
      HttpResponse r = error_response(set_error_params(make_error(405, "unknown"), std::move(params)));
      r.set_header("allow", route.allow);
      out.answer = std::move(r);
      return out;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Segment& seg = route.segments[i];
      if (!seg.param) continue;
      RouteParam p;
      p.name = seg.text;
      // Decoding comes after the split, so an encoded slash stays inside its segment.
      p.text = percent_decode(parts[i]);
      if (!is_valid_utf8(p.text)) {
        out.answer = path_rejection(seg.text, "UTF-8 text");
        return out;
      }
      if (seg.number) {
        std::optional<std::uint64_t> n = parse_decimal_u64(p.text);
        if (!n) {
          out.answer = path_rejection(seg.text, "a number");
          return out;
        }
        p.number = *n;
      }
      out.params.push_back(std::move(p));
    }
    out.handler = &entry->handler;
    out.options = entry->options;
    return out;
  }
  out.answer = fallback_(request);
  return out;
}

void pass_body_to_sink(HttpRequest& request, std::string& gathered) {
  if (!request.body_sink || gathered.size() < kStreamedBodyBuffer / 2) return;
  request.body_sink->write(gathered);
  gathered.clear();
}

HttpResponse Router::run(const RouteMatch& match, HttpRequest& request) {
  if (request.body.size() > match.options.body_limit) return body_too_long_response(match.options.body_limit);
  // This object ends with the call, so a rest that the handler leaves must not refer to it.
  RouteRequest rr{request, match.params};
  return (*match.handler)(rr);
}

HttpResponse Router::handle(HttpRequest& request) const {
  RouteMatch m = match(request);
  if (m.answer) return std::move(*m.answer);
  // The match stays alive until the rest has run, which keeps the parameters valid for it.
  return run_later(run(m, request));
}

HttpResponse Router::run_later(HttpResponse pending) {
  // A rest answers in full; were it to leave a rest of its own, that runs here as well.
  // An awaited answer is waited for here.
  while (pending.rest || pending.awaited) {
    if (pending.awaited) {
      std::shared_ptr<AwaitedAnswer> awaited = std::move(pending.awaited);
      pending = awaited->wait();
      continue;
    }
    std::function<HttpResponse()> rest = std::move(pending.rest);
    pending = rest();
  }
  return pending;
}

}  // namespace tarnivel
