#include "server/http/http_message.h"

#include <algorithm>
#include <utility>

namespace tarnivel {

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

}  // namespace tarnivel
