/*
 * Checks how JSON seed text becomes either an error text or a parsed seed, and what a release
 * alone supplies when the seed leaves something out. The tests go from refused texts, through the
 * spreading of members over answers, server rows and administration rows, to the fallbacks for
 * name and language. Parsing takes just the text and a source name, so no engine is opened; the
 * last test builds a release from the shipping fixture for the two helpers that need one.
 */
#include "release/seed_file.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "release/shipping_fixture.h"

namespace tarnivel::seed_file_test {
namespace {

TEST(SeedFileReading, RefusalsBeforeAnythingIsWritten) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Errors are matched by how they begin. For the unclosed "{" that is just the source name handed
  // to the parser, so the wording after it stays free. In the cases that open with an empty
  // "relation", the well-formed member must not hide the faulty one behind it.
  const Case cases[] = {
      {"[]", "a seed is an object, table \u2192 rows"},
      {R"({"onboarding": ["x"]})", "onboarding: question \u2192 option"},
      {R"({"relation": [], "journal": {}})", "journal: a list of rows"},
      {R"({"relation": [], "onboarding": 5})", "onboarding: question \u2192 option"},
      {R"({"settings": {"name": "Bakery"}})", "settings: a list of rows"},
      {"{", "seed.json: "},
  };
  for (const Case& c : cases) {
    auto seed = parse_seed_file(c.text, "seed.json");
    ASSERT_FALSE(seed) << c.text;
    EXPECT_TRUE(seed.error().starts_with(c.error)) << seed.error();
  }
  auto missing = read_seed_file("/nonexistent/seed.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("/nonexistent/seed.json: ")) << missing.error();
}

TEST(SeedFileReading, MembersSortIntoBatches) {
  // "onboarding" becomes the answers, a "server." prefix is stripped and sends the rows to
  // server_rows, and other members go to administration_rows in the order written. The dot
  // decides: "server" without it is an administration table of that name.
  auto seed = parse_seed_file(R"({
      "server.account": [{"email": "a@example.nl"}],
      "relation": [{"name": "Client"}],
      "onboarding": {"organisation": "sole"},
      "server.": [],
      "server": [{"x": 1}],
      "settings": [{"name": "  Bakery  ", "language": "en"}, {"name": "ignored"}]
    })",
                              "seed.json");
  ASSERT_TRUE(seed) << seed.error();
  EXPECT_EQ(boost::json::serialize(seed->answers), R"({"organisation":"sole"})");
  ASSERT_EQ(seed->server_rows.size(), 2u);
  EXPECT_EQ(seed->server_rows[0].first, "account");
  EXPECT_EQ(seed->server_rows[1].first, "");  // "server." names a table without a name
  ASSERT_EQ(seed->administration_rows.size(), 3u);
  EXPECT_EQ(seed->administration_rows[0].first, "relation");
  EXPECT_EQ(seed->administration_rows[1].first, "server");
  EXPECT_EQ(seed->administration_rows[2].first, "settings");
  // Each batch holds its member's rows whole, the settings rows too.
  EXPECT_EQ(boost::json::serialize(seed->server_rows[0].second), R"([{"email":"a@example.nl"}])");
  EXPECT_TRUE(seed->server_rows[1].second.empty());
  EXPECT_EQ(boost::json::serialize(seed->administration_rows[0].second), R"([{"name":"Client"}])");
  EXPECT_EQ(boost::json::serialize(seed->administration_rows[1].second), R"([{"x":1}])");
  EXPECT_EQ(boost::json::serialize(seed->administration_rows[2].second),
            R"([{"name":"  Bakery  ","language":"en"},{"name":"ignored"}])");
  // Name and language come from the first settings row; the second row stays in the batch but does
  // not override them.
  EXPECT_EQ(seed->name, "  Bakery  ");  // as written
  EXPECT_EQ(seed->language, "en");
}

TEST(SeedFileReading, NameAndLanguageFallBack) {
  // A name of nothing but white space, the no-break space included, counts as absent, and so does
  // a language that is not text. Neither makes the parse fail.
  auto blank = parse_seed_file(R"({"settings": [{"name": " \t\u00a0", "language": 5}]})", "seed.json");
  ASSERT_TRUE(blank) << blank.error();
  EXPECT_FALSE(blank->name);
  EXPECT_FALSE(blank->language);
  auto empty = parse_seed_file("{}", "seed.json");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->name);
  EXPECT_TRUE(empty->answers.empty());

  Release release = shipping_test::make_release();
  // The fixture has words for "nl" and "en" only, which is why "de" ends at the product.
  EXPECT_EQ(seed_fallback_name(release, "en"), "Booklet");
  EXPECT_EQ(seed_fallback_name(release, "nl"), "Boekje");
  EXPECT_EQ(seed_fallback_name(release, "de"), "booklet");  // the release's product

  TransactionContext context = seed_caller_context(release);
  EXPECT_EQ(context.roles, (std::vector<std::string>{"owner", "staff"}));
  EXPECT_EQ(context.reason, "seed");
  EXPECT_EQ(context.origin, Origin::Import);
  EXPECT_EQ(context.account, 0u);
}

}  // namespace
}  // namespace tarnivel
