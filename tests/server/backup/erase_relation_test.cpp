#include "server/backup/erase_relation.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/attachments.h"
#include "engine/log/log_verify.h"
#include "engine/tables/table_trees.h"
#include "logic/common/erase_walk.h"
#include "server/http/https_test_support.h"
#include "server/backup/retention_test_support.h"
#include "server/startup/startup_test_support.h"
#include "types/hex.h"

namespace tarnivel::erase_relation_test {
namespace {

using namespace https_test;
using retention_test::Shop;

// Every byte of the administration's log.
std::string log_bytes(Engine& engine) {
  std::string out;
  for (const std::string& name : list_directory(engine.log_dir).value_or(std::vector<std::string>{}))
    out += read_file(join_path(engine.log_dir, name)).value_or("");
  return out;
}

// A relation of 2015 with what belongs to it and what only refers to it:
//   attachment on the relation, two addresses (the first with an attachment and a note
//   that refers to it), a third address deleted again, an invoice.
struct Family {
  explicit Family(Shop& shop, bool active = false) : shop(shop) {
    relation = shop.add("relation",
                        {{"name", Value::Text{"Jansen-Erasable"}},
                         {"kind", choice("relation", "kind", "supplier")},
                         {"active", Value::Boolean{active}}},
                        "2015-04-01T12:00:00Z");
    const FoundTable relations = shop.table("relation");
    const FoundTable addresses = shop.table("address");
    on_relation = attachment("relation letter", relations.number, relation);
    first = address("Erasable street 1");
    second = address("Erasable street 2");
    on_first = attachment("address photo", addresses.number, first);
    note = shop.add("address_note", {{"address", Value::Reference{first}}, {"text", Value::Text{"bell"}}},
                    "2015-04-02T12:00:00Z");
    deleted = address("Erasable street 3");
    WriteTransaction w = begin_write(*shop.engine, TransactionContext{});
    engine_now_in_2015();
    remove_row(w, addresses.number, deleted, w.get_row(addresses.number, deleted)->tx);
    EXPECT_TRUE(commit(std::move(w)));
    shop.engine->now = system_now_micros;
    invoice = shop.add("invoice", {{"relation", Value::Reference{relation}}, {"number", Value::Text{"F1"}}},
                       "2015-05-01T12:00:00Z");
  }
  void engine_now_in_2015() {
    const std::int64_t t = retention_test::at("2015-04-03T12:00:00Z");
    shop.engine->now = [t] { return t; };
  }
  Value choice(std::string_view table, std::string_view column, std::string_view name) {
    return enum_value(shop.table(table).table, column, name);
  }
  std::uint64_t address(std::string street) {
    return shop.add("address", {{"relation", Value::Reference{relation}}, {"street", Value::Text{std::move(street)}}},
                    "2015-04-01T13:00:00Z");
  }
  std::uint64_t attachment(std::string bytes, std::uint32_t table, std::uint64_t id) {
    auto digest = write_pending_attachment(*shop.engine, bytes);
    EXPECT_TRUE(digest);
    const std::string hash = to_hex(std::span<const std::uint8_t>(*digest));
    files.push_back(join_path(shop.engine->attachments_dir, hash));
    return shop.add("attachment",
                    {{"hash", Value::Checked{hash}}, {"name", Value::Text{"erasable.txt"}},
                     {"size", Value::Integer{static_cast<std::int64_t>(bytes.size())}},
                     {"media_type", Value::Checked{"text/plain"}}, {"attached_to", Value::AnyReference{table, id}}},
                    "2015-04-01T14:00:00Z");
  }
  std::vector<TableRowId> expected_erasure() {
    const std::uint32_t a = shop.table("attachment").number, ad = shop.table("address").number,
                        r = shop.table("relation").number;
    // Child tables in catalogue order (the shipped address table comes before the
    // attachments), each row after its own dependants; deleted rows after the live ones.
    return {{a, on_first}, {ad, first}, {ad, second}, {a, on_relation}, {ad, deleted}, {r, relation}};
  }

  Shop& shop;
  std::uint64_t relation = 0, on_relation = 0, first = 0, second = 0, on_first = 0, note = 0, deleted = 0, invoice = 0;
  std::vector<std::string> files;
};

TEST(EraseWalk, DependantsFirstTheRowLastWhatOnlyRefersStays) {
  Shop shop;
  Family family(shop);
  WriteTransaction w = begin_write(*shop.engine, TransactionContext{});
  std::vector<TableRowId> erased = erase_with_dependants(w, shop.table("relation").number, family.relation);
  EXPECT_EQ(erased, family.expected_erasure());
  ASSERT_TRUE(commit(std::move(w)));

  // The invoice and the note keep their references to the remains.
  ReadTransaction reader = begin_read(*shop.engine, TransactionContext{});
  FoundTable invoices = shop.table("invoice");
  EXPECT_EQ(cell(invoices.table, *reader.read_row(invoices.number, family.invoice), "relation"),
            Value(Value::Reference{family.relation}));
  FoundTable notes = shop.table("address_note");
  EXPECT_EQ(cell(notes.table, *reader.read_row(notes.number, family.note), "text"), Value(Value::Text{"bell"}));
  EXPECT_TRUE(read_erased_mark(reader.snapshot(), shop.table("relation").number, family.relation));
  const std::string log = log_bytes(*shop.engine);
  EXPECT_EQ(log.find("Erasable"), std::string::npos);
  EXPECT_EQ(log.find("Jansen"), std::string::npos);
  EXPECT_EQ(verify_log(shop.engine->log_dir).value_or(false), true);
  for (const std::string& file : family.files) EXPECT_FALSE(path_exists(file)) << file;
}

TEST(EraseWalk, ParentReferencesInACycleEraseEachRowOnce) {
  boost::json::object document = retention_test::release_with_relation_tables();
  document["tables"].as_object()["knot"] = boost::json::parse(R"({"columns": {
      "other": {"type": "Reference", "table": "knot", "parent": true}, "text": {"type": "Text"}}})");
  administration_test::Server server(document);
  const std::uint64_t admin = server.account("admin@example.nl", true);
  auto made = create_administration(*server.state, "Knots", "nl", {admin});
  ASSERT_TRUE(made);
  Engine& engine = *made->engine;
  const std::uint64_t a = administration_test::insert_row(engine, "knot", {{"text", Value::Text{"a"}}});
  const std::uint64_t b = administration_test::insert_row(engine, "knot", {{"other", Value::Reference{a}}});
  startup_test::change_cells(engine, "knot", a, {{"other", Value::Reference{b}}});

  WriteTransaction w = begin_write(engine, TransactionContext{});
  const std::uint32_t knot = w.table_by_name("knot")->number;
  EXPECT_EQ(erase_with_dependants(w, knot, a), (std::vector<TableRowId>{{knot, b}, {knot, a}}));
  EXPECT_TRUE(commit(std::move(w)));
}

// The owner's and a bookkeeper's sessions over HTTPS.
struct Served {
  Served() : live(shop.server.state) {
    const std::uint64_t keeper = shop.server.account("keeper@example.nl", false);
    bookkeeper = shop.server.session(keeper).substr(7);
    ReadTransaction reader = begin_read(*shop.server.state->server, TransactionContext{});
    administration_test::insert_row(*shop.server.state->server, "access",
                                    {{"account", Value::Reference{keeper}},
                                     {"administration", Value::Reference{1}},
                                     {"role", enum_value(reader.table_by_name("access")->table, "role", "bookkeeper")}});
  }
  Reply erase(std::uint64_t id, std::optional<std::string> token = {}) {
    return post(live.port(), "/a/1/actions/erase", R"({"id": )" + std::to_string(id) + "}",
                token ? *token : shop.owner_token());
  }
  Shop shop;
  LiveServer live;
  std::string bookkeeper;
};

boost::json::value retention_error(std::string_view until) {
  boost::json::object error;
  error["code"] = "retention";
  error["params"] = boost::json::object{{"until", until}};
  error["column"] = nullptr;
  return error;
}

TEST(EraseAction, AfterTheRetentionTheRemainsOfTheLiveRowsAreAnswered) {
  Served s;
  Family family(s.shop);
  const std::uint64_t recent = s.shop.relation("Recent", "2026-01-05T12:00:00Z");

  EXPECT_EQ(s.erase(family.relation, s.bookkeeper).code(), "role");
  EXPECT_EQ(s.erase(9999).json(), boost::json::parse(R"({"code":"missing","params":{},"column":null})"));
  Reply kept = s.erase(recent);
  EXPECT_EQ(kept.status, 409);
  EXPECT_EQ(kept.json(), retention_error("2033-12-31"));

  Reply erased = s.erase(family.relation);
  ASSERT_EQ(erased.status, 200) << erased.body;
  const boost::json::value answer = erased.json();
  const boost::json::array& rows = answer.at("rows").as_array();
  std::vector<TableRowId> expected = family.expected_erasure();
  expected.erase(expected.begin() + 4);  // the deleted address has no remains to show
  ASSERT_EQ(rows.size(), expected.size()) << erased.body;
  ReadTransaction reader = begin_read(*s.shop.engine, TransactionContext{});
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Table& table = reader.catalogue().tables[expected[i].table];
    EXPECT_EQ(rows[i].at("table"), boost::json::value(table.name)) << i;
    EXPECT_EQ(rows[i].at("id"), expected[i].id) << i;
    for (const auto& member : rows[i].at("row").as_object()) {
      if (member.key() == "id" || member.key() == "tx") continue;
      if (member.key() == "kind") continue;
      EXPECT_TRUE(member.value().is_null()) << table.name << "." << member.key();
    }
  }
  EXPECT_EQ(rows.back().at("row").at("kind"), "supplier");
  EXPECT_EQ(log_bytes(*s.shop.engine).find("Erasable"), std::string::npos);
  for (const std::string& file : family.files) EXPECT_FALSE(path_exists(file)) << file;

  // Asked again, the remains' own transaction (the erasure) starts a new retention.
  Reply again = s.erase(family.relation);
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(again.code(), "retention");
}

TEST(EraseAction, ARetentionThatEndsTodayHoldsUntilTomorrow) {
  Served s;
  std::int32_t today = 0;
  {
    ReadTransaction reader = begin_read(*s.shop.engine, TransactionContext{});
    today = today_for_administration(reader).today;
  }
  const std::int32_t year_end = add_to_date(today, -7, TimeUnit::Year);
  if (add_to_date(year_end, 7, TimeUnit::Year) != today) GTEST_SKIP() << "29 February has no year seven back";
  const std::uint64_t year = s.shop.add("fiscal_year",
                                        {{"year", Value::Integer{1900}},
                                         {"start", Value::Date{year_end - 200}},
                                         {"end", Value::Date{year_end}}},
                                        "2000-01-01T00:00:00Z");
  const std::string noon = format_date(year_end - 100) + "T12:00:00Z";
  const std::uint64_t relation = s.shop.relation("Ends today", noon);
  EXPECT_EQ(s.erase(relation).json(), retention_error(format_date(today)));

  startup_test::change_cells(*s.shop.engine, "fiscal_year", year, {{"end", Value::Date{year_end - 1}}});
  const std::int32_t yesterday = add_to_date(year_end - 1, 7, TimeUnit::Year);
  ASSERT_LT(yesterday, today);
  Reply erased = s.erase(relation);
  EXPECT_EQ(erased.status, 200) << erased.body;
}

TEST(RetentionErasure, ThePassErasesInactiveRelationsPastTheirRetention) {
  Served s;
  Family inactive(s.shop);
  const std::uint64_t active_old = s.shop.relation("Active but old", "2015-01-10T12:00:00Z", true);
  const std::uint64_t inactive_recent = s.shop.relation("Inactive and recent", "2026-01-10T12:00:00Z");

  testing::internal::CaptureStdout();
  run_retention_erasure(*s.shop.server.state);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "administration 1: 1 relations past their retention erased\n");
  const std::uint32_t relations = s.shop.table("relation").number;
  {
    ReadTransaction reader = begin_read(*s.shop.engine, TransactionContext{});
    EXPECT_TRUE(read_erased_mark(reader.snapshot(), relations, inactive.relation));
    EXPECT_FALSE(read_erased_mark(reader.snapshot(), relations, active_old));
    EXPECT_FALSE(read_erased_mark(reader.snapshot(), relations, inactive_recent));
    const FoundTable addresses = s.shop.table("address");
    EXPECT_TRUE(cell(addresses.table, *reader.read_row(addresses.number, inactive.first), "street").is_null());
  }
  EXPECT_EQ(log_bytes(*s.shop.engine).find("Erasable"), std::string::npos);

  // An erased relation is never selected again.
  testing::internal::CaptureStdout();
  run_retention_erasure(*s.shop.server.state);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The action erases an active relation past its retention.
  EXPECT_EQ(s.erase(active_old).status, 200);
}

}  // namespace
}  // namespace tarnivel
