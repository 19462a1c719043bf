// Helpers of the administration, onboarding and release tests: the built release with
// rows to ship, a richer onboarding tree and a settings reference; an installed server
// directory opened in this process; sessions of accounts; short ways to read and write
// rows.
#pragma once

#include <boost/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "release/release_document.h"

namespace tarnivel {
struct Engine;
class ServerTables;
}  // namespace tarnivel

namespace tarnivel::administration_test {

// What a route answered: its status and body.
struct Answer {
  std::uint16_t status = 0;
  std::string body;
};

// The onboarding tree, the domains' origins and the rows shipped in these tests:
//   organisation: sole (bookkeeping; settings.main_supplier and backup_path = @tax_office),
//                 company (bookkeeping; then employees: none | some (documents)),
//                 broken (sets "nodot"), unknown_row (sets a key no row has),
//                 bad_value (sets a choice the column lacks)
//   administration and relations are on; bookkeeping and documents only when chosen.
//   Rows: tax_office and the base settings for everyone; accountant with bookkeeping;
//   bank for companies with employees.
boost::json::object test_release_document();
Release release_of(const boost::json::object& document);


// One installed server directory opened with a release.
struct Server {
  explicit Server(const boost::json::object& document = test_release_document());
  ~Server();
  Server(const Server&) = delete;

  // Closes the state and opens the directory again (a restart).
  void open(const boost::json::object& document);
  std::uint64_t account(const std::string& email, bool administrator);
  // A device and a session of the account, seen now: the `authorization` value.
  std::string session(std::uint64_t account);
  // Whether the account reaches the administration through its access row.
  bool reaches(std::uint64_t account, std::uint64_t administration);

  std::string dir;
  std::shared_ptr<ServerTables> state;
};

// Reads and writes of one engine, each in a transaction of its own.
std::vector<Row> rows(Engine& engine, std::string_view table);
Value cell(Engine& engine, std::string_view table, std::uint64_t id, std::string_view column);
std::uint64_t insert_row(Engine& engine, std::string_view table, std::vector<std::pair<std::string_view, Value>> cells);
std::uint64_t row_tx(Engine& engine, std::string_view table, std::uint64_t id);

}  // namespace tarnivel::administration_test
