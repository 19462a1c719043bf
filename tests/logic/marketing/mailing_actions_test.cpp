/*
 * Runs the actions on mailings and subscriptions: duplicating a mailing, opting a subscriber out
 * and back in, and importing subscribers from a file. Each test works in an Office of the fixture,
 * or one per case, which starts with a single list. An action gets the id of its row and its
 * arguments as JSON text; the test then reads the stored cells back, or compares the body of the
 * refusal. The import tests upload the file first and pass its hash, and read the result through
 * imported.
 */
#include "logic/marketing/mailing_actions.h"

#include <gtest/gtest.h>

#include "logic/marketing/mailing_fixture.h"

namespace tarnivel::mailing_test::mailing_actions_test {
namespace {

// What describes the mailing goes along to the copy, such as the list, body and notes; what tells
// of its sending does not.
TEST(MailingActions, DuplicateMakesAnUnsentDraft) {
  Office office;
  office.subscription("a@example.nl");
  const std::uint64_t sent = office.mailing("Voorjaar", "sending");
  ASSERT_TRUE(office.change("mailing", sent, {{"state", office.choice("mailing", "state", "sent")},
                                              {"notes", text("eerste")}}));
  auto done = office.run("duplicate_mailing", sent);
  ASSERT_TRUE(done) << body(done.error());
  // The copy keeps the subject, so both are found by it. Taking the second as the copy relies on
  // the ids coming in the order in which the rows were made.
  const auto mailings = office.ids_where("mailing", "subject", text("Voorjaar"));
  ASSERT_EQ(mailings.size(), 2u);
  const std::uint64_t copy = mailings[1];
  EXPECT_EQ(office.choice_of("mailing", copy, "state"), "draft");
  EXPECT_EQ(office.cell_of("mailing", copy, "list"), ref(office.list));
  EXPECT_EQ(office.cell_of("mailing", copy, "body"), text("Beste lezer,"));
  EXPECT_EQ(office.cell_of("mailing", copy, "notes"), text("eerste"));
  // Empty and not zero: a draft has no results yet, which differs from a sent mailing that nobody
  // opened.
  for (const char* column : {"sent", "recipients", "delivered", "opened", "clicked", "bounced", "unsubscribed"})
    EXPECT_TRUE(office.cell_of("mailing", copy, column).is_null()) << column;
  EXPECT_TRUE(office.ids_where("mailing_trace", "mailing", ref(copy)).empty());
}

// One subscription goes through all the steps in turn, and each action needs the state the one
// before it left.
TEST(MailingActions, UnsubscribeAndResubscribe) {
  Office office;
  // The consent and its source are set to something other than what resubscribing writes, or the
  // checks after it would prove nothing.
  const std::uint64_t anna = office.subscription("anna@example.nl", {{"consent_source", text("beurs")},
                                                                     {"consent", office.choice("list_subscription", "consent", "customer")}});
  ASSERT_TRUE(office.run("unsubscribe", anna, R"({"reason": " te veel mail "})"));
  EXPECT_TRUE(office.opted_out(anna));
  // The reason is kept as it was typed, with the spaces around it.
  EXPECT_EQ(office.cell_of("list_subscription", anna, "opt_out_reason"), text(" te veel mail "));
  EXPECT_TRUE(office.cell_of("list_subscription", anna, "opted_out_on").is<Value::Timestamp>());
  // Already out: the second call is refused with the current state instead of writing a new moment
  // or reason.
  auto refused = office.run("unsubscribe", anna);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("opted_out"));

  ASSERT_TRUE(office.run("resubscribe", anna));
  EXPECT_FALSE(office.opted_out(anna));
  // Coming back is a new consent: customer becomes explicit, and with no source given the old one
  // is not carried over.
  EXPECT_EQ(office.choice_of("list_subscription", anna, "consent"), "explicit");
  EXPECT_TRUE(office.cell_of("list_subscription", anna, "consent_source").is_null()) << "an earlier source is cleared";
  EXPECT_TRUE(office.cell_of("list_subscription", anna, "opt_out_reason").is_null());
  refused = office.run("resubscribe", anna);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("subscribed"));

  // A reason that is no string is no reason.
  ASSERT_TRUE(office.run("unsubscribe", anna, R"({"reason": 12})"));
  EXPECT_TRUE(office.opted_out(anna));
  EXPECT_TRUE(office.cell_of("list_subscription", anna, "opt_out_reason").is_null());
  ASSERT_TRUE(office.run("resubscribe", anna, R"({"source": "website"})"));
  EXPECT_EQ(office.cell_of("list_subscription", anna, "consent_source"), text("website"));

  // A blacklisted address is not taken back.
  ASSERT_TRUE(office.run("unsubscribe", anna));
  // The blacklist is consulted when resubscribing, so it also holds back an address that was
  // listed after the subscription was made. The refusal leaves the row opted out.
  office.blacklisted("anna@example.nl");
  refused = office.run("resubscribe", anna);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("email", "the address is on the blacklist", "Email"));
  EXPECT_TRUE(office.opted_out(anna));
}

// The name stays a Value so that a missing name can be told from an empty text.
struct Imported {
  std::string email;
  Value name;
};

// Gives the rows in the order ids_where returns them, on which the tests lean by comparing
// position by position.
std::vector<Imported> imported(Office& office, std::uint64_t list) {
  std::vector<Imported> out;
  for (std::uint64_t id : office.ids_where("list_subscription", "list", ref(list)))
    out.push_back({std::string(cell_text(office.cell_of("list_subscription", id, "email"))),
                   office.cell_of("list_subscription", id, "name")});
  return out;
}

TEST(MailingActions, ImportReadsAddressesAndNamesWithOrWithoutHeader) {
  struct Case {
    const char* file;
    std::vector<std::pair<const char*, Value>> expected;
  } cases[] = {
      {"E-mail;Naam\nanna@example.nl;Anna\nbert@example.nl;\n",
       {{"anna@example.nl", text("Anna")}, {"bert@example.nl", Value()}}},
      {"carla@example.nl\n", {{"carla@example.nl", Value()}}},
      {"email,name\nDirk@Example.NL, Dirk\n", {{"dirk@example.nl", text("Dirk")}}},
      {"eva@example.nl,Eva\nnot an address,X\n,Leeg\neva@example.nl,Eva twee\nblack@example.nl,Zwart\n",
       {{"eva@example.nl", text("Eva")}}},
      {"naam;email\nFinn;finn@example.nl\n", {{"finn@example.nl", text("Finn")}}},
      {"email\n", {}},
      // A byte-order mark and Windows line ends; a name that is no UTF-8 is mended.
      {"\xEF\xBB\xBF" "E-mail;Naam\r\ngert@example.nl;G\xFFrt\r\n",
       {{"gert@example.nl", text("G\xEF\xBF\xBDrt")}}},
  };
  // A new office for each case, so addresses of an earlier file can't count as already subscribed.
  for (const Case& c : cases) {
    Office office;
    office.blacklisted("black@example.nl");
    const std::string hash = office.upload(c.file);
    auto done = office.run("import_subscribers", office.list, R"({"file": ")" + hash + R"(", "source": "beurs"})");
    ASSERT_TRUE(done) << c.file << body(done.error());
    const auto rows = imported(office, office.list);
    // Has to stop here on a difference, as the loop below indexes expected by the rows found.
    ASSERT_EQ(rows.size(), c.expected.size()) << c.file;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].email, c.expected[i].first) << c.file;
      EXPECT_EQ(rows[i].name, c.expected[i].second) << c.file;
    }
    for (std::uint64_t id : office.ids_where("list_subscription", "list", ref(office.list))) {
      EXPECT_EQ(office.choice_of("list_subscription", id, "consent"), "imported");
      EXPECT_EQ(office.cell_of("list_subscription", id, "consent_source"), text("beurs"));
    }
  }
}

// The file writes the address in capitals, yet it is matched with the existing subscription. An
// opt-out therefore survives an import, and the name Weg isn't replaced by Terug.
TEST(MailingActions, ImportNeverTouchesExistingSubscriptions) {
  Office office;
  const std::uint64_t out = office.subscription("out@example.nl", {{"opted_out", yes()}, {"name", text("Weg")}});
  const std::string hash = office.upload("email;naam\nOUT@example.nl;Terug\nnew@example.nl;Nieuw\n");
  ASSERT_TRUE(office.run("import_subscribers", office.list, R"({"file": ")" + hash + "\"}"));
  EXPECT_TRUE(office.opted_out(out));
  EXPECT_EQ(office.cell_of("list_subscription", out, "name"), text("Weg"));
  const auto rows = imported(office, office.list);
  // The existing row and the new one; a third would mean that the capitals passed for another
  // address.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].email, "new@example.nl");

  // A file of nothing but blanks is refused as empty, whereas a lone header, in the test above, is
  // accepted and adds no one. The 64 letters have the length of a hash but belong to no upload,
  // and leaving out the file altogether is refused as a required column.
  struct Case {
    std::string arguments;
    std::string refusal;
  } cases[] = {
      {R"({"file": ")" + office.upload(" \n \r\n") + "\"}", invalid_body("file", "an empty file")},
      {R"({"file": ")" + std::string(64, 'a') + "\"}", invalid_body("file", "no upload of this hash")},
      {"{}", body(set_error_column(make_error(400, "required"), "file"))},
  };
  for (const Case& c : cases) {
    auto refused = office.run("import_subscribers", office.list, c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal) << c.arguments;
  }
}

}  // namespace
}  // namespace tarnivel::mailing_test
