/*
 * Checks how the migration list of a release document is split into two migrations, one for the
 * administration engine and one for the server engine. Each test hands document text to
 * read_migration, then looks at the refusal message or at the three lists that came out:
 * before_data, data_steps and after_data. A target that begins with "server." goes to the server
 * side without that prefix, other targets go to the administration, and each list keeps the
 * document's order.
 */
#include "release/migrations.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/release_fixture.h"

namespace tarnivel::migrations_test {
namespace {

using release_test::json;

// Both arguments are raw JSON text. `more` holds further members without braces, such as "tables":
// {...}, and lands beside the migration list. The version is passed to read_migration as its own
// argument and must match the one written here.
std::expected<ReleaseMigrations, std::string> read(std::string_view migration, std::string_view more = "") {
  std::string doc = R"({"version":"1.1","migration":)" + std::string(migration);
  // The comma is added only with something to follow it, since a trailing comma is not JSON.
  if (!more.empty()) doc += "," + std::string(more);
  return read_migration(json(doc + "}"), Version{1, 1});
}

// One bad change refuses the whole list: in the second case the data step before the bare text is
// fine and still nothing is returned.
TEST(Migrations, Refusals) {
  struct Case {
    const char* migration;
    std::string message;
  };
  // The first member of a change decides its kind, and its target is tested before the kind is
  // looked up. So {"nonsense":5} fails on its target, while a change that starts with
  // "type":"Text" has a text there and fails as an unknown kind. The incomplete messages quote the
  // target as JSON, with a "server." prefix kept and inner quotes escaped.
  const Case cases[] = {
      {R"([1])", "a change is an object"},
      {R"([{"data":"x"},"add_table"])", "a change is an object"},
      {R"([{}])", "an empty change"},
      {R"([{"add_table":5}])", "a change names its target"},
      {R"([{"nonsense":5}])", "a change names its target"},
      {R"([{"type":"Text","add_column":"relation.x"}])", "an unknown change type"},
      {R"([{"rename_column":"relation"}])", "rename_column \"relation\": incomplete"},
      {R"([{"add_enum_value":"t.c"}])", "add_enum_value \"t.c\": incomplete"},
      {R"([{"rename_enum_value":"server.t.c"}])", "rename_enum_value \"server.t.c\": incomplete"},
      {R"([{"add_column":"t"}])", "add_column \"t\": incomplete"},
      {R"([{"set_column":"t"}])", "set_column \"t\": incomplete"},
      {R"([{"hide_column":"t"}])", "hide_column \"t\": incomplete"},
      {R"([{"add_index":"t"}])", "add_index \"t\": incomplete"},
      {R"([{"drop_index":"t"}])", "drop_index \"t\": incomplete"},
      {R"([{"add_column":"say\"hi"}])", "add_column \"say\\\"hi\": incomplete"},
      // Definitions refused by the table readers, with their context word.
      {R"([{"add_table":"t"}])", "administration.t: no columns"},
      {R"([{"add_table":"server.t","columns":{"c":{}}}])", "server.t.c: no type"},
      {R"([{"add_column":"t.c","type":"Nope"}])", "administration.t.c: unknown type Nope"},
      {R"([{"set_column":"server.account.c"}])", "server.account.c: no type"},
      {R"([{"add_index":"t.i","on":[]}])", "index i: no key"},
  };
  for (const auto& c : cases) {
    auto migrations = read(c.migration);
    // Reading error() is allowed only when there is no value, so a case that is wrongly accepted
    // must end the test here.
    ASSERT_FALSE(migrations) << c.migration;
    EXPECT_EQ(migrations.error(), c.message) << c.migration;
  }
}

// A migration member that is not a list counts as no list at all. The add_table in the second
// document has no columns and would be refused inside a list, so success shows that it is not
// read.
TEST(Migrations, NoListGivesTwoEmptyMigrations) {
  for (const char* doc : {R"({"version":"1.1"})", R"({"version":"1.1","migration":{"add_table":"t"}})"}) {
    auto migrations = read_migration(json(doc), Version{1, 1});
    ASSERT_TRUE(migrations) << doc;
    EXPECT_EQ(migrations->administration, (ReleaseMigration{Version{1, 1}, {}, {}, {}}));
    EXPECT_EQ(migrations->server, (ReleaseMigration{Version{1, 1}, {}, {}, {}}));
  }
}

// The fourteen entries give twelve schema changes and three data steps, because one "data" entry
// names two steps. The engines and groups are mixed in the list so that a change put in the wrong
// place or order shows up.
TEST(Migrations, ChangesGoToTheirEngineAndGroup) {
  auto migrations = read(R"([
    {"hide_table": "old"},
    {"add_column": "relation.vat_number", "type": "VatNumber"},
    {"hide_column": "server.account.language"},
    {"rename_table": "a", "to": "b"},
    {"data": ["fill_codes", "server.fill_accounts"]},
    {"add_index": "relation.by_name", "on": "name", "text": true},
    {"rename_column": "a.x", "to": 5},
    {"add_enum_value": "relation.kind.insurer"},
    {"rename_enum_value": "relation.kind.client.customer", "to": "buyer", "extra": 1},
    {"drop_index": "a.i.more.parts"},
    {"set_column": "relation.kind", "type": "Enum", "values": ["a"]},
    {"add_table": "server.log_line", "columns": {"at": {"type": "Timestamp"}}},
    {"data": "server."},
    {"rename_table": "server"}
  ])");
  ASSERT_TRUE(migrations) << migrations.error();
  const ReleaseMigration& adm = migrations->administration;
  const ReleaseMigration& srv = migrations->server;
  EXPECT_EQ(adm.version, (Version{1, 1}));
  EXPECT_EQ(srv.version, (Version{1, 1}));

  // Added columns and enum values and the renames belong here, in list order, with the entries for
  // the other groups left out.
  ASSERT_EQ(adm.before_data.size(), 6u);
  const auto& add = std::get<SchemaChange::AddColumn>(adm.before_data[0].v);
  EXPECT_EQ(add.table, "relation");
  EXPECT_EQ(add.column.name, "vat_number");
  EXPECT_EQ(add.column.ty, ColumnType::checked("VatNumber"));
  EXPECT_EQ(std::get<SchemaChange::RenameTable>(adm.before_data[1].v), (SchemaChange::RenameTable{"a", "b"}));
  // A "to" that is not a text renames to the empty text.
  EXPECT_EQ(std::get<SchemaChange::RenameColumn>(adm.before_data[2].v), (SchemaChange::RenameColumn{"a", "x", ""}));
  EXPECT_EQ(std::get<SchemaChange::AddEnumValue>(adm.before_data[3].v),
            (SchemaChange::AddEnumValue{"relation", "kind", "insurer"}));
  // The target has a fourth part, "customer", and the change an unknown member "extra". Both are
  // ignored: the old value is "client", the third part.
  EXPECT_EQ(std::get<SchemaChange::RenameEnumValue>(adm.before_data[4].v),
            (SchemaChange::RenameEnumValue{"relation", "kind", "client", "buyer"}));
  // A target of "server" without a dot is an administration table of that name.
  EXPECT_EQ(std::get<SchemaChange::RenameTable>(adm.before_data[5].v), (SchemaChange::RenameTable{"server", ""}));

  // Hidden tables, index changes and redefined columns come after the data steps.
  ASSERT_EQ(adm.after_data.size(), 4u);
  EXPECT_EQ(std::get<SchemaChange::HideTable>(adm.after_data[0].v), (SchemaChange::HideTable{"old"}));
  const auto& index = std::get<SchemaChange::AddIndex>(adm.after_data[1].v);
  EXPECT_EQ(index.table, "relation");
  // A single text under "on" becomes a key of one column.
  EXPECT_EQ(index.index, (Index{"by_name", {"name"}, IndexKind{IndexKind::Text{}}}));
  // An index target uses two parts, so "a.i.more.parts" is cut to a and i.
  EXPECT_EQ(std::get<SchemaChange::DropIndex>(adm.after_data[2].v), (SchemaChange::DropIndex{"a", "i"}));
  const auto& set = std::get<SchemaChange::SetColumn>(adm.after_data[3].v);
  EXPECT_EQ(set.column.values, std::vector<std::string>{"a"});

  EXPECT_EQ(adm.data_steps, std::vector<std::string>{"fill_codes"});
  // Data steps are sorted by the same prefix as targets but keep their full name, even when
  // nothing follows the dot. One "data" list can therefore feed both engines.
  EXPECT_EQ(srv.data_steps, (std::vector<std::string>{"server.fill_accounts", "server."}));

  ASSERT_EQ(srv.before_data.size(), 1u);
  const auto& table = std::get<SchemaChange::AddTable>(srv.before_data[0].v).table;
  EXPECT_EQ(table.name, "log_line");
  ASSERT_EQ(table.columns.size(), 1u);
  ASSERT_EQ(srv.after_data.size(), 1u);
  EXPECT_EQ(std::get<SchemaChange::HideColumn>(srv.after_data[0].v), (SchemaChange::HideColumn{"account", "language"}));
}

// A by_kind default is stored by position, following the values of the "kind" column that the same
// document gives the table in the same section.
TEST(Migrations, ColumnsTakeTheKindsOfTheirTableInThisDocument) {
  auto migrations = read(R"([{"add_column": "relation.code", "type": "Text",
                              "default": {"by_kind": {"insurer": "lh307"}}},
                             {"set_column": "server.relation.code", "type": "Text",
                              "default": {"by_kind": {"insurer": "x"}}},
                             {"add_column": "other.code", "type": "Text",
                              "default": {"by_kind": {"insurer": "y"}}}])",
                         R"("tables": {"relation": {"columns": {"kind": {"type": "Enum",
                              "values": ["client", "insurer"]}}}})");
  ASSERT_TRUE(migrations) << migrations.error();
  const auto& add = std::get<SchemaChange::AddColumn>(migrations->administration.before_data[0].v);
  // The values are client, insurer, so client at position 0 has no default and insurer at position
  // 1 gets "lh307".
  EXPECT_EQ(add.column.default_value, Kinds<Value>::per_kind({std::nullopt, Value{Value::Text{"lh307"}}}));
  // The server section defines no relation table: no kinds.
  const auto& set = std::get<SchemaChange::SetColumn>(migrations->server.after_data[0].v);
  EXPECT_EQ(set.column.default_value, Kinds<Value>::per_kind({}));
  const auto& other = std::get<SchemaChange::AddColumn>(migrations->administration.before_data[1].v);
  // No section defines a table "other", so its "insurer" entry is dropped without a refusal.
  EXPECT_EQ(other.column.default_value, Kinds<Value>::per_kind({}));
}

// The part number counts from 0, so part 1 of {"a"} is past the end. The last two arguments serve
// the message, which names the change and quotes the whole target.
TEST(Migrations, TargetPart) {
  EXPECT_EQ(migration_target_part({"a", "b"}, 1, "x", "a.b"), "b");
  EXPECT_EQ(migration_target_part({"a"}, 1, "drop_index", "a").error(), "drop_index \"a\": incomplete");
}

}  // namespace
}  // namespace tarnivel
