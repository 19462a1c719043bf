// A served server for the rows routes' tests: the rows tests' release, the server's
// state over its engine with administration 1 open, and accounts with sessions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnivel {
class ServerTables;
}

namespace tarnivel::rows_route_test {

class RoutesServer {
 public:
  RoutesServer();
  ~RoutesServer();

  std::shared_ptr<ServerTables> state() const;
  // A new active account with a session last seen `idle_micros` ago, and, with a role,
  // its access row to administration 1. Answers the session's token.
  std::string session(std::optional<std::string_view> role, bool administrator = false, std::int64_t idle_micros = 0);
  // Adds a row to a table of administration 1, its cells given as a client JSON object
  // (every role seen); answers its id.
  std::uint64_t add(std::string_view table, std::string_view cells);

  // From now on every flush of administration 1's log waits, once begun, until
  // release_flushes; wait_flushing waits until one has begun (false when none began
  // within 20 s). Released for good by release_flushes.
  void hold_flushes();
  bool wait_flushing();
  void release_flushes();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tarnivel::rows_route_test
