// Mailings on the release the product ships: staff imports subscribers from a file, one
// of them unsubscribes and comes back, a mailing is sent and copied, and its statistics
// count what its traces say.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "engine/db/attachments.h"
#include "logic/core/shipped_administration.h"
#include "types/hex.h"

namespace tarnivel::mailings_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

// The steps feed one another: the import provides two subscriptions, the opt-outs cut the audience
// to one, and the trace of that one supplies the counts in the report. A step moved or dropped
// changes the numbers expected further on.
TEST(MailingsInTheShippedRelease, ImportedSubscribersAreMailedAndCounted) {
  ShippedAdministration office;
  auto list = office.insert("staff", "mailing_list", {{"name", "Nieuwsbrief"}});
  ASSERT_TRUE(list) << answer_text(list);

  // The file as an upload leaves it: stored under its hash until a row names it.
  auto digest = write_pending_attachment(office.engine(), "email;naam\nanna@example.nl;Anna\nbert@example.nl;Bert\n");
  ASSERT_TRUE(digest) << digest.error();
  // The import runs on the list and names its file by the hex form of the digest, so the content
  // has to be stored before this call.
  auto imported = office.run("staff", "import_subscribers", id_of(list),
                             {{"file", to_hex(std::span<const std::uint8_t>(*digest))}, {"source", "beurs"}});
  ASSERT_TRUE(imported) << answer_text(imported);
  const FoundTable subscriptions = office.table("list_subscription");
  // Keyed by name so the test does not depend on the order in which the rows come back.
  std::map<std::string, std::uint64_t> by_name;
  for (const Row& row : office.rows("list_subscription")) {
    EXPECT_EQ(cell(subscriptions.table, row, "list"), ref(id_of(list)));
    EXPECT_EQ(office.choice_of("list_subscription", row.id, "consent"), "imported");
    by_name[std::string(cell_text(cell(subscriptions.table, row, "name")))] = row.id;
  }
  // The file has three lines and two rows result, so the header line is not taken for a
  // subscriber. The check also guards the lookups below, as operator[] would make an entry with id
  // 0 for a missing name.
  ASSERT_EQ(by_name.size(), 2u);
  const std::uint64_t anna = by_name["Anna"];
  const std::uint64_t bert = by_name["Bert"];

  auto left = office.run("staff", "unsubscribe", bert, {{"reason", "te vaak"}});
  ASSERT_TRUE(left) << answer_text(left);
  EXPECT_EQ(office.cell_of("list_subscription", bert, "opted_out"), Value(Value::Boolean{true}));
  EXPECT_TRUE(office.cell_of("list_subscription", bert, "opted_out_on").is<Value::Timestamp>());
  // Coming back records a consent of its own: it turns from imported into explicit, and the flag
  // goes off again.
  auto back = office.run("staff", "resubscribe", bert, {{"source", "telefoon"}});
  ASSERT_TRUE(back) << answer_text(back);
  EXPECT_EQ(office.cell_of("list_subscription", bert, "opted_out"), Value(Value::Boolean{false}));
  EXPECT_EQ(office.choice_of("list_subscription", bert, "consent"), "explicit");
  // Called without a reason, which the action accepts. From here on bert is the one subscriber
  // left to mail.
  auto left_again = office.run("staff", "unsubscribe", anna);
  ASSERT_TRUE(left_again) << answer_text(left_again);

  auto mailing = office.insert("staff", "mailing",
                               {{"subject", "Voorjaar"}, {"from_name", "Kwekerij"}, {"from_email", "info@example.nl"},
                                {"list", id_of(list)}, {"body", "Nieuws"}});
  ASSERT_TRUE(mailing) << answer_text(mailing);
  auto sent = office.run("staff", "send_mailing", id_of(mailing));
  ASSERT_TRUE(sent) << answer_text(sent);
  // Only Bert is still subscribed; his trace is opened.
  std::vector<std::uint64_t> traces;
  for (const Row& trace : office.rows("mailing_trace")) traces.push_back(trace.id);
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_EQ(office.cell_of("mailing_trace", traces[0], "subscription"), ref(bert));
  // Just the state is written; the counters follow from it. Opened implies delivered, so the
  // report below has 1 recipient, 1 delivered and 1 opened, and the rates are 1 / 1 = 1.00 and 0 /
  // 1 = 0.00.
  auto opened = office.change("staff", "mailing_trace", traces[0], {{"state", "opened"}});
  ASSERT_TRUE(opened) << answer_text(opened);

  auto statistics = office.report("staff", "mailing_statistics", {{"mailing", id_of(mailing)}});
  ASSERT_TRUE(statistics) << answer_text(statistics);
  const boost::json::array& rows = statistics->at("rows").as_array();
  ASSERT_EQ(rows.size(), 1u) << answer_text(statistics);
  EXPECT_EQ(rows[0].at(0), boost::json::value(id_of(mailing)));
  EXPECT_TRUE(rows[0].at(1).is_string());  // sent
  // recipients, delivered, opened, clicked, bounced, unsubscribed, open and click rate
  EXPECT_EQ(boost::json::serialize(boost::json::array(rows[0].as_array().begin() + 2, rows[0].as_array().end())),
            R"([1,1,1,0,0,0,"1.00","0.00"])");

  auto copied = office.run("staff", "duplicate_mailing", id_of(mailing));
  ASSERT_TRUE(copied) << answer_text(copied);
  const std::vector<Row> mailings = office.rows("mailing");
  ASSERT_EQ(mailings.size(), 2u);
  // Taking the last row as the copy relies on rows giving the newest mailing at the end.
  const std::uint64_t copy = mailings.back().id;
  // The subject and the list carry over, but the copy starts as a draft with no sending time,
  // although its source has been sent.
  EXPECT_EQ(office.choice_of("mailing", copy, "state"), "draft");
  EXPECT_EQ(office.cell_of("mailing", copy, "subject"), Value(Value::Text{"Voorjaar"}));
  EXPECT_EQ(office.cell_of("mailing", copy, "list"), ref(id_of(list)));
  EXPECT_TRUE(office.cell_of("mailing", copy, "sent").is_null());
}

// A new blacklist entry opts the address out on every list, however the address was
// written on each; other addresses stay subscribed.
TEST(MailingsInTheShippedRelease, ABlacklistEntryOptsTheAddressOutOnEveryList) {
  ShippedAdministration office;
  std::vector<std::uint64_t> of_dirk;
  std::uint64_t other = 0;
  for (std::string_view name : {"Nieuwsbrief", "Acties", "Leden"}) {
    auto list = office.insert("staff", "mailing_list", {{"name", std::string(name)}});
    ASSERT_TRUE(list) << answer_text(list);
    auto dirk = office.insert("staff", "list_subscription",
                              {{"list", id_of(list)}, {"email", name == "Acties" ? "Dirk@Example.NL" : "dirk@example.nl"}});
    ASSERT_TRUE(dirk) << answer_text(dirk);
    of_dirk.push_back(id_of(dirk));
    auto eva = office.insert("staff", "list_subscription", {{"list", id_of(list)}, {"email", "eva@example.nl"}});
    ASSERT_TRUE(eva) << answer_text(eva);
    // Overwritten on each pass, so the check at the end looks at eva on Leden, the last list.
    other = id_of(eva);
  }
  auto entry = office.insert("staff", "blacklist", {{"email", "DIRK@example.nl"}, {"since", "2024-03-01T09:00:00Z"}, {"reason", "klacht"}});
  ASSERT_TRUE(entry) << answer_text(entry);
  for (std::uint64_t id : of_dirk) {
    EXPECT_EQ(office.cell_of("list_subscription", id, "opted_out"), Value(Value::Boolean{true})) << id;
    EXPECT_EQ(office.cell_of("list_subscription", id, "opt_out_reason"), Value(Value::Text{"klacht"})) << id;
  }
  EXPECT_EQ(office.cell_of("list_subscription", other, "opted_out"), Value(Value::Boolean{false}));
}

}  // namespace
}  // namespace tarnivel::mailings_product_release_test
