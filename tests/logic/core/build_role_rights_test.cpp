/*
 * Checks how the screens of a client schema become rights per role. A small schema is read as a
 * release, build_role_rights derives tables, actions and reports for the roles, and a list of
 * cases puts questions to the lookup functions, with each role first widened by expand_roles. A
 * second test compares the role values of the access table with the roles that got rights, and
 * checks that a schema without roles grants nothing.
 */
#include "logic/core/build_role_rights.h"

#include <gtest/gtest.h>

#include "release/release_document.h"
#include "release/release_fixture.h"

namespace tarnivel::build_role_rights_test {
namespace {

// These are only members of a JSON object, which release_text completes. Some entries cannot be
// used: ghost names an undeclared kind, the screens of broken are a list, and also_broken is a
// number. Building the rights has to pass over them and still read the rest. The roles form two
// chains, owner and accountant, that meet at bookkeeper and go on to staff.
constexpr std::string_view kSchema = R"(
  "tables": {
    "settings": {"single": true, "columns": {"name": {"type": "Text"}}},
    "relation": {"columns": {"kind": {"type": "Enum", "values": ["client", "supplier"]}}},
    "product": {"columns": {"name": {"type": "Text"}}},
    "sales_document": {"columns": {"relation": {"type": "Reference", "table": "relation"}}},
    "sales_line": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true},
                               "product": {"type": "Reference", "table": "product"}}},
    "line_note": {"columns": {"line": {"type": "Reference", "table": "sales_line", "parent": true}}},
    "hidden_child": {"columns": {"document": {"type": "Reference", "table": "sales_document", "parent": true}}},
    "attachment_link": {"columns": {"target": {"type": "AnyReference"}}},
    "ledger_entry": {"columns": {"amount": {"type": "Amount"}}},
    "purchase": {"columns": {"name": {"type": "Text"}}},
    "secret_doc": {"columns": {"name": {"type": "Text"}}},
    "open_doc": {"columns": {"name": {"type": "Text"}}}
  },
  "client": {"schema": {
    "roles": {"owner": {"includes": ["bookkeeper"]}, "accountant": {"includes": ["bookkeeper"]},
              "bookkeeper": {"includes": ["staff"]}, "staff": {}},
    "kinds": {"client": {"table": "relation"}},
    "actions": {"send": {"table": "sales_document"}, "export": {}, "close": {"table": "purchase"}, "hidden": {}},
    "domains": {
      "sales": {"screens": {
        "documents": {"show": "overview", "table": "sales_document"},
        "clients": {"show": "calendar", "kind": "client"},
        "ageing": {"show": "report", "report": "ageing", "index": "ledger_entry.by_account"},
        "flat": {"show": "report", "report": "flat", "index": "nodot", "table": "product"},
        "accounts": {"show": "form", "table": "server.account"},
        "export": {"show": "action", "action": "export", "table": "product"},
        "parts": {"show": "headers"},
        "ghost": {"show": "overview", "kind": "nokind"},
        "secret": {"show": "overview", "table": "secret_doc", "role": "owner"},
        "open": {"show": "overview", "table": "open_doc", "role": ["nobody"]},
        "shown_nothing": {"table": "attachment_link"},
        "odd": {"show": "wizard", "table": "attachment_link"}
      }},
      "books": {"role": "bookkeeper", "screens": {
        "purchases": {"show": "form", "table": "purchase"},
        "hidden_action": {"show": "action", "action": "hidden", "role": "accountant"}
      }},
      "broken": {"screens": [1, 2]},
      "also_broken": 5
    }
  }}
)";

Release schema_release() {
  // ASSERT_TRUE cannot be used in a function that returns a value, so an unreadable document
  // throws, and the calling test fails with the reader's reason.
  auto release = read_release_document(release_test::release_text("1.0", kSchema), "the rights tests");
  if (!release) throw std::runtime_error(release.error());
  // Like sales_line, hidden_child has a parent reference to sales_document. Setting the flag here
  // makes it the case where a child does not inherit write access.
  for (Table& table : release->tables)
    if (table.name == "hidden_child") table.hidden = true;
  return std::move(*release);
}

TEST(BuildRoleRights, ScreensGiveTheirRolesRights) {
  const Release release = schema_release();
  const RoleRights rights = build_role_rights(release);
  // Each declared role has its entry, even staff with its empty definition. The name nobody, used
  // only in a screen's role list, gets none.
  ASSERT_EQ(rights.by_role.size(), 4u);
  // Only actions whose own definition has a table belong here. The export action stays out
  // although its screen names product.
  EXPECT_EQ(rights.action_tables, (std::map<std::string, std::string, std::less<>>{{"close", "purchase"},
                                                                                     {"send", "sales_document"}}));

  // The enum is unscoped, so the cases can use the bare names and a failure message prints the
  // lookup as a number, from 0 for Read to 3 for Report.
  enum Lookup { Read, Write, Action, Report };
  struct Case {
    const char* role;
    Lookup lookup;
    const char* name;
    bool allowed;
  };
  // Followed through the schema, the documents screen makes sales_document writable, its child
  // sales_line follows, and line_note can follow only once sales_line is writable. The product
  // reference of sales_line gives reading alone. For the ageing report, the part of
  // "ledger_entry.by_account" before the dot is the table that becomes readable.
  const Case cases[] = {
      {"staff", Write, "sales_document", true},        // overview
      {"staff", Write, "relation", true},              // calendar of a kind's table
      {"staff", Write, "sales_line", true},            // child of a writable table
      {"staff", Write, "line_note", true},             // grandchild, in a later pass
      {"staff", Write, "hidden_child", false},         // a hidden child is not
      {"staff", Read, "hidden_child", false},
      {"staff", Write, "product", false},              // referenced by a line: read only
      {"staff", Read, "product", true},
      {"staff", Read, "ledger_entry", true},           // a report screen's index
      {"staff", Write, "ledger_entry", false},
      {"staff", Read, "attachment_link", false},       // no "show", or an unknown one
      {"staff", Write, "hidden_domain", true},         // a headers screen
      {"staff", Read, "settings", true},               // single tables for everyone
      {"staff", Read, "server.account", false},        // never through these rights
      {"staff", Write, "secret_doc", false},           // the owner's screen
      {"owner", Write, "secret_doc", true},
      {"staff", Write, "open_doc", true},              // a role that is no text restricts nothing
      {"staff", Write, "purchase", false},             // the bookkeeper's domain
      {"bookkeeper", Write, "purchase", true},
      {"owner", Write, "purchase", true},              // through the roles it includes
      {"staff", Action, "export", true},
      {"staff", Action, "send", true},                 // its table is writable
      {"staff", Action, "close", false},               // its table is not
      {"bookkeeper", Action, "close", true},
      {"bookkeeper", Action, "hidden", false},         // the accountant's screen
      {"accountant", Action, "hidden", true},
      {"owner", Action, "hidden", false},              // owner does not include accountant
      {"staff", Report, "ageing", true},
      {"staff", Report, "flat", true},
      {"staff", Read, "nodot", false},                 // an index without a "."
      {"staff", Report, "vat_return", false},
  };
  for (const Case& c : cases) {
    // The lookups take the whole list of roles, so inclusion is resolved here: owner brings
    // bookkeeper and staff along, but not accountant.
    const std::vector<std::string> roles = expand_roles(release, c.role);
    bool got = false;
    switch (c.lookup) {
      case Read: got = may_read_table(rights, roles, c.name); break;
      case Write: got = may_write_table(rights, roles, c.name); break;
      // An action can be allowed by a screen that offers it, as with export, or by write access to
      // its table, as with send.
      case Action: got = rights_allow(rights, roles, c.name); break;
      case Report: got = may_run_report(rights, roles, c.name); break;
    }
    EXPECT_EQ(got, c.allowed) << c.role << " " << c.lookup << " " << c.name;
  }
  // Every writable table is readable.
  for (const auto& [role, r] : rights.by_role)
    for (const std::string& table : r.writable) EXPECT_TRUE(r.readable.contains(table)) << role << " " << table;
}

TEST(BuildRoleRights, RolesOfAccessWithoutRightsAreNamed) {
  std::string text = release_test::release_text("1.0", kSchema);
  // Swap the bare access table for one whose roles the schema partly lacks.
  const std::string bare = R"("access":{"columns":{}})";
  // The bare text must occur exactly so in the fixture's document. If it does not, find gives npos
  // and replace throws std::out_of_range, which fails the test.
  text.replace(text.find(bare), bare.size(),
               R"("access":{"columns":{"role":{"type":"Enum","values":["owner","visitor","staff","auditor"]}}})");
  auto release = read_release_document(text, "the rights tests");
  ASSERT_TRUE(release) << release.error();
  const RoleRights rights = build_role_rights(*release);
  // The names come in the order of the enum's values. The values owner and staff are left out
  // because the schema declares those roles.
  EXPECT_EQ(access_roles_without_rights(*release, rights), (std::vector<std::string>{"visitor", "auditor"}));
  EXPECT_TRUE(access_roles_without_rights(schema_release(), rights).empty());  // no role column: nothing to name
  // A schema without roles gives no rights at all: nobody may do anything.
  auto bare_release = read_release_document(release_test::release_text("1.0"), "the rights tests");
  ASSERT_TRUE(bare_release);
  const RoleRights none = build_role_rights(*bare_release);
  EXPECT_TRUE(none.by_role.empty());
  // A role without an entry must get a plain no from the lookup.
  EXPECT_FALSE(may_read_table(none, {"owner"}, "settings"));
}

}  // namespace
}  // namespace tarnivel
