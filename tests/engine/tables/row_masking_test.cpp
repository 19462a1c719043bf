/*
 * Checks that restricted cells come out as Null unless the reader holds the required role, and
 * that the rest of the row is unchanged. The staff table supplies one restriction for all kinds
 * and one that depends on the row's kind, and values builds matching rows. The rules are tried on
 * single rows first, then through a scan over a committed snapshot.
 */
#include <gtest/gtest.h>

#include "engine/tables/row_masking.h"
#include "engine/tables/row_writes.h"
#include "engine/tables/tables_test_support.h"

namespace tarnivel::row_masking_test {
namespace {

using namespace tables_test;

// kind [supplier, employee], salary restricted to "hr" for all, bsn to "payroll" for
// employees only.
Table staff() {
  Table t;
  t.name = "staff";
  Column kind = column("kind", ColumnType::Kind::Enum);
  kind.values = {"supplier", "employee"};
  t.columns.push_back(kind);
  Column salary = column("salary", ColumnType::Kind::Amount);
  salary.restricted = Kinds<std::string>::all("hr");
  t.columns.push_back(salary);
  Column bsn = column("bsn");
  // The list is indexed by the position in kind.values: 0, supplier, has no restriction and 1,
  // employee, needs "payroll".
  bsn.restricted = Kinds<std::string>::per_kind({std::nullopt, std::string("payroll")});
  t.columns.push_back(bsn);
  t.columns.push_back(column("name"));
  return t;
}

// Without a kind the first cell stays Null. The other cells are filled, so a Null among them after
// masking can only come from the masking.
std::vector<Value> values(std::optional<std::uint16_t> kind) {
  std::vector<Value> v = {Value::Null{}, Value::Amount{100}, Value::Text{"123456782"}, Value::Text{"Jan"}};
  if (kind) v[0] = Value::Enum{*kind};
  return v;
}

TEST(RowMasking, RestrictionsByRoleAndKind) {
  Table t = staff();
  using Roles = std::vector<std::string>;
  struct Case {
    Roles roles;
    std::optional<std::uint16_t> kind;
    bool salary_seen, bsn_seen;
  };
  Case cases[] = {
      {{}, 1, false, false},
      {{"hr"}, 1, true, false},
      {{"hr", "payroll"}, 1, true, true},
      {{"payroll"}, 0, false, true},       // no restriction for suppliers
      {{}, std::nullopt, false, true},      // unknown kind: no per-kind restriction
      {{"HR"}, 1, false, false},            // role names are exact
  };
  for (const Case& c : cases) {
    // An empty role list with kind 1 hides both cells; with kind 0, "payroll" still leaves the
    // salary hidden, since each restriction is judged by itself.
    Row masked = mask_restricted_cells(t, c.roles, Row{values(c.kind), 7, 3});
    EXPECT_EQ(masked.id, 7u);
    EXPECT_EQ(masked.tx, 3u);
    EXPECT_EQ(!masked.values[1].is_null(), c.salary_seen);
    EXPECT_EQ(!masked.values[2].is_null(), c.bsn_seen);
    EXPECT_EQ(masked.values[3], Value(Value::Text{"Jan"}));
  }
  // A per-kind list shorter than the kind position: no restriction.
  Row beyond = mask_restricted_cells(t, {}, Row{{Value::Enum{5}, Value::Null{}, Value::Text{"x"}, Value::Null{}}, 1, 1});
  EXPECT_EQ(beyond.values[2], Value(Value::Text{"x"}));
}

TEST(RowMasking, MaskedScan) {
  Catalogue c;
  c.tables.push_back(staff());
  Pages pages;
  TableWrite w = pages.begin_with(c);
  // The employee goes in first and the supplier second, and the scan below relies on that order.
  add_row(w, 0, values(1));
  add_row(w, 0, values(0));
  pages.commit(w);
  PageSnapshot s = pages.snapshot();
  std::vector<std::string> roles = {"hr"};
  // The scan is given a pointer to the roles, so they must outlive it.
  MaskedRowScan scan{scan_rows_at_snapshot(s, pages.catalogue->tables, 0), &roles};
  auto first = next_row_masked(scan);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->values[1], Value(Value::Amount{100}));
  // With only "hr" the employee's bsn is hidden, while the supplier's in the next row is shown:
  // the kind is judged anew for each row.
  EXPECT_TRUE(first->values[2].is_null());
  auto second = next_row_masked(scan);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->values[2], Value(Value::Text{"123456782"}));
  EXPECT_FALSE(next_row_masked(scan));
}

}  // namespace
}  // namespace tarnivel
