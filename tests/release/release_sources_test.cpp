/*
 * Checks how release sources on disk become one release document and how a server binary carries
 * it. The first tests write a manifest and its sources into a temporary directory, call
 * assemble_release and compare the merged JSON or the exact refusal; one then feeds a document
 * with dangling names to check_release. The ReleaseCarried tests read the release out of the built
 * server and compare it with the sources in the repository and with the tables the server relies
 * on. The ReleaseTool tests run the command-line tool as a separate process, so both binaries must
 * be built before these tests run.
 */
#include "release/release_sources.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "platform/files.h"
#include "release/release_carrier.h"
#include "release/release_fixture.h"

namespace tarnivel::release_sources_test {
namespace {

using release_test::json;
using release_test::make_temp_dir;
using release_test::write_text;

class ReleaseSources : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();
  // Parent directories are created on the way, so a name such as "client/roles.json" works, and an
  // existing file is overwritten, which lets a test change a source and assemble again.
  void put(const std::string& name, std::string_view text) { write_text(dir + "/" + name, text); }
  // The argument is spliced in as raw JSON, so it must be a complete array, brackets included.
  // Version and product are fixed, and tests below expect them in the result.
  void manifest(std::string_view sources) {
    put("release.json", R"({"version":"1.0","product":"shop","sources":)" + std::string(sources) + "}");
  }
};

// The client member is spread over three sources, and schema.roles over two of them, so the merge
// has to descend several levels instead of replacing whole members.
TEST_F(ReleaseSources, MergesSourcesInManifestOrder) {
  manifest(R"(["server.json", "client/roles.json", "client/words.json", "core.json"])");
  put("server.json", R"({"server":)" + std::string(release_test::kServerSection) + "}");
  put("client/roles.json", R"({"client":{"schema":{"roles":{"staff":{}}}}})");
  put("client/words.json", R"({"client":{"words":{"nl":{"app.product":"Winkel"}},"schema":{"kinds":{"k":{"table":"t"}}}}})");
  put("core.json", R"({"tables":{"t":{"columns":{"a":{"type":"Text"}}}},"client":{"schema":{"roles":{"owner":{"includes":"staff"}}}}})");

  auto document = assemble_release(dir);
  ASSERT_TRUE(document) << document.error();
  const boost::json::value doc = json(*document);
  std::vector<std::string> keys;
  for (const auto& entry : doc.as_object()) keys.emplace_back(entry.key());
  // Members stand in the order they first appear: the manifest's own come first, without
  // "sources", then server, client and tables. client precedes tables because client/roles.json is
  // listed before core.json.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "product", "server", "client", "tables"}));
  // Boost.JSON compares objects without regard to member order, so this checks the merged content
  // only; the order of the top-level members is what the key list above pins down.
  EXPECT_EQ(doc.at("client"), json(R"({"schema":{"roles":{"staff":{},"owner":{"includes":"staff"}},
                                                   "kinds":{"k":{"table":"t"}}},
                                       "words":{"nl":{"app.product":"Winkel"}}})"));

  // The merged text must also pass as a release. The kind k lives in table t, which only a later
  // source defines, so the check for dangling names has to run on the whole and not per source.
  auto release = read_release_document(*document, "assembled");
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->product, "shop");
  EXPECT_TRUE(check_release(*release).empty());
}

// Arrays under "rows" are the exception to the rule that a value may be given once: the arrays of
// one table are joined.
TEST_F(ReleaseSources, RowsOfOneTableFromSeveralSourcesFollowEachOther) {
  manifest(R"(["server.json", "a.json", "b.json"])");
  put("server.json", R"({"server":)" + std::string(release_test::kServerSection) +
                         R"(,"tables":{"t":{"columns":{"a":{"type":"Text"}}}}})");
  put("a.json", R"({"rows":{"t":[{"$key":"a.one","a":"1"}]}})");
  put("b.json", R"({"rows":{"t":[{"$key":"b.two","a":"2"}],"u":[]}})");
  auto document = assemble_release(dir);
  ASSERT_TRUE(document) << document.error();
  // The row from a.json precedes the one from b.json because arrays, unlike objects, compare in
  // order. The empty list for u survives as a member of its own.
  EXPECT_EQ(json(*document).at("rows"), json(R"({"t":[{"$key":"a.one","a":"1"},{"$key":"b.two","a":"2"}],"u":[]})"));
  // Only rows: any other array given twice is still refused.
  put("b.json", R"({"client":{"languages":["nl"]}})");
  // Both files are overwritten while server.json and the manifest stay as they were. b.json is
  // written first here, yet the refusal names it, because the manifest's order decides which
  // source counts as the earlier one.
  put("a.json", R"({"client":{"languages":["en"]}})");
  auto twice = assemble_release(dir);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error(), dir + "/b.json: client.languages is given by an earlier source too");
}

// Each case is a small source directory and the exact refusal it gives. The messages start with
// the path of the file at fault, so the directory is put in front when comparing.
TEST_F(ReleaseSources, Refusals) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;
    std::string message;  // after the directory and "/"
  };
  // Paths are compared by the file they mean, so "./a.json" repeats "a.json", though the message
  // keeps the spelling of the manifest. Two objects merge, but staff as an object in one source
  // and an array in the next is a clash, reported with its full dotted path. The manifest's own
  // members count as given first, which is why a version in a.json is refused. The last case shows
  // that subdirectories are searched for unlisted sources.
  const Case cases[] = {
      {{{"release.json", R"({"version":"1.0"})"}}, "release.json: \"sources\" lists the source files"},
      {{{"release.json", R"({"version":"1.0","sources":[]})"}}, "release.json: \"sources\" lists the source files"},
      {{{"release.json", R"({"sources":[1]})"}}, "release.json: \"sources\" holds file names"},
      {{{"release.json", R"([])"}}, "release.json: the manifest is an object"},
      {{{"release.json", R"({"sources":["a.json","./a.json"]})"}, {"a.json", "{}"}}, "release.json: ./a.json is listed twice"},
      {{{"release.json", R"({"sources":["a.json"]})"}, {"a.json", "[]"}}, "a.json: a source is a JSON object"},
      {{{"release.json", R"({"version":"1.0","sources":["a.json"]})"}, {"a.json", R"({"version":"2.0"})"}},
       "a.json: version is given by an earlier source too"},
      {{{"release.json", R"({"sources":["a.json","b.json"]})"},
        {"a.json", R"({"client":{"schema":{"roles":{"staff":{}}}}})"},
        {"b.json", R"({"client":{"schema":{"roles":{"staff":[]}}}})"}},
       "b.json: client.schema.roles.staff is given by an earlier source too"},
      {{{"release.json", R"({"sources":["a.json"]})"}, {"a.json", "{}"}, {"sub/forgotten.json", "{}"}},
       "sub/forgotten.json: a release source that release.json does not list"},
  };
  for (const auto& c : cases) {
    // A fresh directory per case is needed because a file left over from the case before would
    // itself be refused as a source the manifest does not list.
    const std::string case_dir = make_temp_dir();
    for (const auto& [name, text] : c.files) write_text(case_dir + "/" + name, text);
    auto document = assemble_release(case_dir);
    ASSERT_FALSE(document) << c.message;
    EXPECT_EQ(document.error(), case_dir + "/" + c.message);
  }
  // When the manifest cannot be opened, the text after the path is the operating system's own
  // message.
  auto missing = assemble_release(dir + "/nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), dir + "/nowhere/release.json: No such file or directory");
  manifest(R"(["broken.json"])");
  put("broken.json", "{\"a\":");
  auto broken = assemble_release(dir);
  ASSERT_FALSE(broken);
  // Only the start is compared, since what follows the file name is the detail of the parse
  // failure.
  EXPECT_TRUE(broken.error().starts_with(dir + "/broken.json: ")) << broken.error();
}

// The document reads without error although many names in it lead nowhere: reading checks the
// form, while check_release follows the names and returns its findings as a list instead of
// stopping at the first.
TEST(ReleaseCheck, NamesWhatIsMissing) {
  const std::string doc = release_test::release_text(
      "1.0", R"("tables":{"relation":{"columns":{}}},)"
             R"("rows":{"relation":[{"$key":"a"},{"name":"b"},{"$key":""},{"$key":7}],"ledger_account":[]},)"
             R"("client":{"schema":{"actions":{"close":{"table":"period"},"send":{},"erase":{"table":"relation"}},)"
             R"("kinds":{"client":{"table":"relation"},"asset":{"table":"asset"}},)"
             R"("roles":{"owner":{"includes":["boss","staff"]},"staff":{}},)"
             R"("server":{"tables":{"account":{"columns":{"password":{"private":true}}},"ghost":{}}}}})");
  auto release = read_release_document(doc, "fixture");
  ASSERT_TRUE(release) << release.error();
  // Vector equality fixes both the findings and their order: rows, actions, kinds, roles, private
  // columns. Row numbers count from 0, so relation[0] with key "a" passes, while a row without
  // $key, one with an empty key and one with the number 7 are reported. ledger_account is reported
  // even though its row list is empty. The action send names no table and is accepted.
  EXPECT_EQ(check_release(*release), (std::vector<std::string>{
                                         "the shipped row relation[1] has no $key",
                                         "the shipped row relation[2] has no $key",
                                         "the shipped row relation[3] has no $key",
                                         "rows are shipped for the missing table ledger_account",
                                         "the action close works on the missing table period",
                                         "the kind asset lives in the missing table asset",
                                         "the role owner includes the missing role boss",
                                         "the private column account.password is missing",
                                         "the private columns name the missing server table ghost",
                                     }));
}

// The release that the build appends to the server.
class ReleaseCarried : public ::testing::Test {
 protected:
  static std::string binary() { return std::string(TARNIVEL_BINARY_DIR) + "/tarnivel-server"; }
};

// The result has two layers: the outer one fails when reading goes wrong, the inner one is empty
// when the file simply carries no release. Both are asserted before the release is used.
TEST_F(ReleaseCarried, TheServerCarriesAReleaseThatReads) {
  auto carried = read_embedded_release(binary());
  ASSERT_TRUE(carried) << carried.error();
  ASSERT_TRUE(carried->has_value()) << binary() << " carries no release";
  const Release& release = **carried;
  EXPECT_EQ(release.version, (Version{1, 0}));
  EXPECT_FALSE(release.product.empty());
  EXPECT_TRUE(check_release(release).empty());

  // It is the document the sources assemble to today.
  auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  ASSERT_TRUE(assembled) << assembled.error();
  auto document = read_carried_document(binary());
  ASSERT_TRUE(document) << document.error();
  // The texts are compared as strings, so even a changed member order counts as a difference. A
  // server binary built before the latest change to the sources fails here until it is built
  // again.
  EXPECT_EQ(*document, std::optional<std::string>(*assembled));
}

TEST_F(ReleaseCarried, WhatTheServerNeedsToRun) {
  auto carried = read_embedded_release(binary());
  ASSERT_TRUE(carried && carried->has_value());
  // A reference into carried, which therefore has to outlive the table and column pointers that
  // the lookups below hand out.
  const Release& release = **carried;
  // Gives a pointer into the vector passed in, or null when no table has that name.
  auto table = [](const std::vector<Table>& tables, std::string_view name) -> const Table* {
    for (const auto& t : tables)
      if (t.name == name) return &t;
    return nullptr;
  };
  // Accepts a null table and passes the null on, so the two lookups can be nested and a missing
  // table shows up as a missing column instead of a crash.
  auto column = [](const Table* t, std::string_view name) -> const Column* {
    if (t == nullptr) return nullptr;
    for (const auto& c : t->columns)
      if (c.name == name) return &c;
    return nullptr;
  };

  // Every column the server's own code looks up, with its type.
  struct Want {
    const char* table;
    const char* column;
    ColumnType type;
    bool required;
  };
  using K = ColumnType::Kind;
  // A column that is dropped, retyped or changes between required and optional in the release
  // sources fails here. For an Enum only the type is listed; the values of access.role and
  // pairing.state are compared further down.
  const Want server_columns[] = {
      {"account", "email", ColumnType::checked("Email"), true},
      {"account", "password", {K::Password, {}}, true},
      {"account", "language", ColumnType::checked("Language"), true},
      {"account", "administrator", {K::Boolean, {}}, true},
      {"account", "active", {K::Boolean, {}}, true},
      {"administration", "name", {K::Text, {}}, true},
      {"administration", "language", {K::Enum, {}}, true},
      {"administration", "directory", {K::Text, {}}, true},
      {"administration", "active", {K::Boolean, {}}, true},
      {"access", "account", ColumnType::reference("account"), true},
      {"access", "administration", ColumnType::reference("administration"), true},
      {"access", "role", {K::Enum, {}}, true},
      {"access", "employee", {K::Integer, {}}, false},
      {"session", "account", ColumnType::reference("account"), true},
      {"session", "device", ColumnType::reference("device"), true},
      {"session", "token", ColumnType::checked("Hash"), true},
      {"session", "created", {K::Timestamp, {}}, true},
      {"session", "seen", {K::Timestamp, {}}, true},
      {"device", "name", {K::Text, {}}, true},
      {"device", "secret", ColumnType::checked("Hash"), true},
      {"device", "account", ColumnType::reference("account"), false},
      {"device", "paired", {K::Timestamp, {}}, true},
      {"device", "seen", {K::Timestamp, {}}, true},
      {"device", "removed", {K::Timestamp, {}}, false},
      {"invitation", "email", ColumnType::checked("Email"), true},
      {"invitation", "administration", ColumnType::reference("administration"), true},
      {"invitation", "role", {K::Enum, {}}, true},
      {"invitation", "created", {K::Timestamp, {}}, true},
      {"invitation", "state", {K::Enum, {}}, true},
      {"pairing", "purpose", {K::Enum, {}}, true},
      {"pairing", "code", {K::Secret, {}}, true},
      {"pairing", "expires", {K::Timestamp, {}}, true},
      {"pairing", "attempts", {K::Integer, {}}, true},
      {"pairing", "state", {K::Enum, {}}, true},
      {"pairing", "token", ColumnType::checked("Hash"), false},
      {"pairing", "token_expires", {K::Timestamp, {}}, false},
      {"pairing", "account", ColumnType::reference("account"), false},
      {"pairing", "invitation", ColumnType::reference("invitation"), false},
      {"onboarding_answer", "administration", ColumnType::reference("administration"), true},
      {"onboarding_answer", "question", {K::Text, {}}, true},
      {"onboarding_answer", "option", {K::Text, {}}, true},
  };
  for (const auto& w : server_columns) {
    const Column* c = column(table(release.server_tables, w.table), w.column);
    // An assertion rather than an expectation, because the next lines dereference the pointer. It
    // also covers the lookups after the loop, which use columns from this list without another
    // null check.
    ASSERT_NE(c, nullptr) << w.table << "." << w.column;
    EXPECT_EQ(c->ty, w.type) << w.table << "." << w.column;
    EXPECT_EQ(c->required, w.required) << w.table << "." << w.column;
  }
  // The order of the values matters as well as the set, because an Enum value is held as its
  // position in this list.
  EXPECT_EQ(column(table(release.server_tables, "access"), "role")->values,
            (std::vector<std::string>{"owner", "accountant", "bookkeeper", "staff", "practitioner"}));
  EXPECT_EQ(column(table(release.server_tables, "pairing"), "state")->values,
            (std::vector<std::string>{"open", "paired", "spent", "void"}));
  // Position 0 in the list above, so a new pairing starts as "open".
  EXPECT_EQ(column(table(release.server_tables, "pairing"), "state")->default_value,
            Kinds<Value>::all(Value::Enum{0}));
  EXPECT_EQ(column(table(release.server_tables, "account"), "language")->default_value,
            Kinds<Value>::all(Value::Checked{"nl"}));
  // The whole list is compared, so a second private column in one of these three tables also fails
  // the test. A table without an entry makes at() throw, which fails it too.
  EXPECT_EQ(release.private_columns.at("account"), std::vector<std::string>{"password"});
  EXPECT_EQ(release.private_columns.at("session"), std::vector<std::string>{"token"});
  EXPECT_EQ(release.private_columns.at("device"), std::vector<std::string>{"secret"});

  const Table* settings = table(release.tables, "settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_TRUE(settings->single);
  EXPECT_EQ(column(settings, "time_zone")->default_value, Kinds<Value>::all(Value::TimeZone{"Europe/Amsterdam"}));
  for (const char* name : {"shipped", "hidden_domain", "attachment", "backup", "relation", "fiscal_year", "period"})
    EXPECT_NE(table(release.tables, name), nullptr) << name;

  // Every domain of the client schema can be hidden.
  const auto& domains = release.client->at("schema").at("domains").as_object();
  std::vector<std::string> domain_names;
  for (const auto& d : domains) domain_names.emplace_back(d.key());
  // Boost.JSON keeps members in the order they were written, so the values of hidden_domain.domain
  // must list the domains in the same order as the client schema, not merely the same names.
  EXPECT_EQ(column(table(release.tables, "hidden_domain"), "domain")->values, domain_names);

  EXPECT_EQ(release.client->at("schema").at("app").at("languages"), json(R"(["nl","en"])"));
  // The expansion begins with the role itself and goes on with the roles it includes. accountant
  // is a value of access.role but is not among the roles an owner gets.
  EXPECT_EQ(expand_roles(release, "owner"),
            (std::vector<std::string>{"owner", "bookkeeper", "practitioner", "staff"}));
}

}  // namespace
}  // namespace tarnivel

namespace tarnivel::release_sources_test {
namespace {

// The build's own tool: assembling fails on a release that does not read, and appending
// replaces the release a file carries already.
class ReleaseTool : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();
  static std::string tool() { return std::string(TARNIVEL_BINARY_DIR) + "/tarnivel-release"; }
  // The words go through the shell unquoted, so paths must not contain spaces. Standard error
  // lands in a file that each run overwrites. The result is the raw status of std::system, which
  // is why the tests only compare it with 0.
  int run(const std::string& words) {
    return std::system((tool() + " " + words + " 2>" + dir + "/stderr.txt").c_str());
  }
  // What the latest run wrote, or an empty text when the file cannot be read, so it can be used in
  // a failure message without a check.
  std::string stderr_text() { return read_file(dir + "/stderr.txt").value_or(""); }
};

// The sources merge without trouble, but the server section defines only account. The tool must
// read the assembled text as a release before it writes, so the refusal names a lacking table and
// no output file is left behind.
TEST_F(ReleaseTool, AssembleRefusesAReleaseThatDoesNotRead) {
  write_text(dir + "/src/release.json", R"({"version":"1.0","sources":["a.json"]})");
  write_text(dir + "/src/a.json", R"({"server":{"account":{"columns":{}}}})");
  EXPECT_NE(run("assemble " + dir + "/src " + dir + "/out.json"), 0);
  EXPECT_NE(stderr_text().find("the release's server tables lack administration"), std::string::npos) << stderr_text();
  EXPECT_FALSE(path_exists(dir + "/out.json"));
}

// Works on a plain file that is not an executable, where the document is put directly behind the
// existing bytes.
TEST_F(ReleaseTool, AppendReplacesTheCarriedRelease) {
  write_text(dir + "/server.bin", "the program's bytes");
  write_text(dir + "/first.json", release_test::release_text("1.0", R"("product":"first")"));
  write_text(dir + "/second.json", release_test::release_text("1.1", R"("product":"second")"));
  ASSERT_EQ(run("append " + dir + "/first.json " + dir + "/server.bin"), 0) << stderr_text();
  ASSERT_EQ(run("append " + dir + "/second.json " + dir + "/server.bin"), 0) << stderr_text();
  auto file = read_file(dir + "/server.bin");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->starts_with("the program's bytes{"));
  // Still the length of the original 19 bytes after two appends: the second run cut the first
  // release off before adding its own instead of stacking one on the other.
  EXPECT_EQ(program_length(*file), std::string("the program's bytes").size());
  auto carried = read_embedded_release(dir + "/server.bin");
  ASSERT_TRUE(carried && carried->has_value());
  EXPECT_EQ((*carried)->product, "second");

  write_text(dir + "/broken.json", "{\"version\":\"1.2\"}");  // no server tables
  EXPECT_NE(run("append " + dir + "/broken.json " + dir + "/server.bin"), 0);
  // A refused append must leave the file usable, so the release from the second append is read
  // back once more.
  carried = read_embedded_release(dir + "/server.bin");
  ASSERT_TRUE(carried && carried->has_value());
  EXPECT_EQ((*carried)->product, "second");
}

// An ELF executable (here a copy of the tool itself) carries the release in a section of
// its own: a second append replaces it, and both ways of stripping keep it.
TEST_F(ReleaseTool, AnElfExecutableKeepsItsReleaseThroughStrip) {
  const std::string program = dir + "/program";
  // The copy is what gets changed; the tool that runs stays untouched, so it is never asked to
  // write to its own running file.
  ASSERT_EQ(std::system(("cp " + tool() + " " + program).c_str()), 0);
  write_text(dir + "/first.json", release_test::release_text("1.0", R"("product":"first")"));
  write_text(dir + "/second.json", release_test::release_text("1.1", R"("product":"second")"));
  ASSERT_EQ(run("append " + dir + "/first.json " + program), 0) << stderr_text();
  ASSERT_EQ(run("append " + dir + "/second.json " + program), 0) << stderr_text();
  // strip writes to a file of its own for each option, so both start from the same unstripped
  // program and the second result does not depend on the first.
  for (const char* how : {"--strip-all", "--strip-unneeded"}) {
    const std::string stripped = dir + "/stripped" + how;
    ASSERT_EQ(std::system(("strip " + std::string(how) + " -o " + stripped + " " + program).c_str()), 0) << how;
    auto carried = read_embedded_release(stripped);
    ASSERT_TRUE(carried && carried->has_value()) << how;
    EXPECT_EQ((*carried)->product, "second") << how;
  }
}

}  // namespace
}  // namespace tarnivel
