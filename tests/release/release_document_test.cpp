/*
 * Checks the ways a release is obtained: from document text, from the tail of a program file, and
 * from a JSON file with earlier releases beside it. The text reader turns one document into a
 * Release; the embedded reader first cuts the document out by a sixteen-byte trailer, and the file
 * reader gathers migrations from the directory's files, chosen and ordered by the version in their
 * names. load_release sits on top and picks between a given file and the running binary. The file
 * tests write their input into a temporary directory, and the refusal tests pin down the error
 * texts.
 */
#include "release/release_document.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/release_fixture.h"

namespace tarnivel::release_document_test {
namespace {

using release_test::json;
using release_test::make_temp_dir;
using release_test::release_text;
using release_test::write_text;

TEST(ReleaseVersion, ParsesMajorDotMinor) {
  struct Case {
    const char* text;
    std::optional<Version> want;
  };
  // Each part must fit 16 bits: 65535 is accepted and 65536 is refused instead of wrapping to 0. A
  // plus sign and leading zeros are allowed, so different texts can give the same version, but a
  // sign without digits, a space or a third part is refused.
  const Case cases[] = {
      {"1.0", Version{1, 0}},     {"0.0", Version{0, 0}},      {"65535.65535", Version{65535, 65535}},
      {"+1.+2", Version{1, 2}},   {"01.002", Version{1, 2}},   {"1", std::nullopt},
      {"1.0.1", std::nullopt},    {"1.x", std::nullopt},       {"1.65536", std::nullopt},
      {".1", std::nullopt},       {"1.", std::nullopt},        {"-1.0", std::nullopt},
      {"+.1", std::nullopt},      {"1 .0", std::nullopt},      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_release_version(c.text), c.want) << c.text;
}

// The length is given apart from the text, so a test can write a trailer that disagrees with the
// bytes before it.
std::string with_trailer(std::string_view before, std::uint64_t length) {
  return std::string(before) + release_trailer(length);
}

TEST(ReleaseTrailer, FindsTheDocumentByTheLastSixteenBytes) {
  const std::string doc = "{\"version\":\"1.0\"}";
  const std::string file = "PROGRAM" + doc + release_trailer(doc.size());
  ASSERT_EQ(file.size(), 7 + doc.size() + 16);
  EXPECT_EQ(find_embedded_document(file), std::optional<std::string_view>(doc));
  // The file has 40 bytes: 7 of program, 17 of document and 16 of trailer. Taking the last two off
  // leaves 40 - 16 - 17 = 7.
  EXPECT_EQ(program_length(file), 7u);

  // Length equal to len - 16: the document begins at the file's first byte.
  EXPECT_EQ(find_embedded_document(with_trailer("abc", 3)), std::optional<std::string_view>("abc"));
  // One more than len - 16: no release.
  EXPECT_EQ(find_embedded_document(with_trailer("abc", 4)), std::nullopt);
  // The largest 64-bit length. Adding 16 to it would wrap round to 15, which is less than the 19
  // bytes of this file, so the length has to be compared with the file size less 16.
  EXPECT_EQ(find_embedded_document(with_trailer("abc", ~std::uint64_t{0})), std::nullopt);
  // Exactly 16 bytes with a length of 0: the empty document.
  EXPECT_EQ(find_embedded_document(release_trailer(0)), std::optional<std::string_view>(""));
  // Shorter than 16 bytes, or a wrong magic.
  EXPECT_EQ(find_embedded_document(release_trailer(0).substr(1)), std::nullopt);
  std::string wrong = with_trailer("abc", 3);
  // Changes only the last byte of the magic; the length before it is still right.
  wrong.back() = 'T';
  EXPECT_EQ(find_embedded_document(wrong), std::nullopt);
  // Without a valid trailer the whole file counts as program.
  EXPECT_EQ(program_length(wrong), wrong.size());
}

// The trailer is eight bytes of length, lowest byte first, then the eight bytes of the magic. All
// length bytes differ here, so any other byte order would show.
TEST(ReleaseTrailer, LengthIsLittleEndian) {
  const std::string t = release_trailer(0x0102030405060708ull);
  EXPECT_EQ(t, std::string("\x08\x07\x06\x05\x04\x03\x02\x01TNRELEAS", 16));
}

class ReleaseEmbedded : public ::testing::Test {
 protected:
  std::string dir = make_temp_dir();
  std::string write(const std::string& name, std::string_view bytes) {
    std::string path = dir + "/" + name;
    write_text(path, bytes);
    return path;
  }
};

TEST_F(ReleaseEmbedded, ReadsTheCarriedDocument) {
  const std::string doc = release_text("2.3", R"("product":"shop","from":"2.2","migration":[{"hide_table":"x"}])");
  // The literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  const std::string path = write("server.bin", "\x7f" "ELF program bytes" + doc + release_trailer(doc.size()));
  auto release = read_embedded_release(path);
  ASSERT_TRUE(release) << release.error();
  // Two layers are opened in turn: the outer one says whether reading failed, the inner one
  // whether the file carries a release at all.
  ASSERT_TRUE(release->has_value());
  const Release& r = **release;
  EXPECT_EQ(r.version, (Version{2, 3}));
  EXPECT_EQ(r.product, "shop");
  ASSERT_EQ(r.migrations.size(), 1u);
  // The only change targets an administration table, yet the server side gets a migration too,
  // with the same version and empty lists. The two histories stay in step.
  ASSERT_EQ(r.server_migrations.size(), 1u);
  EXPECT_EQ(r.migrations[0].version, (Version{2, 3}));
  EXPECT_EQ(r.migrations[0].after_data.size(), 1u);
  EXPECT_EQ(r.server_migrations[0].version, (Version{2, 3}));
  EXPECT_TRUE(r.server_migrations[0].after_data.empty());
}

// A file without a usable trailer is a normal outcome and not an error. The third file has the
// right magic but claims 3 bytes where only 2 stand before the trailer.
TEST_F(ReleaseEmbedded, NoTrailerIsNoRelease) {
  for (const std::string& bytes : {std::string("short"), std::string(100, 'x'), with_trailer("{}", 3)}) {
    auto release = read_embedded_release(write("plain.bin", bytes));
    ASSERT_TRUE(release) << release.error();
    EXPECT_FALSE(release->has_value());
  }
}

TEST_F(ReleaseEmbedded, Refusals) {
  const std::string missing = dir + "/missing.bin";
  struct Case {
    std::string path;
    // Only the start is compared, since the JSON reader's own wording follows the path.
    std::string message_prefix;
  };
  // A trailer with length 0 does announce a document, so its empty text is refused as bad JSON,
  // unlike a file with no trailer.
  const std::string empty_doc = write("empty.bin", release_trailer(0));
  // The length 11 is exactly that of the text, so the document is cut out whole and fails because
  // the JSON stops short.
  const std::string not_json = write("notjson.bin", with_trailer("{\"version\":", 11));
  // This one is good JSON, so it gets past the parser and is refused for its content, with a
  // message that does not name the file.
  const std::string no_version = write("noversion.bin", with_trailer("{\"v\":1}", 7));
  const std::string bad_utf8 = write("badutf8.bin", with_trailer("{\"version\":\"1.0\xff\"}", 17));
  const Case cases[] = {
      {missing, missing + ": No such file or directory"},
      {empty_doc, "the release in " + empty_doc + ": "},
      {not_json, "the release in " + not_json + ": "},
      {bad_utf8, "the release in " + bad_utf8 + ": "},
      {no_version, "a release names its version"},
  };
  for (const auto& c : cases) {
    auto release = read_embedded_release(c.path);
    ASSERT_FALSE(release) << c.path;
    EXPECT_TRUE(release.error().starts_with(c.message_prefix)) << release.error();
  }
}

// The text is compared whole, which fixes the order of the members and the lack of spaces. Parts
// that a Release does not have are written as null instead of being left out.
TEST(ReleaseAnswer, ClientNullWithoutOne) {
  Release release;
  release.version = Version{2, 7};
  release.product = "p";
  EXPECT_EQ(release_answer(release), R"({"version":"2.7","product":"p","catalogue":null,"client":null})");
}

TEST(ReleaseRead, VersionAndServerTablesAreRequired) {
  struct Case {
    std::string document;
    std::string message;
  };
  const std::string lack = ", which the server keeps its own facts in";
  // The version is tested first: the first document lacks server tables as well, but only its
  // version is named. It must be a text of two parts, so the number 1.0 and the text "1" are both
  // refused. The last document has a complete server section, so that only its migration can be
  // the cause.
  const Case cases[] = {
      {R"({"server":{}})", "a release names its version"},
      {R"({"version":1.0})", "a release names its version"},
      {R"({"version":"1"})", "a release names its version"},
      {R"(["1.0"])", "a release names its version"},
      {R"({"version":"1.0"})", "the release's server tables lack account" + lack},
      {R"({"version":"1.0","server":{"administration":{"columns":{}}}})", "the release's server tables lack account" + lack},
      // Lacking both account and pairing names account, the first tested.
      {R"({"version":"1.0","server":{"administration":{"columns":{}},"access":{"columns":{}},"session":{"columns":{}},)"
       R"("device":{"columns":{}},"invitation":{"columns":{}},"onboarding_answer":{"columns":{}}}})",
       "the release's server tables lack account" + lack},
      {R"({"version":"1.0","server":{"account":{"columns":{}},"administration":{"columns":{}},"access":{"columns":{}},)"
       R"("session":{"columns":{}},"device":{"columns":{}},"invitation":{"columns":{}},"pairing":{"columns":{}}}})",
       "the release's server tables lack onboarding_answer" + lack},
      // Table definitions are read before the server tables are tested.
      {R"({"version":"1.0","tables":{"a":{}}})", "administration.a: no columns"},
      {R"({"version":"1.0","server":{"account":{"columns":{"x":{}}}}})", "server.account.x: no type"},
      {R"({"version":"1.0","from":"0.9","migration":[1],"server":)" + std::string(release_test::kServerSection) + "}",
       "a change is an object"},
  };
  for (const auto& c : cases) {
    auto release = read_release_document(c.document, "here");
    ASSERT_FALSE(release) << c.document;
    // The source name "here" appears in none of these messages; a caller that wants the file named
    // has to add it.
    EXPECT_EQ(release.error(), c.message) << c.document;
  }
}

// One document fills every section. Tables come from the top-level "tables" and "server", while
// roles, actions, kinds, reports, onboarding and private columns come from the schema inside
// "client".
TEST(ReleaseRead, KeepsSectionsAsWritten) {
  const std::string doc = release_text("1.4", R"("product":"shop","tables":{"b":{"columns":{"x":{"type":"Text"}}},)"
                                              R"("a":{"columns":{}}},"rows":[],"client":{"schema":{)"
                                              R"("roles":{"staff":{},"owner":{"includes":["staff"]}},)"
                                              R"("actions":{"send":{"table":"doc","from":"draft","to":"sent"}},)"
                                              R"("kinds":{"k2":{"table":"b"},"k1":{"table":"a"},"nokind":{}},)"
                                              R"("reports":{"zeta":{},"alpha":{}},"onboarding":{"q":{}},)"
                                              R"("server":{"tables":{"account":{"columns":{"password":{"private":true},)"
                                              R"("email":{"private":"yes"}}},"session":{}}}},"headers":{"h":{"from":"base"}},)"
                                              R"("words":{"nl":{}}})");
  auto release = read_release_document(doc, "here");
  ASSERT_TRUE(release) << release.error();
  const Release& r = *release;
  EXPECT_EQ(r.version, (Version{1, 4}));
  EXPECT_EQ(r.product, "shop");
  ASSERT_EQ(r.tables.size(), 2u);
  EXPECT_EQ(r.tables[0].name, "b");  // document order
  EXPECT_EQ(r.tables[1].name, "a");
  // These are the tables of the server section that release_text supplies. The "server" inside the
  // client's schema adds none; it only marks private columns.
  EXPECT_EQ(r.server_tables.size(), 8u);
  // The document has no "from", so it brings no migration for either engine.
  EXPECT_TRUE(r.migrations.empty());
  EXPECT_TRUE(r.server_migrations.empty());

  // Catalogue copy: "tables" then "server", as written.
  const auto& catalogue = r.client_catalogue->as_object();
  ASSERT_EQ(catalogue.size(), 2u);
  // Comparing two JSON objects ignores the order of their members, so the order is checked through
  // the iterators.
  EXPECT_EQ(catalogue.begin()->key(), "tables");
  EXPECT_EQ((catalogue.begin() + 1)->key(), "server");
  EXPECT_EQ(catalogue.at("tables").as_object().begin()->key(), "b");
  EXPECT_EQ(catalogue.at("server"), json(release_test::kServerSection));

  EXPECT_EQ(*r.rows, json("[]"));  // an empty array stays an array
  EXPECT_TRUE(r.client->as_object().contains("words"));
  // Onboarding is taken from the client's schema, but the headers on the next line stand directly
  // under "client".
  EXPECT_EQ(*r.onboarding, json(R"({"q":{}})"));
  EXPECT_EQ(*r.headers, json(R"({"h":{"from":"base"}})"));

  ASSERT_EQ(r.roles.size(), 2u);
  EXPECT_EQ(r.roles.begin()->first, "owner");  // ordered by name
  // A role holds the names it includes; "staff" has no "includes" and is kept with an empty list.
  EXPECT_EQ(r.roles.at("owner"), std::vector<std::string>{"staff"});
  EXPECT_TRUE(r.roles.at("staff").empty());
  ASSERT_EQ(r.actions.count("send"), 1u);
  EXPECT_EQ(r.actions.at("send").table, "doc");
  // A single text under "from" is read as a list of one.
  EXPECT_EQ(r.actions.at("send").from, std::vector<std::string>{"draft"});
  // "nokind" names no table and is left out without an error.
  EXPECT_EQ(r.kinds, (decltype(r.kinds){{"k1", "a"}, {"k2", "b"}}));
  // Reports keep the order of the document, unlike the roles, which are ordered by name.
  EXPECT_EQ(r.reports, (std::vector<std::string>{"zeta", "alpha"}));
  ASSERT_EQ(r.private_columns.size(), 2u);
  // Only the JSON value true makes a column private, so "email" with the text "yes" is not in the
  // list.
  EXPECT_EQ(r.private_columns.at("account"), std::vector<std::string>{"password"});
  // A table without private columns still has an entry, so finding a table here does not mean that
  // it has any.
  EXPECT_TRUE(r.private_columns.at("session").empty());
}

// What a missing section reads as differs: the client and onboarding are null, while rows and
// headers are empty objects. Code that uses them must be ready for both forms.
TEST(ReleaseRead, MissingClientAndRows) {
  auto release = read_release_document(release_text("1.0"), "here");
  ASSERT_TRUE(release) << release.error();
  const Release& r = *release;
  EXPECT_TRUE(r.roles.empty());
  EXPECT_TRUE(r.actions.empty());
  EXPECT_TRUE(r.kinds.empty());
  EXPECT_TRUE(r.reports.empty());
  EXPECT_TRUE(r.private_columns.empty());
  EXPECT_TRUE(r.onboarding->is_null());
  EXPECT_EQ(*r.headers, json("{}"));
  EXPECT_TRUE(r.client->is_null());
  EXPECT_EQ(*r.rows, json("{}"));
  EXPECT_TRUE(r.tables.empty());
  EXPECT_TRUE(r.product.empty());
  // The catalogue has its "tables" member even without tables in the document, then with the value
  // null.
  EXPECT_EQ(*r.client_catalogue, json(R"({"tables":null,"server":)" + std::string(release_test::kServerSection) + "}"));
}

// Client parts of a wrong type do not stop the release from being read, in contrast to table
// definitions and migrations, where a mistake refuses the document.
TEST(ReleaseRead, ClientPartsOfTheWrongFormReadAsEmpty) {
  auto release = read_release_document(
      release_text("1.0", R"("product":7,"client":{"schema":{"roles":[],"actions":"x","kinds":1,"reports":[],)"
                          R"("server":{"tables":[]}},"headers":[]})"),
      "here");
  ASSERT_TRUE(release) << release.error();
  EXPECT_TRUE(release->roles.empty());
  EXPECT_TRUE(release->actions.empty());
  EXPECT_TRUE(release->kinds.empty());
  EXPECT_TRUE(release->reports.empty());
  EXPECT_TRUE(release->private_columns.empty());
  EXPECT_EQ(*release->headers, json("{}"));
  EXPECT_TRUE(release->product.empty());
}

// Release files beside a given release file.
class ReleaseFiles : public ::testing::Test {
 protected:
  // The test framework builds a new fixture object for each test, so each starts with its own
  // directory. This matters because every file in it with a version as its name can join the
  // chain.
  std::string dir = make_temp_dir();
  std::string put(const std::string& name, std::string_view text) {
    std::string path = dir + "/" + name;
    write_text(path, text);
    return path;
  }
  // A release of `version` whose migration adds a table named after it.
  static std::string migrating(std::string_view version, std::string_view table) {
    // The same table is added on both engines, so the two histories can be compared with one
    // expected list. The "from" member is needed, for a release without it gives no migration.
    return release_text(version, R"("from":"earlier","migration":[{"add_table":")" + std::string(table) +
                                     R"(","columns":{}},{"add_table":"server.)" + std::string(table) +
                                     R"(","columns":{}}])");
  }
  // Writes each added table as version:table, in chain order, for example "1.1:t11". The version
  // is the one the migration carries. std::get throws if a change is not an add_table, so this
  // works only for documents made of those.
  static std::vector<std::string> added(const std::vector<ReleaseMigration>& migrations) {
    std::vector<std::string> out;
    for (const auto& m : migrations)
      for (const auto& c : m.before_data)
        out.push_back(version_text(m.version) + ":" + std::get<SchemaChange::AddTable>(c.v).table.name);
    return out;
  }
};

// The 1.0 file has a migration list but no "from", so the chain starts at 1.1. The given release
// supplies the version and its own migration comes last.
TEST_F(ReleaseFiles, ChainOfEarlierReleases) {
  put("1.0.json", release_text("1.0", R"("migration":[{"add_table":"t10","columns":{}}])"));  // no "from"
  put("1.1.json", migrating("1.1", "t11"));
  const std::string given = put("1.2.json", migrating("1.2", "t12"));
  auto release = read_release_file(given);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(release->version, (Version{1, 2}));
  EXPECT_EQ(added(release->migrations), (std::vector<std::string>{"1.1:t11", "1.2:t12"}));
  EXPECT_EQ(added(release->server_migrations), (std::vector<std::string>{"1.1:t11", "1.2:t12"}));
}

TEST_F(ReleaseFiles, TheFileNameGivesTheVersion) {
  // The document inside 1.1.json says 7.7; the name decides.
  put("1.1.json", migrating("7.7", "t11"));
  const std::string given = put("1.2.json", migrating("1.2", "t12"));
  auto release = read_release_file(given);
  ASSERT_TRUE(release) << release.error();
  // Had the 7.7 counted, the file would be later than the given 1.2 and its migration would be
  // missing here.
  EXPECT_EQ(added(release->migrations), (std::vector<std::string>{"1.1:t11", "1.2:t12"}));
}

// An earlier release that cannot be parsed is not skipped, as the chain would then lack a step.
// The message begins with the path of the broken file, not of the one that was asked for.
TEST_F(ReleaseFiles, BrokenEarlierReleaseEndsTheRead) {
  const std::string broken = put("1.0.json", "{\"version\": ");
  const std::string given = put("1.1.json", migrating("1.1", "t11"));
  auto release = read_release_file(given);
  ASSERT_FALSE(release);
  EXPECT_TRUE(release.error().starts_with(broken + ": ")) << release.error();
}

// Migrations are gathered from files named after a version, and the given file is no exception.
// "release.json" holds version 1.1 and so lets 1.0 in, but its own migration is not added.
TEST_F(ReleaseFiles, OwnMigrationOnlyWithAFileOfItsVersion) {
  put("1.0.json", migrating("1.0", "t10"));
  const std::string given = put("release.json", migrating("1.1", "t11"));
  auto release = read_release_file(given);
  ASSERT_TRUE(release) << release.error();
  EXPECT_EQ(added(release->migrations), (std::vector<std::string>{"1.0:t10"}));
}

TEST_F(ReleaseFiles, WhichEntriesCount) {
  put("+1.0.json", migrating("1.0", "plus"));
  put("1.0.JSON", migrating("1.0", "upper"));
  put("1.2.json", migrating("1.2", "later"));
  // This text cannot be parsed, so the read would fail if the file were opened. That it succeeds
  // shows that entries are dropped by name alone.
  put("notes.json", "not even json");
  put("1.json", "not even json");
  put("0.9.json.bak", "not even json");
  const std::string given = put("1.1.json", migrating("1.1", "t11"));
  auto release = read_release_file(given);
  ASSERT_TRUE(release) << release.error();
  // "+1.0" parses as version 1.0 and counts. The upper-case extension does not, nor does 1.2,
  // which is later than the given release.
  EXPECT_EQ(added(release->migrations), (std::vector<std::string>{"1.0:plus", "1.1:t11"}));

  // The limit is inclusive: asked for 1.1, the listing holds 1.1 itself.
  auto listed = list_release_files(dir, Version{1, 1});
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_TRUE(listed->unreadable.empty());
  ASSERT_EQ(listed->files.size(), 2u);
  EXPECT_EQ(listed->files[0].first, (Version{1, 0}));
  EXPECT_EQ(listed->files[0].second, dir + "/+1.0.json");
  EXPECT_EQ(listed->files[1].second, dir + "/1.1.json");
}

// An entry the listing cannot read is passed over and named; the entries after it still
// give their migrations.
TEST_F(ReleaseFiles, AnUnreadableEntryIsPassedOverAndNamed) {
  // The entries are plain values, each a file name or an error text, so the failure and its place
  // in the list are set here without a real directory.
  const std::vector<ListedEntry> entries{"1.2.json", std::unexpected(std::string("Value too large for defined data type")),
                                         "1.0.json", "1.1.json", "2.0.json"};
  // The names arrive with 1.2 first and leave in version order; 2.0 is above the limit of 1.2 and
  // is dropped. "/rel" is only put in front of the names.
  const ReleaseFileList listed = release_files_among("/rel", entries, Version{1, 2});
  EXPECT_EQ(listed.files, (std::vector<std::pair<Version, std::string>>{
                              {Version{1, 0}, "/rel/1.0.json"}, {Version{1, 1}, "/rel/1.1.json"},
                              {Version{1, 2}, "/rel/1.2.json"}}));
  EXPECT_EQ(listed.unreadable, std::vector<std::string>{"Value too large for defined data type"});
}

TEST_F(ReleaseFiles, SortedByVersionThenPath) {
  // The listing goes by names and does not read the files: "{}" names no version and would be
  // refused as a release.
  put("2.0.json", "{}");
  put("10.0.json", "{}");
  put("02.0.json", "{}");
  put("1.10.json", "{}");
  put("1.9.json", "{}");
  auto listed = list_release_files(dir, Version{10, 0});
  ASSERT_TRUE(listed) << listed.error();
  std::vector<std::string> names;
  for (const auto& [v, p] : listed->files) names.push_back(std::filesystem::path(p).filename().string());
  // Versions are compared as numbers, so 1.9 comes before 1.10 and 2.0 before 10.0, where plain
  // text order would turn both round. "02.0" and "2.0" are the same version; both are kept, and
  // the path puts the one starting with 0 first.
  EXPECT_EQ(names, (std::vector<std::string>{"1.9.json", "1.10.json", "02.0.json", "2.0.json", "10.0.json"}));
}

TEST_F(ReleaseFiles, Refusals) {
  const std::string missing = dir + "/missing.json";
  // The byte c3 opens a two-byte character, but 28 is a plain "(" and cannot be its second byte.
  const std::string not_utf8 = put("bad.json", "{\"version\":\"1.0\xc3\x28\"}");
  const std::string not_json = put("notjson.json", "{\"version\":\"1.0\",}");
  // A version that does not parse gets the same message as a missing one, and without the path.
  const std::string no_version = put("nover.json", "{\"version\":\"one\"}");
  struct Case {
    std::string path;
    std::string prefix;
  };
  const Case cases[] = {
      {missing, missing + ": No such file or directory"},
      {not_utf8, not_utf8 + ": stream did not contain valid UTF-8"},
      {not_json, not_json + ": "},
      {no_version, "a release names its version"},
  };
  for (const auto& c : cases) {
    auto release = read_release_file(c.path);
    ASSERT_FALSE(release) << c.path;
    EXPECT_TRUE(release.error().starts_with(c.prefix)) << release.error();
  }
  auto listed = list_release_files(dir + "/nowhere", Version{1, 0});
  ASSERT_FALSE(listed);
  // The listing returns the bare system message, while the file readers put the path in front of
  // it.
  EXPECT_EQ(listed.error(), "No such file or directory");
}

TEST_F(ReleaseFiles, LoadRelease) {
  const std::string given = put("1.0.json", release_text("1.0", R"("product":"from-file")"));
  const std::string plain = put("plain.bin", "no release here");
  const std::string doc = release_text("3.1", R"("product":"carried")");
  const std::string carrier = put("carrier.bin", "program" + doc + release_trailer(doc.size()));

  // With a file given, its release is used, and it does not matter that the binary carries none.
  auto from_file = load_release(given, plain);
  ASSERT_TRUE(from_file) << from_file.error();
  EXPECT_EQ(from_file->product, "from-file");

  auto carried = load_release(std::nullopt, carrier);
  ASSERT_TRUE(carried) << carried.error();
  EXPECT_EQ(carried->product, "carried");

  // A binary without a trailer is no error for the embedded reader, but here there is no other
  // source left, so it becomes one that tells the user which option to give.
  auto none = load_release(std::nullopt, plain);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "--release <file>: the release the server runs; this binary carries none");

  auto unreadable = load_release(std::nullopt, dir + "/gone.bin");
  ASSERT_FALSE(unreadable);
  // A binary that cannot be read keeps its own error, so it is not mistaken for one that carries
  // no release.
  EXPECT_EQ(unreadable.error(), dir + "/gone.bin: No such file or directory");
}

}  // namespace
}  // namespace tarnivel
