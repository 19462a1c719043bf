/*
 * Runs the row-by-row steps of table scans over a freshly installed server database. Each step
 * takes an open scan and returns the next row or id that passes its filter, or nothing at the end,
 * so most checks call it in a loop and compare the collected ids. Rows are inserted through the
 * engine before a scan is opened, since a scan reads the snapshot of its transaction.
 */
#include <gtest/gtest.h>

#include "server/state/scan_steps.h"
#include "server/startup/startup_test_support.h"

namespace tarnivel::scan_steps_test {
namespace {

using namespace startup_test;

class ScanSteps : public testing::Test {
 protected:
  void SetUp() override {
    const std::string dir = make_test_dir("steps");
    lay_out_installed(dir);
    state_ = open_installed(dir);
    ASSERT_TRUE(state_);
  }

  // Runs `step` over a fresh scan of the table.
  template <class Step>
  auto with_scan(std::string_view table, Step step) {
    // The transaction has to outlive both scans: the masked one keeps a pointer to its roles. The
    // two scans move independently, so reading one to its end leaves the other at its start.
    ReadTransaction reader = begin_read(*state_->server, TransactionContext{});
    const std::uint32_t number = reader.table_by_name(table)->number;
    RowScan scan = scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, number);
    MaskedRowScan masked{scan_rows_at_snapshot(reader.snapshot(), reader.catalogue().tables, number), &reader.roles()};
    return step(scan, masked);
  }

  std::shared_ptr<ServerTables> state_;
};

TEST_F(ScanSteps, AdministrationsAndAccounts) {
  Engine& server = *state_->server;
  add_administration(server, "Een", "1", true);
  add_administration(server, "Twee", "2", false);
  add_administration(server, "Drie", "3", true);
  // The first account is an administrator but not active, the second active but no administrator,
  // so neither is an active administrator.
  add_account(server, "a@example.nl", true, false);
  add_account(server, "b@example.nl", false, true);

  auto active = with_scan("administration", [](RowScan&, MaskedRowScan& masked) {
    std::vector<std::uint64_t> ids;
    while (auto row = next_row_for_active_rows(masked)) ids.push_back(row->id);
    return ids;
  });
  EXPECT_EQ(active, (std::vector<std::uint64_t>{1, 3}));

  auto unowned = with_scan("administration", [](RowScan& scan, MaskedRowScan&) {
    std::vector<std::uint64_t> ids;
    const std::set<std::uint64_t> owned{2};
    while (auto id = next_row_for_enrol_administrations(scan, owned)) ids.push_back(*id);
    return ids;
  });
  EXPECT_EQ(unowned, (std::vector<std::uint64_t>{1, 3}));

  auto any = [this] {
    return with_scan("account", [](RowScan&, MaskedRowScan& masked) { return next_row_for_active_administrators(masked); });
  };
  EXPECT_FALSE(any());
  auto administrators = with_scan("account", [](RowScan& scan, MaskedRowScan& masked) {
    // Both steps accept administrator 1 although it is inactive. Each loop reads its own scan,
    // which is why 1 appears twice.
    std::vector<std::uint64_t> ids;
    while (auto row = next_row_for_seed_administrators(masked)) ids.push_back(row->id);
    while (auto row = next_row_for_relist_administrators(scan)) ids.push_back(row->id);
    return ids;
  });
  EXPECT_EQ(administrators, (std::vector<std::uint64_t>{1, 1}));
  add_account(server, "c@example.nl", true, true);
  EXPECT_TRUE(any());
}

TEST_F(ScanSteps, AccessRowsByRole) {
  Engine& server = *state_->server;
  const std::uint64_t account = add_account(server, "a@example.nl", true, true);
  for (std::uint64_t a = 1; a <= 3; ++a) add_administration(server, "A", std::to_string(a));
  // Administration 2 gets role 1, so the filter on role 0 has to leave it out.
  for (auto [administration, role] : {std::pair{1u, 0}, std::pair{2u, 1}, std::pair{3u, 0}})
    insert_row(server, "access", {{"account", Value::Reference{account}},
                                  {"administration", Value::Reference{administration}},
                                  {"role", Value::Enum{static_cast<std::uint16_t>(role)}}});
  auto owned = with_scan("access", [](RowScan& scan, MaskedRowScan&) {
    std::vector<std::uint64_t> ids;
    const Value owner = Value::Enum{0};
    while (auto id = next_row_for_enrol_access(scan, owner)) ids.push_back(*id);
    return ids;
  });
  EXPECT_EQ(owned, (std::vector<std::uint64_t>{1, 3}));
}

}  // namespace
}  // namespace tarnivel
