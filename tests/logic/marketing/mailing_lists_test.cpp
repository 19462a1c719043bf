/*
 * Checks what a commit adds by itself when subscriptions, blacklist entries, mailings and traces
 * are written. Effects run along a chain: a new blacklist entry opts subscriptions out, a mailing
 * in sending gets traces for its list, and a trace's state moves the mailing's counters and can
 * opt its subscription out. Several cases hang on the order of writes, since an entry added
 * before, after or together with a subscription gives a different outcome.
 */
#include "logic/marketing/mailing_lists.h"

#include <gtest/gtest.h>

#include "logic/marketing/mailing_fixture.h"

namespace tarnivel::mailing_test::mailing_lists_test {
namespace {

// A fixed moment supplied by the caller, so that a kept value can be told from one stamped during
// the commit.
const Value kEarlier = Value::Timestamp{1'700'000'000'000'000};

TEST(MailingsHook, ConsentAndOptOutTimesFollowTheFlag) {
  Office office;
  const std::uint64_t fresh = office.subscription("anna@example.nl");
  EXPECT_TRUE(office.cell_of("list_subscription", fresh, "consent_on").is<Value::Timestamp>());
  EXPECT_TRUE(office.cell_of("list_subscription", fresh, "opted_out_on").is_null());
  const std::uint64_t dated = office.subscription("bert@example.nl", {{"consent_on", kEarlier}});
  EXPECT_EQ(office.cell_of("list_subscription", dated, "consent_on"), kEarlier);

  const std::uint64_t out = office.subscription("carla@example.nl", {{"opted_out", yes()}});
  const Value stamped = office.cell_of("list_subscription", out, "opted_out_on");
  // Without this check two nulls would compare equal below, and the test would pass with no stamp
  // at all.
  ASSERT_TRUE(stamped.is<Value::Timestamp>());
  // Still opted out: the stamp stays, also when a client writes another one.
  ASSERT_TRUE(office.change("list_subscription", out, {{"name", text("Carla")}}));
  EXPECT_EQ(office.cell_of("list_subscription", out, "opted_out_on"), stamped);
  // Back in: the opt-out fields are cleared.
  ASSERT_TRUE(office.change("list_subscription", out, {{"opt_out_reason", text("te veel")}}));
  // The reason was stored in a commit of its own first; otherwise the null check on it below would
  // prove nothing.
  ASSERT_TRUE(office.change("list_subscription", out, {{"opted_out", Value::Boolean{false}}}));
  EXPECT_TRUE(office.cell_of("list_subscription", out, "opted_out_on").is_null());
  EXPECT_TRUE(office.cell_of("list_subscription", out, "opt_out_reason").is_null());
}

TEST(MailingsHook, TheBlacklistRefusesAndOptsOut) {
  Office office;
  const std::uint64_t second = office.insert("mailing_list", {{"name", text("Acties")}});
  const std::uint64_t a = office.subscription("dirk@example.nl");
  const std::uint64_t b = office.subscription("dirk@example.nl", {}, second);
  // This one left earlier with its own reason, to show that a later blacklist entry does not
  // overwrite an opt-out that already stands.
  const std::uint64_t already = office.subscription("dirk@example.nl",
                                                    {{"opted_out", yes()}, {"opt_out_reason", text("eerder")}},
                                                    office.insert("mailing_list", {{"name", text("Oud")}}));
  const Value already_on = office.cell_of("list_subscription", already, "opted_out_on");
  office.blacklisted("dirk@example.nl", text("klacht"));
  for (std::uint64_t id : {a, b}) {
    EXPECT_TRUE(office.opted_out(id));
    EXPECT_EQ(office.cell_of("list_subscription", id, "opt_out_reason"), text("klacht"));
    EXPECT_TRUE(office.cell_of("list_subscription", id, "opted_out_on").is<Value::Timestamp>());
  }
  EXPECT_EQ(office.cell_of("list_subscription", already, "opt_out_reason"), text("eerder"));
  EXPECT_EQ(office.cell_of("list_subscription", already, "opted_out_on"), already_on);

  // A blacklisted address cannot be subscribed, nor edited or put back while subscribed.
  auto [refused, id] = office.add_subscription("dirk@example.nl", {}, office.insert("mailing_list", {{"name", text("Nieuw")}}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("email", "the address is on the blacklist", "Email"));
  // The refusal leaves no row behind under the id that came back with it.
  EXPECT_FALSE(office.row("list_subscription", id));
  auto back = office.change("list_subscription", a, {{"opted_out", Value::Boolean{false}}});
  ASSERT_FALSE(back);
  EXPECT_TRUE(office.opted_out(a));
  // Opted out from the start it is accepted.
  EXPECT_TRUE(office.add_subscription("dirk@example.nl", {{"opted_out", yes()}},
                                      office.insert("mailing_list", {{"name", text("Later")}})).first);

  // Both in one transaction: the blacklist goes first.
  const FoundTable blacklist = office.table("blacklist");
  const FoundTable subscriptions = office.table("list_subscription");
  // One write holds both rows until the commit. The subscription is accepted and ends opted out,
  // whereas the same insert after a committed entry is refused, as with dirk above.
  auto w = office.write();
  add_row(w, blacklist.number, make_row(blacklist.table, {{"email", email("eva@example.nl")}, {"since", kEarlier}}));
  const std::uint64_t eva = add_row(w, subscriptions.number, make_row(subscriptions.table, {{"list", ref(office.list)},
                                                                                          {"email", email("eva@example.nl")}}));
  ASSERT_TRUE(office.commit_answer(std::move(w)));
  EXPECT_TRUE(office.opted_out(eva));

  // Editing a blacklist row's address opts nobody out.
  const std::uint64_t finn = office.subscription("finn@example.nl");
  const std::uint64_t entry = office.blacklisted("gert@example.nl");
  // Opting out happens when an entry is created, so moving this one from gert to finn leaves finn
  // subscribed. The refusal of edits looks at the address the entry holds now, which is why finn's
  // name can no longer be changed.
  ASSERT_TRUE(office.change("blacklist", entry, {{"email", email("finn@example.nl")}}));
  EXPECT_FALSE(office.opted_out(finn));
  EXPECT_FALSE(office.change("list_subscription", finn, {{"name", text("Finn")}})) << "but its edits are refused";
}

TEST(MailingsHook, SendingQueuesOneTracePerAddressOnce) {
  Office office;
  const std::uint64_t out = office.subscription("out@example.nl", {{"opted_out", yes()}});
  const std::uint64_t first = office.subscription("first@example.nl");
  const std::uint64_t blocked = office.subscription("blocked@example.nl");
  const std::uint64_t last = office.subscription("last@example.nl");
  const std::uint64_t entry = office.blacklisted("someone@example.nl");
  // blocked has to be blacklisted yet still subscribed. A direct entry would opt it out, so an
  // entry for another address is edited instead.
  ASSERT_TRUE(office.change("blacklist", entry, {{"email", email("blocked@example.nl")}}));
  (void)out;

  const std::uint64_t mailing = office.mailing("Voorjaar");
  ASSERT_TRUE(office.run("send_mailing", mailing));
  const auto traces = office.ids_where("mailing_trace", "mailing", ref(mailing));
  // Of the four subscriptions, out is skipped as opted out and blocked as blacklisted, which
  // leaves first and last. The recipients count below takes in blocked as well and so comes to 3.
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(office.cell_of("mailing_trace", traces[0], "subscription"), ref(first));
  EXPECT_EQ(office.cell_of("mailing_trace", traces[1], "subscription"), ref(last));
  EXPECT_EQ(office.cell_of("mailing_trace", traces[1], "email"), email("last@example.nl"));
  EXPECT_EQ(office.choice_of("mailing_trace", traces[0], "state"), "queued");
  EXPECT_EQ(office.cell_of("mailing", mailing, "recipients"), Value(Value::Integer{3})) << "the blacklisted one counts";
  const Value sent = office.cell_of("mailing", mailing, "sent");
  ASSERT_TRUE(sent.is<Value::Timestamp>());
  (void)blocked;

  // Back to draft so that the action can run a second time. That run adds no traces and keeps the
  // first sending time.
  ASSERT_TRUE(office.change("mailing", mailing, {{"state", office.choice("mailing", "state", "draft")}}));
  ASSERT_TRUE(office.run("send_mailing", mailing));
  EXPECT_EQ(office.ids_where("mailing_trace", "mailing", ref(mailing)).size(), 2u);
  EXPECT_EQ(office.cell_of("mailing", mailing, "sent"), sent);

  // Created in sending, it is queued in the same commit.
  const std::uint64_t direct = office.mailing("Zomer", "sending");
  EXPECT_EQ(office.ids_where("mailing_trace", "mailing", ref(direct)).size(), 2u);
}

TEST(MailingsHook, TracesKeepTheCountersAndAnUnsubscribedTraceOptsOut) {
  Office office;
  const std::uint64_t subscriptions[] = {office.subscription("a@example.nl"), office.subscription("b@example.nl"),
                                         office.subscription("c@example.nl")};
  const std::uint64_t mailing = office.mailing("Herfst", "sending");
  const auto traces = office.ids_where("mailing_trace", "mailing", ref(mailing));
  ASSERT_EQ(traces.size(), 3u);
  const auto set_state = [&](std::uint64_t trace, const char* state) {
    return office.change("mailing_trace", trace, {{"state", office.choice("mailing_trace", "state", state)}});
  };
  ASSERT_TRUE(set_state(traces[0], "clicked"));
  ASSERT_TRUE(set_state(traces[1], "unsubscribed"));
  ASSERT_TRUE(set_state(traces[2], "bounced"));
  // The column order has to match the numbers given to integers below, as the two vectors are
  // compared position by position.
  const auto counters = [&] {
    std::vector<Value> out;
    for (const char* column : {"delivered", "opened", "clicked", "bounced", "unsubscribed"})
      out.push_back(office.cell_of("mailing", mailing, column));
    return out;
  };
  const auto integers = [](std::initializer_list<std::int64_t> values) {
    std::vector<Value> out;
    for (std::int64_t v : values) out.push_back(Value::Integer{v});
    return out;
  };
  // The clicked trace counts as delivered, opened and clicked; the unsubscribed one as delivered
  // and unsubscribed, but not opened; the bounced one just as bounced. Delivered is therefore 1 +
  // 1 = 2.
  EXPECT_EQ(counters(), integers({2, 1, 1, 1, 1}));
  EXPECT_TRUE(office.opted_out(subscriptions[1]));
  EXPECT_TRUE(office.cell_of("list_subscription", subscriptions[1], "opt_out_reason").is_null());
  EXPECT_FALSE(office.opted_out(subscriptions[0]));

  ASSERT_TRUE(office.remove("mailing_trace", traces[0]));
  // Removing the clicked trace takes back its three counts: delivered goes from 2 to 1, opened and
  // clicked from 1 to 0.
  EXPECT_EQ(counters(), integers({1, 0, 0, 1, 1}));
}

TEST(MailingsHook, AddressesCompareInLowerCase) {
  EXPECT_EQ(lower_text("ÉMILE@Example.NL"), "émile@example.nl");
  EXPECT_EQ(lower_text(""), "");
  EXPECT_EQ(address_of(text("Anna@X.nl")), "anna@x.nl");
  // A value that is not text gives an empty address instead of an error.
  EXPECT_EQ(address_of(Value::Integer{3}), "");
}

}  // namespace
}  // namespace tarnivel::mailing_test
