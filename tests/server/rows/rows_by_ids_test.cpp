/*
 * Checks how a query text turns into a list of row ids, and how those ids turn into a JSON reply.
 * The first test calls read_query_ids directly. The fixture's tests go through fetch, which runs
 * fetch_rows_by_ids on seeded rows and gives back either the reply or the rendered error as one
 * string. The ids and tx numbers in the expected strings follow from the order of the inserts in
 * the fixture's constructor, so an insert added or moved there changes them.
 */
#include "server/rows/rows_by_ids.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "server/rows/rows_test_support.h"

namespace tarnivel::rows_by_ids_test {
namespace {

using namespace rows_test;

TEST(RowsByIdsQueryTest, IdsOfTheQueryText) {
  struct Case {
    std::optional<std::string_view> query;
    std::vector<std::uint64_t> ids;
  };
  // Only a name of exactly `id`, in lower case and followed by `=`, gives an id; a bare `id` is
  // passed over. Order and duplicates are kept. One leading plus and leading zeros are accepted,
  // so `+7` and `007` both read as 7. The last case is 2^64 - 1, the largest id that fits.
  const Case cases[] = {
      {std::nullopt, {}},
      {"", {}},
      {"a=b&&x", {}},
      {"ids=4&ID=4&xid=4&i=4&id", {}},
      {"id=3&id=1", {3, 1}},
      {"id=5&id=5", {5, 5}},
      {"id=+7&id=007&id=0", {7, 7, 0}},
      {"id=18446744073709551615", {18446744073709551615ull}},
  };
  for (const Case& c : cases) {
    auto ids = read_query_ids(c.query);
    ASSERT_TRUE(ids) << c.query.value_or("(none)");
    EXPECT_EQ(*ids, c.ids) << c.query.value_or("(none)");
  }
  const std::string not_a_number = R"({"code":"invalid","params":{"why":"id: a number"},"column":"id"})";
  // 18446744073709551616 is 2^64, one too many, and must be refused rather than wrap to 0. Percent
  // escapes are not decoded: `%37` would be the digit 7. One bad id spoils the whole list, as in
  // `id=1&id=x`.
  for (const char* bad : {"id=-1", "id=", "id=7a", "id=%37", "id=18446744073709551616", "id=+", "id=++1",
                          "id=1&id=x", "id= 1"}) {
    auto ids = read_query_ids(bad);
    ASSERT_FALSE(ids) << bad;
    EXPECT_EQ(render_error_body(ids.error()), not_a_number) << bad;
  }
  std::string thousand;
  for (int i = 0; i < 1000; ++i) thousand += "id=" + std::to_string(i) + "&";
  EXPECT_EQ(read_query_ids(thousand)->size(), 1000u);
  // The text already ends in `&`, so this adds the 1001st id. It repeats id 1, which shows that
  // the limit counts mentions and not distinct ids.
  auto too_many = read_query_ids(thousand + "id=1");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(render_error_body(too_many.error()),
            R"({"code":"invalid","params":{"why":"at most 1000 ids"},"column":"id"})");
}

class RowsByIdsTest : public ::testing::Test {
 protected:
  // Ids count per table and tx per engine: the relations get ids 1 to 3 with tx 2 to 4, while on
  // the server the first access row is the fourth insert and so gets tx 5.
  RowsByIdsTest() {
    fx.add("relation", {{"kind", choice(0)}, {"name", text("Ann")}, {"note", text("private")}});
    fx.add("relation", {{"kind", choice(1)}, {"name", text("Bob")}});
    fx.add("relation", {{"kind", choice(1)}, {"name", text("Cor")}});
    Engine& server = *fx.server;
    RowsFixture::add(server, "account", {{"email", text("a@example.nl")}, {"password", Value(Value::Password{"$x"})}});
    RowsFixture::add(server, "administration", {{"name", text("One")}});
    RowsFixture::add(server, "administration", {{"name", text("Two")}});
    RowsFixture::add(server, "access", {{"account", ref(1)}, {"administration", ref(1)}, {"role", choice(0)}});
    RowsFixture::add(server, "access", {{"account", ref(1)}, {"administration", ref(2)}, {"role", choice(0)}});
  }

  std::string fetch(std::string_view table, std::optional<std::string_view> query,
                    std::vector<std::string> roles = {"owner"}, bool administrator = false) {
    auto reply = fetch_rows_by_ids(fx.rows(), administrator, caller_with(std::move(roles)), *fx.administration, 1,
                                   table, query);
    return reply ? *reply : render_error_body(reply.error());
  }

  RowsFixture fx;
};

TEST_F(RowsByIdsTest, RowsInRequestOrder) {
  // The reply has one entry for each id asked, in the same place: 3 comes twice, and 99 and 0,
  // which name no row, become null instead of being left out.
  EXPECT_EQ(fetch("relation", "id=3&id=1&id=99&id=0&id=3"),
            R"({"rows":[{"id":3,"tx":4,"kind":"company","name":"Cor","code":null,"note":null,"tax_id":null},)"
            R"({"id":1,"tx":2,"kind":"person","name":"Ann","code":null,"note":"private","tax_id":null},null,null,)"
            R"({"id":3,"tx":4,"kind":"company","name":"Cor","code":null,"note":null,"tax_id":null}]})");
  // A column the caller's roles may not see is null; a hidden one is absent.
  EXPECT_EQ(fetch("relation", "id=1", {"staff"}),
            R"({"rows":[{"id":1,"tx":2,"kind":"person","name":"Ann","code":null,"note":null,"tax_id":null}]})");
  // Without ids the answer is an empty list, not the whole table.
  EXPECT_EQ(fetch("relation", std::nullopt), R"({"rows":[]})");
  EXPECT_EQ(fetch("relation", "x=1"), R"({"rows":[]})");
}

TEST_F(RowsByIdsTest, Refusals) {
  const std::string missing = R"({"code":"missing","params":{},"column":null})";
  EXPECT_EQ(fetch("nowhere", std::nullopt), missing);
  // A role that may not read the table gets the same body as for a table that does not exist.
  EXPECT_EQ(fetch("relation", "id=1", {"bookkeeper"}), missing);
  EXPECT_EQ(fetch("old_table", "id=1"), missing);
  // The ids are read before the table is resolved.
  std::string many;
  for (int i = 0; i < 1001; ++i) many += "id=1&";
  EXPECT_EQ(fetch("nowhere", many), R"({"code":"invalid","params":{"why":"at most 1000 ids"},"column":"id"})");
  EXPECT_EQ(fetch("nowhere", "id=1&id=-1"), R"({"code":"invalid","params":{"why":"id: a number"},"column":"id"})");
}

TEST_F(RowsByIdsTest, ServerTables) {
  EXPECT_EQ(fetch("server.account", "id=1&id=2", {}, true),
            R"({"rows":[{"id":1,"tx":2,"email":"a@example.nl","administrator":null,"active":null},null]})");
  // The owner's access rows of this administration only.
  EXPECT_EQ(fetch("server.access", "id=1&id=2", {"owner"}),
            R"({"rows":[{"id":1,"tx":5,"account":1,"administration":1,"role":"owner","employee":null},null]})");
  EXPECT_EQ(fetch("server.account", "id=1", {"owner"}), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
