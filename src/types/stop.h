// A stop: an unrecoverable failure of the work in hand. It is thrown where the work
// cannot go on (embedded data that do not read, a poisoned lock, a damaged page file)
// and caught only at the task boundary, which logs the message and releases what the
// work held. It never carries an error a caller could meet by its input.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace tarnivel {

class Stop : public std::exception {
 public:
  explicit Stop(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

}  // namespace tarnivel
