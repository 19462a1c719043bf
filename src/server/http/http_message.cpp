/*
 * Looks up and sets header fields, cuts request targets down to their path, and builds answers
 * that are complete, deferred or awaited. An awaited answer passes from its giver to its taker
 * under one mutex: whichever side comes first leaves its half, and the second completes the
 * exchange. A streamed body is gathered by asking for one piece at a time and blocking until it is
 * delivered.
 */
#include "server/http/http_message.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "types/decimal.h"

namespace tarnivel {

std::optional<std::uint64_t> announced_length(const HttpRequest& head) {
  const std::string* length = head.header("content-length");
  if (length == nullptr) return std::nullopt;
  return parse_decimal_u64(*length);
}

const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const HeaderField& h : headers) {
    if (h.name == name) return &h.value;
  }
  return nullptr;
}

std::string path_of_target(std::string_view target) {
  if (target.starts_with("http://") || target.starts_with("https://")) {
    std::size_t after_scheme = target.find("//") + 2;
    std::size_t slash = target.find_first_of("/?#", after_scheme);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  std::size_t end = target.find_first_of("?#");
  if (end != std::string_view::npos) target = target.substr(0, end);
  if (target.empty()) return "/";
  return std::string(target);
}

void HttpResponse::set_header(std::string_view name, std::string_view value) {
  bool placed = false;
  // The first match keeps its position and takes the new value; later ones are erased, and erase
  // returns the next field, so the iterator advances only in the other branches.
  for (auto it = headers.begin(); it != headers.end();) {
    if (it->name == name) {
      if (!placed) {
        it->value.assign(value);
        placed = true;
        ++it;
      } else {
        it = headers.erase(it);
      }
    } else {
      ++it;
    }
  }
  if (!placed) headers.push_back(HeaderField{std::string(name), std::string(value)});
}

HttpResponse HttpResponse::json(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back(HeaderField{"content-type", "application/json"});
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::text(std::uint16_t status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.headers.push_back(HeaderField{"content-type", "text/plain; charset=utf-8"});
  r.body = std::move(body);
  return r;
}

HttpResponse HttpResponse::empty(std::uint16_t status) {
  HttpResponse r;
  r.status = status;
  return r;
}

HttpResponse HttpResponse::later(std::function<HttpResponse()> rest) {
  HttpResponse r;
  r.rest = std::move(rest);
  return r;
}

HttpResponse HttpResponse::awaiting(std::shared_ptr<AwaitedAnswer> answer) {
  HttpResponse r;
  r.awaited = std::move(answer);
  return r;
}

void AwaitedAnswer::give(HttpResponse answer) {
  Take take;
  {
    std::lock_guard lock(mutex_);
    if (!take_) {
      answer_ = std::move(answer);
      given_.notify_one();
      return;
    }
    take = std::move(take_);
  }
  // Called after the lock is released, so the taker may run long or use this object without
  // deadlocking.
  take(std::move(answer));
}

void AwaitedAnswer::then(Take take) {
  std::optional<HttpResponse> answer;
  {
    std::lock_guard lock(mutex_);
    if (!answer_) {
      take_ = std::move(take);
      return;
    }
    answer = std::move(answer_);
    // Moving from an optional leaves it engaged, so the reset is what marks the answer as taken.
    answer_.reset();
  }
  take(std::move(*answer));
}

HttpResponse AwaitedAnswer::wait() {
  std::unique_lock lock(mutex_);
  given_.wait(lock, [this] { return answer_.has_value(); });
  HttpResponse answer = std::move(*answer_);
  answer_.reset();
  return answer;
}

}  // namespace tarnivel

namespace tarnivel {

std::optional<std::string> collect_response_stream(ResponseStream& stream, std::size_t limit) {
  struct Mailbox {
    std::mutex mutex;
    std::condition_variable arrived;
    bool full = false;
    std::optional<std::string> piece;
  };
  // Shared with the callback, which may still be releasing the mutex on another thread when this
  // function returns.
  auto box = std::make_shared<Mailbox>();
  std::string body;
  for (;;) {
    stream.next([box](std::optional<std::string> piece) {
      std::lock_guard lock(box->mutex);
      box->piece = std::move(piece);
      box->full = true;
      box->arrived.notify_one();
    });
    std::optional<std::string> piece;
    {
      std::unique_lock lock(box->mutex);
      box->arrived.wait(lock, [&box] { return box->full; });
      box->full = false;
      piece = std::move(box->piece);
    }
    if (!piece) break;
    // The body never exceeds the limit, so the subtraction cannot wrap: with a limit of 10 and 8
    // bytes held, a piece of 2 fits and one of 3 cancels the stream.
    if (piece->size() > limit - body.size()) {
      stream.cancel();
      return std::nullopt;
    }
    body += *piece;
  }
  if (stream.failed()) return std::nullopt;
  return body;
}

}  // namespace tarnivel
