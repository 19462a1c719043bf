// What the API middleware and the status route need to know of the server state. The
// server state implements it; MemoryApiState is a stand-in held in memory (tests, and a
// server run before the accounts exist).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

namespace tarnivel {

class ApiState {
 public:
  virtual ~ApiState() = default;
  // --dev: browser origins on the local machine are trusted and each request is logged.
  virtual bool dev() const = 0;
  // The --mcp-origin values, in order: the only origins trusted on "/mcp".
  virtual const std::vector<std::string>& mcp_origins() const = 0;
  // Whether an account exists that is both an administrator and active. Called for every
  // request outside "/pair", "/enrol" and "/status"; may read the server database.
  virtual bool has_accounts() const = 0;
  // Whether the `authorization` value (null when absent) names a live session of an
  // active account. Read-only: neither the pace nor `seen` moves. The transport holds the
  // bodies of requests without one within its sessionless shares.
  virtual bool knows_session(const std::string* /*authorization*/) const { return false; }
  // For GET /status with an `authorization` header: the administrations the session's
  // account may open, as a JSON array; none when the session is not accepted (or this
  // state keeps no sessions). May write the server database (the session's `seen`).
  virtual std::optional<std::string> status_administrations(const std::string& /*authorization*/) const {
    return std::nullopt;
  }
};

class MemoryApiState final : public ApiState {
 public:
  explicit MemoryApiState(bool dev = false, std::vector<std::string> mcp_origins = {})
      : dev_(dev), mcp_origins_(std::move(mcp_origins)) {}

  bool dev() const override { return dev_; }
  const std::vector<std::string>& mcp_origins() const override { return mcp_origins_; }
  bool has_accounts() const override { return enrolled_.load(std::memory_order_acquire); }
  bool knows_session(const std::string* authorization) const override {
    return authorization != nullptr && !session_.empty() && *authorization == session_;
  }

  void set_enrolled(bool enrolled) { enrolled_.store(enrolled, std::memory_order_release); }
  // The one `authorization` value taken for a live session (none by default). Set it
  // before anything is served.
  void set_session(std::string authorization) { session_ = std::move(authorization); }

 private:
  bool dev_;
  std::vector<std::string> mcp_origins_;
  std::atomic<bool> enrolled_{false};
  std::string session_;
};

}  // namespace tarnivel
