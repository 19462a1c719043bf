#include "logic/core/role_rights.h"

#include <gtest/gtest.h>

namespace tarnivel::role_rights_test {
namespace {

TEST(RoleRightsLookups, FirstRoleDecidesAndUnknownRolesMayNothing) {
  RoleRights rights;
  Rights bookkeeper;
  bookkeeper.writable = {"sales_document"};
  bookkeeper.readable = {"sales_document", "relation"};
  bookkeeper.actions = {"export_xaf"};
  bookkeeper.reports = {"vat_return"};
  rights.by_role["bookkeeper"] = bookkeeper;
  rights.by_role["staff"] = Rights{};
  rights.action_tables["send"] = "sales_document";
  rights.action_tables["reverse"] = "journal_entry";

  using Roles = std::vector<std::string>;
  const Roles book{"bookkeeper", "staff"};
  const Roles staff_first{"staff", "bookkeeper"};
  const Roles none{};
  const Roles stranger{"visitor"};

  EXPECT_TRUE(may_read_table(rights, book, "relation"));
  EXPECT_FALSE(may_write_table(rights, book, "relation"));
  EXPECT_TRUE(may_write_table(rights, book, "sales_document"));
  EXPECT_FALSE(may_read_table(rights, staff_first, "relation"));  // only the first role counts

  EXPECT_TRUE(rights_allow(rights, book, "send"));            // its table is writable
  EXPECT_FALSE(rights_allow(rights, book, "reverse"));        // its table is not
  EXPECT_TRUE(rights_allow(rights, book, "export_xaf"));      // a table-less action it holds
  EXPECT_FALSE(rights_allow(rights, book, "close_year"));
  EXPECT_TRUE(may_run_report(rights, book, "vat_return"));
  EXPECT_FALSE(may_run_report(rights, staff_first, "vat_return"));

  // The system's own work has no roles and is not limited.
  EXPECT_TRUE(rights_allow(rights, none, "close_year"));
  EXPECT_TRUE(may_run_report(rights, none, "anything"));
  EXPECT_TRUE(may_write_table(rights, none, "anything"));
  // A role the rights do not know may do nothing, also when the rights are empty.
  EXPECT_FALSE(rights_allow(rights, stranger, "export_xaf"));
  EXPECT_FALSE(may_read_table(rights, stranger, "relation"));
  EXPECT_FALSE(may_run_report(RoleRights{}, stranger, "vat_return"));
  EXPECT_FALSE(rights_allow(RoleRights{}, book, "export_xaf"));
}

}  // namespace
}  // namespace tarnivel
