// Requests and answers as the middleware, the router and the handlers see them, apart
// from the wire: the HTTP/1.1 and HTTP/2 layers fill and send them alike.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnivel {

// One header field. Names are lower case (HTTP/2 requires it; the HTTP/1.1 layer folds
// them); values are the bytes as they came.
struct HeaderField {
  std::string name;
  std::string value;
};
using Headers = std::vector<HeaderField>;

// The first value of the header `name` (lower case), or null.
const std::string* find_header(const Headers& headers, std::string_view name);

// The remote IP address of the connection that carried a request, without the port.
struct Peer {
  std::string address;
};

// Where a route takes its body as it arrives, instead of holding it whole (router.h,
// RouteOptions::open_sink). Used by one thread at a time: the transport's while the
// body arrives, then the handler's.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next bytes of the body, in order.
  virtual void write(std::string_view piece) = 0;
};

struct HttpRequest {
  std::string method;
  std::string target;  // as sent: the path and any query
  std::string path;    // the target's path alone, without the query; "/" when empty
  Headers headers;
  std::string body;  // the whole body, collected before a handler runs
  Peer peer;
  // Set for a route that takes its body as it arrives: what came before `body` went to
  // the sink, and `body` holds the rest, at most kStreamedBodyBuffer bytes.
  std::shared_ptr<BodySink> body_sink = nullptr;

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
};

// The body length the head's content-length announces, when it reads as a whole number
// (parse_decimal_u64); none without one.
std::optional<std::uint64_t> announced_length(const HttpRequest& head);

// The path part of a request target: everything before the first '?' or '#'; for an
// absolute-form target ("https://host/x") the part after the authority. Empty gives "/".
std::string path_of_target(std::string_view target);

// A response body that is produced piece by piece (an event stream). The transport asks
// for the next piece only when it can send it, so flow control reaches the producer.
class ResponseStream {
 public:
  using Deliver = std::function<void(std::optional<std::string> piece)>;
  virtual ~ResponseStream() = default;
  // Asks for the next piece. The stream calls `deliver` exactly once, on any thread, now or
  // later: with the next bytes, or with nullopt when the body is complete. The transport
  // asks again only after a delivery.
  virtual void next(Deliver deliver) = 0;
  // The connection or the stream closed: no further piece will be sent. A delivery still
  // pending may be made or dropped.
  virtual void cancel() {}
  // Asked once the end was delivered: true when the body broke off (its source failed
  // half-way), so that the transport breaks the answer off instead of ending it.
  virtual bool failed() const { return false; }
};

// Every piece of a stream that ends, joined; none when it holds more than `limit` bytes
// or broke off. Waits for each delivery: never on a thread that the stream's deliveries
// need.
std::optional<std::string> collect_response_stream(ResponseStream& stream, std::size_t limit);

class AwaitedAnswer;

struct HttpResponse {
  std::uint16_t status = 200;
  Headers headers;
  std::string body;
  // When set, the body comes from the stream instead (chunked in HTTP/1.1, DATA frames in
  // HTTP/2) and `body` is ignored.
  std::shared_ptr<ResponseStream> stream;
  // When set, the answer is not made yet: a handler running on a worker found that the
  // rest of its work must write or may take long, and left it here. The transport runs it
  // on the blocking pool and sends what it returns instead; the other members are unused.
  // It owns what it needs: the request may be gone by then.
  std::function<HttpResponse()> rest;
  // When set, the answer is not made yet either: the handler started work that hands the
  // answer over once done, on whatever thread ends it (a commit answered once its record
  // is flushed), so that no thread waits for it meanwhile. The other members are unused.
  std::shared_ptr<AwaitedAnswer> awaited;

  const std::string* header(std::string_view name) const { return find_header(headers, name); }
  // A 1xx, 204 or 304 answer: it has no body and states no length (RFC 9110, 8.6).
  bool bodiless() const { return status < 200 || status == 204 || status == 304; }
  // Sets `name` (lower case) to `value`, replacing every value it had.
  void set_header(std::string_view name, std::string_view value);

  // A JSON body with content-type application/json.
  static HttpResponse json(std::uint16_t status, std::string body);
  // A plain-text body with content-type text/plain; charset=utf-8.
  static HttpResponse text(std::uint16_t status, std::string body);
  // No body and no content-type.
  static HttpResponse empty(std::uint16_t status);
  // The answer that `rest` makes on the blocking pool.
  static HttpResponse later(std::function<HttpResponse()> rest);
  // The answer `answer` is given.
  static HttpResponse awaiting(std::shared_ptr<AwaitedAnswer> answer);
};

// An answer handed over once, on any thread, to whoever takes it: a function left for it
// (then), or a thread that waits for it (wait). Either may come first.
class AwaitedAnswer {
 public:
  void give(HttpResponse answer);
  // Calls `take` with the answer: here when it was given already, else on the thread
  // that gives it. At most one taker.
  using Take = std::move_only_function<void(HttpResponse)>;
  void then(Take take);
  // Returns the answer once it is given. For threads that may wait; at most one taker.
  HttpResponse wait();

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  std::optional<HttpResponse> answer_;          // given, not taken yet
  Take take_;                                   // left before the answer came
};

}  // namespace tarnivel
