/*
 * Checks apply_schema_change, which alters a list of tables in place or refuses with a text. Each
 * test hands a table of cases to run, which applies every case to a newly built fixture and
 * compares either the refusal or the resulting tables. The checks look tables, columns and indexes
 * up by position, so they depend on the order in which fixture adds them. Sequences of several
 * changes stand outside the case tables, since run applies one change per fixture.
 */
#include <gtest/gtest.h>

#include <functional>

#include "engine/catalogue/schema_change.h"

namespace tarnivel::schema_change_test {
namespace {

// The param is the target table's name for a Reference and the name of the check for a Checked
// column; other kinds leave it empty.
Column col(std::string name, ColumnType::Kind kind = ColumnType::Kind::Text, std::string param = {}) {
  Column c;
  c.name = std::move(name);
  c.ty = {kind, std::move(param)};
  return c;
}

// relation (0): kind, name, balance, money, old (hidden)
// sales_document (1): client -> relation, with kinds [client]
// archive (2): hidden, named "relation" too
std::vector<Table> fixture() {
  Table relation;
  relation.name = "relation";
  Column kind = col("kind", ColumnType::Kind::Enum);
  // The order of these values gives each kind its position, which the per-kind lists below rely
  // on: supplier 0, employee 1, client 2.
  kind.values = {"supplier", "employee", "client"};
  relation.columns.push_back(kind);
  Column name = col("name");
  // Carriers, required_for and a reference's kinds hold kinds by name, so renaming a kind has to
  // rewrite them.
  name.carriers = {"client"};
  name.required_for = {"client", "supplier"};
  // Per-kind lists go by position instead: only client, at 2, has the default "x", and on the next
  // line only employee, at 1, is restricted to "hr".
  name.default_value = Kinds<Value>::per_kind({std::nullopt, std::nullopt, Value(Value::Text{"x"})});
  name.restricted = Kinds<std::string>::per_kind({std::nullopt, std::string("hr"), std::nullopt});
  relation.columns.push_back(name);
  relation.columns.push_back(col("balance", ColumnType::Kind::Integer));
  relation.columns.push_back(col("money", ColumnType::Kind::Money));
  Column old = col("old");
  old.hidden = true;
  // One item on purpose, fewer than the three kinds: adding a kind must append one item, giving
  // two, and not fill the list up to the number of kinds.
  old.restricted = Kinds<std::string>::per_kind({std::nullopt});
  relation.columns.push_back(old);
  relation.indexes.push_back({"by_name", {"name"}, {IndexKind::Text{}}});
  // The summed column balance stands in the index's kind and not in its column list, so renaming
  // or hiding a column has to look in both places.
  relation.indexes.push_back({"sum", {"kind"}, {IndexKind::Sum{"balance"}}});
  relation.indexes.push_back({"code", {"name", "kind"}, {IndexKind::Ordered{true}}});

  Table sales;
  sales.name = "sales_document";
  Column client = col("client", ColumnType::Kind::Reference, "relation");
  client.kinds = {"client"};
  sales.columns.push_back(client);
  sales.columns.push_back(col("vat", ColumnType::Kind::Checked, "VatNumber"));

  Table archive;
  // Shares its name with the visible table at position 0, so a change to "relation" must reach
  // that one and leave this one's own name alone.
  archive.name = "relation";
  archive.hidden = true;
  Column back = col("link", ColumnType::Kind::Reference, "relation");
  back.hidden = true;
  back.kinds = {"client"};
  archive.columns.push_back(back);
  return {relation, sales, archive};
}

using Check = std::function<void(const std::vector<Table>&)>;

struct Case {
  std::string what;
  SchemaChange change;
  std::string refusal;  // empty: accepted
  Check check = nullptr;
};

// ASSERT leaves only the function it stands in: a failure here ends the remaining cases of this
// table, while the calling test goes on after run.
void run(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Built anew for each case, so no case sees the changes of an earlier one and their order does
    // not matter.
    std::vector<Table> tables = fixture();
    auto r = apply_schema_change(tables, c.change);
    if (c.refusal.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error();
      // Without a check the case shows only that the change is accepted.
      if (c.check) c.check(tables);
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error(), c.refusal) << c.what;
      // Compares all tables with an untouched fixture, so a change that is refused halfway through
      // must not leave its first steps behind.
      EXPECT_EQ(tables, fixture()) << c.what << ": a refused change alters nothing";
    }
  }
}

TEST(SchemaChangeApply, TableChanges) {
  Table fresh;
  fresh.name = "relation";
  Table other;
  other.name = "new_table";
  other.single = true;
  // Single and hidden are set away from their defaults so that the comparison of the whole table
  // shows they are carried over. The new table goes to the end, at position 3.
  other.hidden = true;
  using S = SchemaChange;
  run({
      {"add over a visible name", S::AddTable{fresh}, "relation exists"},
      {"add a new name keeps every field", S::AddTable{other}, "",
       [&](const auto& t) {
         ASSERT_EQ(t.size(), 4u);
         EXPECT_EQ(t[3], other);
       }},
      {"add over a hidden name", S::AddTable{[] { Table x; x.name = "hidden_only"; return x; }()}, "",
       [](const auto& t) { EXPECT_EQ(t[3].name, "hidden_only"); }},
      {"rename to its own name", S::RenameTable{"relation", "relation"}, "relation exists"},
      {"rename to a visible name", S::RenameTable{"relation", "sales_document"}, "sales_document exists"},
      {"rename a missing table", S::RenameTable{"nothing", "x"}, "no table nothing"},
      {"rename differs in case", S::RenameTable{"Relation", "x"}, "no table Relation"},
      {"rename retargets references everywhere", S::RenameTable{"relation", "party"}, "",
       [](const auto& t) {
         EXPECT_EQ(t[0].name, "party");
         EXPECT_EQ(t[1].columns[0].ty, ColumnType::reference("party"));
         EXPECT_EQ(t[2].columns[0].ty, ColumnType::reference("party"));  // hidden table, hidden column
         // The param of a Checked column is no table name, so a table rename leaves it as it was.
         EXPECT_EQ(t[1].columns[1].ty, ColumnType::checked("VatNumber"));
         // Only the visible table is renamed; the hidden one of the same name keeps it.
         EXPECT_EQ(t[2].name, "relation");
         EXPECT_EQ(t[0].indexes, fixture()[0].indexes);
       }},
      {"hide", S::HideTable{"sales_document"}, "",
       [](const auto& t) {
         // Hiding sets a flag and keeps the table in its place with its columns, so the positions
         // of the other tables do not shift.
         EXPECT_TRUE(t[1].hidden);
         EXPECT_EQ(t[1].columns, fixture()[1].columns);
       }},
      {"hide a missing table", S::HideTable{"nothing"}, "no table nothing"},
  });
  // Hiding twice: the second finds no visible table.
  std::vector<Table> t = fixture();
  ASSERT_TRUE(apply_schema_change(t, S::HideTable{"sales_document"}));
  EXPECT_EQ(apply_schema_change(t, S::HideTable{"sales_document"}).error(), "no table sales_document");
}

TEST(SchemaChangeApply, ColumnChanges) {
  using S = SchemaChange;
  Column parent_col = col("extra", ColumnType::Kind::Reference, "relation");
  parent_col.parent = true;
  parent_col.hidden = true;
  // The name picks the column to set, and the type must equal the present one, here Text. The
  // remaining fields differ from the fixture so that the check can tell which are taken over and
  // which are left.
  Column set = col("name");
  set.required = true;
  set.required_for = {"employee"};
  set.default_value = Kinds<Value>::all(Value::Text{"n"});
  set.restricted = Kinds<std::string>::all("boss");
  set.kinds = {"a"};
  set.carriers = {"employee"};
  set.values = {"changed"};
  set.parent = true;
  set.hidden = true;
  run({
      {"add a column to a missing table", S::AddColumn{"nothing", col("x")}, "no table nothing"},
      {"add a column over a visible name", S::AddColumn{"relation", col("name")}, "relation.name exists"},
      {"add a column over a hidden name", S::AddColumn{"relation", col("old")}, "",
       [](const auto& t) {
         // The hidden "old" stays at position 4 and the new one is added at 5, so two columns
         // share the name and a lookup by name has to pass over the hidden one.
         ASSERT_EQ(t[0].columns.size(), 6u);
         EXPECT_FALSE(t[0].columns[5].hidden);
         EXPECT_EQ(visible_column_position(t[0], "old"), std::optional<std::size_t>(5));
       }},
      {"add keeps every field", S::AddColumn{"relation", parent_col}, "",
       [&](const auto& t) { EXPECT_EQ(t[0].columns.back(), parent_col); }},
      {"rename to its own name", S::RenameColumn{"relation", "name", "name"}, "relation.name exists"},
      {"rename a missing column", S::RenameColumn{"relation", "nope", "x"}, "no column relation.nope"},
      {"rename a hidden column", S::RenameColumn{"relation", "old", "x"}, "no column relation.old"},
      {"rename in a missing table", S::RenameColumn{"x", "a", "b"}, "no table x"},
      {"rename follows into the indexes", S::RenameColumn{"relation", "balance", "saldo"}, "",
       [](const auto& t) {
         EXPECT_EQ(t[0].columns[2].name, "saldo");
         // The index sums balance, so its kind must follow the rename or it would name a column
         // that no longer exists.
         EXPECT_EQ(t[0].indexes[1].kind, (IndexKind{IndexKind::Sum{"saldo"}}));
       }},
      {"rename an indexed column", S::RenameColumn{"relation", "name", "label"}, "",
       [](const auto& t) {
         EXPECT_EQ(t[0].indexes[0].columns, (std::vector<std::string>{"label"}));
         EXPECT_EQ(t[0].indexes[2].columns, (std::vector<std::string>{"label", "kind"}));
         // References point at a table and not at its columns, so the table that refers to
         // relation stays the same.
         EXPECT_EQ(t[1], fixture()[1]);
       }},
      {"set a missing column", S::SetColumn{"relation", col("nope")}, "no column relation.nope"},
      {"set changes the type", S::SetColumn{"relation", col("balance", ColumnType::Kind::Amount)},
       "relation.balance: a type is never changed"},
      {"set changes a reference target",
       S::SetColumn{"sales_document", col("client", ColumnType::Kind::Reference, "other")},
       "sales_document.client: a type is never changed"},
      {"set changes a checked kind", S::SetColumn{"sales_document", col("vat", ColumnType::Kind::Checked, "Iban")},
       "sales_document.vat: a type is never changed"},
      {"set takes over the settings only", S::SetColumn{"relation", set}, "",
       [&](const auto& t) {
         const Column& c = t[0].columns[1];
         EXPECT_TRUE(c.required);
         EXPECT_EQ(c.required_for, set.required_for);
         EXPECT_EQ(c.default_value, set.default_value);
         EXPECT_EQ(c.restricted, set.restricted);
         EXPECT_EQ(c.kinds, set.kinds);
         EXPECT_EQ(c.carriers, set.carriers);
         // Values, parent and hidden were set in the request but are not taken over: enum values
         // have changes of their own, and hiding goes through HideColumn, which first looks for
         // indexes.
         EXPECT_TRUE(c.values.empty());
         EXPECT_FALSE(c.parent);
         EXPECT_FALSE(c.hidden);
       }},
      {"hide a column under an index", S::HideColumn{"relation", "name"},
       "relation.name is under an index; drop it first"},
      {"hide a summed column", S::HideColumn{"relation", "balance"},
       "relation.balance is under an index; drop it first"},
      {"hide a hidden column", S::HideColumn{"relation", "old"}, "no column relation.old"},
      {"hide a free column", S::HideColumn{"relation", "money"}, "",
       [](const auto& t) {
         EXPECT_TRUE(t[0].columns[3].hidden);
         // The hidden column still counts among the five, so the columns after it keep their
         // positions.
         EXPECT_EQ(t[0].columns.size(), 5u);
       }},
  });
  // A summed column can be hidden once its index is dropped.
  std::vector<Table> t = fixture();
  // The order matters: while the sum index stands, hiding balance is refused, as the case above
  // shows.
  ASSERT_TRUE(apply_schema_change(t, S::DropIndex{"relation", "sum"}));
  EXPECT_TRUE(apply_schema_change(t, S::HideColumn{"relation", "balance"}));
}

TEST(SchemaChangeApply, IndexChanges) {
  using S = SchemaChange;
  // Builds the same index each time, grouped by kind, and varies only the summed column, so a
  // refusal comes from that column.
  auto sum_over = [](std::string column) {
    return S::AddIndex{"relation", {"s", {"kind"}, {IndexKind::Sum{std::move(column)}}}};
  };
  run({
      {"index name taken", S::AddIndex{"relation", {"code", {"kind"}, {IndexKind::Text{}}}},
       "index relation.code exists"},
      {"index over a missing column", S::AddIndex{"relation", {"i", {"kind", "nope"}, {IndexKind::Text{}}}},
       "no column relation.nope"},
      {"index over a hidden column", S::AddIndex{"relation", {"i", {"old"}, {IndexKind::Ordered{false}}}},
       "no column relation.old"},
      {"sum over a missing column", sum_over("nope"), "no column relation.nope"},
      {"sum over money", sum_over("money"), "relation.money is not summable"},
      {"sum over text", sum_over("name"), "relation.name is not summable"},
      {"sum over an integer", sum_over("balance"), "",
       [](const auto& t) {
         // The new index goes after the three of the fixture, at position 3.
         ASSERT_EQ(t[0].indexes.size(), 4u);
         EXPECT_EQ(t[0].indexes[3].name, "s");
       }},
      {"index in a missing table", S::AddIndex{"x", {"i", {}, {IndexKind::Text{}}}}, "no table x"},
      {"unchecked details pass", S::AddIndex{"relation", {"i", {}, {IndexKind::Ordered{true}}}}, ""},
      {"drop a missing index", S::DropIndex{"relation", "nope"}, "no index relation.nope"},
      {"drop the first of three", S::DropIndex{"relation", "by_name"}, "",
       [](const auto& t) {
         ASSERT_EQ(t[0].indexes.size(), 2u);
         // Dropping really removes the entry, unlike hiding: sum moves from position 1 to 0 and
         // code from 2 to 1.
         EXPECT_EQ(t[0].indexes[0].name, "sum");
         EXPECT_EQ(t[0].indexes[1].name, "code");
       }},
  });
  for (ColumnType::Kind k : {ColumnType::Kind::Integer, ColumnType::Kind::Amount, ColumnType::Kind::Price,
                             ColumnType::Kind::Quantity, ColumnType::Kind::Percentage,
                             ColumnType::Kind::Duration, ColumnType::Kind::Distance})
    EXPECT_TRUE(is_summable({k, {}}));
  // Money is refused although Amount and Price are summable, so being a sum of money in the
  // everyday sense is not enough.
  for (ColumnType::Kind k : {ColumnType::Kind::Money, ColumnType::Kind::Temperature, ColumnType::Kind::Text,
                             ColumnType::Kind::Date, ColumnType::Kind::Enum})
    EXPECT_FALSE(is_summable({k, {}}));
}

TEST(SchemaChangeApply, EnumValueChanges) {
  using S = SchemaChange;
  run({
      {"add a present value", S::AddEnumValue{"relation", "kind", "client"}, "relation.kind has client"},
      {"add to a missing column", S::AddEnumValue{"relation", "nope", "x"}, "no column relation.nope"},
      {"add a kind grows per-kind lists", S::AddEnumValue{"relation", "kind", "insurer"}, "",
       [](const auto& t) {
         const auto& cols = t[0].columns;
         EXPECT_EQ(cols[0].values.back(), "insurer");
         // The list had three items for three kinds; the fourth belongs to insurer, added at the
         // end of the values. Without it, positions and kinds would no longer match.
         EXPECT_EQ(std::get<Kinds<Value>::PerKind>(cols[1].default_value->v).items.size(), 4u);
         EXPECT_EQ(std::get<Kinds<std::string>::PerKind>(cols[1].restricted->v).items.size(), 4u);
         // The new item is empty, so a new kind starts without a restriction.
         EXPECT_FALSE(std::get<Kinds<std::string>::PerKind>(cols[1].restricted->v).items[3]);
         // hidden columns too
         EXPECT_EQ(std::get<Kinds<std::string>::PerKind>(cols[4].restricted->v).items.size(), 2u);
         // Lists that hold kinds by name do not grow: the new kind is not made a carrier of the
         // column.
         EXPECT_EQ(cols[1].carriers, fixture()[0].columns[1].carriers);
       }},
      {"rename an absent value", S::RenameEnumValue{"relation", "kind", "nope", "x"}, "relation.kind has no nope"},
      {"rename to its own name", S::RenameEnumValue{"relation", "kind", "client", "client"},
       "relation.kind has client"},
      {"rename to another present value", S::RenameEnumValue{"relation", "kind", "client", "supplier"},
       "relation.kind has supplier"},
      {"rename a kind follows names", S::RenameEnumValue{"relation", "kind", "client", "customer"}, "",
       [](const auto& t) {
         // The renamed value keeps its position, 2, which is why the per-kind lists need no
         // change.
         EXPECT_EQ(t[0].columns[0].values, (std::vector<std::string>{"supplier", "employee", "customer"}));
         EXPECT_EQ(t[0].columns[1].carriers, (std::vector<std::string>{"customer"}));
         EXPECT_EQ(t[0].columns[1].required_for, (std::vector<std::string>{"customer", "supplier"}));
         // References from other tables to relation name its kinds too, so the rename reaches
         // beyond the table being changed.
         EXPECT_EQ(t[1].columns[0].kinds, (std::vector<std::string>{"customer"}));
         // the hidden table bears the name "relation" too: its reference is by that name
         EXPECT_EQ(t[2].columns[0].kinds, (std::vector<std::string>{"customer"}));
         // The default "x" sits at position 2 and stays there, now under customer.
         EXPECT_EQ(t[0].columns[1].default_value, fixture()[0].columns[1].default_value);
       }},
  });
  // On a column not named "kind" nothing else moves.
  std::vector<Table> t = fixture();
  Column status = col("status", ColumnType::Kind::Enum);
  status.values = {"open"};
  t[0].columns.push_back(status);
  // Copied after the status column is added, so that the final comparison shows only what the two
  // enum changes did.
  std::vector<Table> before = t;
  ASSERT_TRUE(apply_schema_change(t, S::AddEnumValue{"relation", "status", "closed"}));
  // The values go from {open} to {open, closed} to {client, closed}. Had the first change also
  // grown the per-kind lists, the default of name would hold four items and the comparison below
  // would fail.
  ASSERT_TRUE(apply_schema_change(t, S::RenameEnumValue{"relation", "status", "open", "client"}));
  before[0].columns.edit().back().values = {"client", "closed"};
  EXPECT_EQ(t, before);
}

}  // namespace
}  // namespace tarnivel
