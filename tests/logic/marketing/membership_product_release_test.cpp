// Membership on the release the product ships: the bookkeeper of a club invoices the
// year's contributions, collects one by direct debit (file sent, batch processed, the
// invoice paid), renews a membership, and reads the member list, a member's card and the
// members in and out.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <limits>
#include <optional>
#include <string>

#include "logic/core/shipped_administration.h"
#include "types/decimal.h"

namespace tarnivel::membership_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;
using logic_test::ref;

TEST(MembershipInTheShippedRelease, ContributionsAreCollectedAndMembershipsRenewed) {
  ShippedAdministration club;
  const char* role = "bookkeeper";
  const std::uint64_t settings = club.rows("settings").front().id;
  auto creditor = club.change("owner", "settings", settings, {{"creditor_id", "NL09ZZZ123450000"}});
  ASSERT_TRUE(creditor) << answer_text(creditor);
  auto bank = club.insert(role, "bank_account",
                          {{"name", "Clubrekening"}, {"iban", "NL91ABNA0417164300"}, {"bic", "ABNANL2A"},
                           {"account", club.shipped("ledger_account", "bank")},
                           {"journal", club.shipped("journal", "BNK")}});
  ASSERT_TRUE(bank) << answer_text(bank);
  auto senior = club.insert(role, "member_type",
                            {{"name", "Senior"}, {"fee", "100.00"}, {"period", "yearly"},
                             {"revenue_account", club.shipped("ledger_account", "membership.membership_fees")},
                             {"vat_code", club.shipped("vat_code", "V21")}});
  ASSERT_TRUE(senior) << answer_text(senior);
  auto member = [&](const char* name, const char* from, boost::json::value to) {
    auto relation = club.insert(role, "relation", {{"kind", "client"}, {"name", name}, {"direct_debit", true}});
    EXPECT_TRUE(relation) << answer_text(relation);
    auto membership = club.insert(role, "membership", {{"member", id_of(relation)}, {"type", id_of(senior)},
                                                       {"valid", {{"from", from}, {"to", to}}}});
    EXPECT_TRUE(membership) << answer_text(membership);
    return std::pair{id_of(relation), id_of(membership)};
  };
  const auto [anna, annas] = member("Anna", "2026-01-01", "2026-12-31");
  const auto [bert, berts] = member("Bert", "2026-03-01", nullptr);

  auto run = club.insert(role, "contribution_run", {{"date", "2026-03-15"}});
  ASSERT_TRUE(run) << answer_text(run);
  auto invoiced = club.run(role, "invoice_contributions", id_of(run));
  ASSERT_TRUE(invoiced) << answer_text(invoiced);
  std::uint64_t annas_invoice = 0;
  for (const Row& document : club.rows("sales_document"))
    if (club.cell_of("sales_document", document.id, "client") == ref(anna)) annas_invoice = document.id;
  ASSERT_NE(annas_invoice, 0u);
  EXPECT_EQ(club.cell_of("sales_document", annas_invoice, "open"), Value(Value::Amount{12100}));

  // Anna's invoice collected on her mandate: the file is made, then the bank's answer
  // books the payment.
  auto batch = club.insert(role, "collection_batch", {{"date", "2026-04-01"}, {"bank_account", id_of(bank)}});
  ASSERT_TRUE(batch) << answer_text(batch);
  auto item = club.insert(role, "collection_item",
                          {{"batch", id_of(batch)},
                           {"invoice", annas_invoice},
                           {"mandate", {{"reference", "M-ANNA"}, {"signed", "2026-01-02"}, {"sequence", "first"}}},
                           {"iban", "NL20INGB0001234567"},
                           {"amount", "121.00"}});
  ASSERT_TRUE(item) << answer_text(item);
  auto sent = club.run(role, "send_collection", id_of(batch));
  ASSERT_TRUE(sent) << answer_text(sent);
  EXPECT_EQ(club.choice_of("collection_batch", id_of(batch), "state"), "sent");
  EXPECT_TRUE(club.cell_of("collection_batch", id_of(batch), "file").is<Value::Checked>());
  auto processed = club.run(role, "process_collection", id_of(batch));
  ASSERT_TRUE(processed) << answer_text(processed);
  EXPECT_EQ(club.choice_of("collection_batch", id_of(batch), "state"), "processed");
  EXPECT_EQ(club.choice_of("collection_item", id_of(item), "state"), "collected");
  EXPECT_EQ(club.cell_of("sales_document", annas_invoice, "open"), Value(Value::Amount{0}));

  // The bank's answer is booked once. The batch's state is the actions' alone: set back
  // to sent it would be processed again; the item leaves collected only as rejected,
  // which books the debit back, and written collected again it books nothing, so that a
  // second rejection has nothing left to book back.
  const std::size_t payments = club.rows("payment").size();
  EXPECT_EQ(answer_text(club.change(role, "collection_batch", id_of(batch), {{"state", "sent"}})),
            R"({"code":"auto","params":{},"column":"state"})");
  auto again = club.run(role, "process_collection", id_of(batch));
  EXPECT_EQ(answer_text(again), R"({"code":"state","params":{},"column":null,"state":"processed"})");
  const std::string not_by_hand =
      R"({"code":"invalid","params":{"type":"Enum","why":"a collected item can only be rejected"},"column":"state"})";
  struct ItemCase {
    const char* written;
    bool taken;
    const char* state;  // the item's state afterwards
    std::int64_t open;  // Anna's invoice's open amount afterwards, in cents
    std::size_t booked;  // the payments booked since the processing
  };
  for (const ItemCase& c : {ItemCase{"pending", false, "collected", 0, 0}, ItemCase{"rejected", true, "rejected", 12100, 1},
                            ItemCase{"collected", true, "collected", 12100, 1}, ItemCase{"rejected", true, "rejected", 12100, 1}}) {
    auto written = club.change(role, "collection_item", id_of(item), {{"state", c.written}});
    EXPECT_EQ(written ? "" : answer_text(written), c.taken ? "" : not_by_hand) << c.written;
    EXPECT_EQ(club.choice_of("collection_item", id_of(item), "state"), c.state) << c.written;
    EXPECT_EQ(club.cell_of("sales_document", annas_invoice, "open"), Value(Value::Amount{c.open})) << c.written;
    EXPECT_EQ(club.rows("payment").size(), payments + c.booked) << c.written;
  }

  // Anna's year renewed: a membership of the next year beside the old one.
  auto renewed = club.run(role, "renew", annas);
  ASSERT_TRUE(renewed) << answer_text(renewed);
  const std::vector<Row> memberships = club.rows("membership");
  ASSERT_EQ(memberships.size(), 3u);
  auto next = club.read(role, "membership", memberships.back().id);
  ASSERT_TRUE(next) << answer_text(next);
  EXPECT_EQ(next->at("member"), boost::json::value(anna));
  EXPECT_EQ(boost::json::serialize(next->at("valid")), R"({"from":"2027-01-01","to":"2027-12-31"})");

  auto list = club.report(role, "member_list", {{"date", "2026-06-01"}});
  ASSERT_TRUE(list) << answer_text(list);
  const std::string type = std::to_string(id_of(senior));
  EXPECT_EQ(boost::json::serialize(list->at("rows")),
            "[[" + std::to_string(anna) + ",null," + type + R"(,{"from":"2026-01-01","to":"2026-12-31"},"active",null],[)" +
                std::to_string(bert) + ",null," + type + R"(,{"from":"2026-03-01","to":null},"active",null]])");

  // Bert's card: his membership and his open invoice.
  auto card = club.report(role, "member_card", {{"member", bert}});
  ASSERT_TRUE(card) << answer_text(card);
  const boost::json::array& lines = card->at("rows").as_array();
  ASSERT_EQ(lines.size(), 2u) << answer_text(card);
  EXPECT_EQ(lines[0].at(1), "Senior");
  EXPECT_EQ(lines[1].at(4), "121.00");

  auto in_out = club.report(role, "members_in_out", {{"from", "2026-01-01"}, {"to", "2026-12-31"}});
  ASSERT_TRUE(in_out) << answer_text(in_out);
  EXPECT_EQ(boost::json::serialize(in_out->at("rows")), "[[" + type + ",1,2,1,2]]");
  (void)berts;
}

// Monthly memberships renewed one after another from the 31st keep to that day, clamped
// to each month's end on its own, rather than drifting to the 28th after February.
TEST(MembershipInTheShippedRelease, MonthlyRenewalsKeepTheDayOfTheMonth) {
  ShippedAdministration club;
  const char* role = "bookkeeper";
  auto monthly = club.insert(role, "member_type", {{"name", "Maand"}, {"fee", "10.00"}, {"period", "monthly"}});
  ASSERT_TRUE(monthly) << answer_text(monthly);
  auto relation = club.insert(role, "relation", {{"kind", "client"}, {"name", "Carla"}});
  ASSERT_TRUE(relation) << answer_text(relation);
  auto first = club.insert(role, "membership", {{"member", id_of(relation)}, {"type", id_of(monthly)},
                                                {"valid", {{"from", "2026-01-31"}, {"to", "2026-02-27"}}}});
  ASSERT_TRUE(first) << answer_text(first);
  std::uint64_t renewing = id_of(first);
  for (const char* valid : {R"({"from":"2026-02-28","to":"2026-03-30"})", R"({"from":"2026-03-31","to":"2026-04-29"})",
                            R"({"from":"2026-04-30","to":"2026-05-30"})", R"({"from":"2026-05-31","to":"2026-06-29"})"}) {
    auto renewed = club.run(role, "renew", renewing);
    ASSERT_TRUE(renewed) << answer_text(renewed);
    renewing = club.rows("membership").back().id;
    auto next = club.read(role, "membership", renewing);
    ASSERT_TRUE(next) << answer_text(next);
    EXPECT_EQ(boost::json::serialize(next->at("valid")), valid);
  }
}

// Collection items whose stored amounts sum beyond the range: the batch's total is
// refused at the commit, never wrapped.
TEST(MembershipInTheShippedRelease, ABatchTotalBeyondTheRangeRefusesTheCommit) {
  ShippedAdministration club;
  const char* role = "bookkeeper";
  auto batch = club.insert(role, "collection_batch", {{"date", "2026-04-01"}});
  ASSERT_TRUE(batch) << answer_text(batch);
  std::vector<std::uint64_t> items;
  for (const char* iban : {"NL20INGB0001234567", "NL91ABNA0417164300"}) {
    auto item = club.insert(role, "collection_item", {{"batch", id_of(batch)}, {"iban", iban}, {"amount", "1.00"}});
    ASSERT_TRUE(item) << answer_text(item);
    items.push_back(id_of(item));
  }
  ASSERT_EQ(club.store_cells("collection_item", items[0], {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}), "");
  EXPECT_EQ(club.store_cells("collection_item", items[1], {{"amount", Value::Amount{logic_test::kOverHalfTheRange}}}),
            "collection_batch.total too large");
}

// A club on the shipped release: a bank account to collect on, a yearly member type of
// 100.00 at 21 % VAT, and members invoiced by a contribution run.
struct Club : ShippedAdministration {
  const char* role = "bookkeeper";
  std::uint64_t bank = id_of(insert(role, "bank_account",
                                    {{"name", "Clubrekening"}, {"iban", "NL91ABNA0417164300"},
                                     {"account", shipped("ledger_account", "bank")}, {"journal", shipped("journal", "BNK")}}));
  std::uint64_t senior = id_of(insert(role, "member_type",
                                      {{"name", "Senior"}, {"fee", "100.00"}, {"period", "yearly"},
                                       {"vat_code", shipped("vat_code", "V21")}}));

  // The member's invoice of a run on 2026-03-15 (121.00 as a senior).
  std::uint64_t invoice_of(const char* name, std::optional<std::uint64_t> type = std::nullopt) {
    const std::uint64_t relation = id_of(insert(role, "relation", {{"kind", "client"}, {"name", name}, {"direct_debit", true}}));
    EXPECT_TRUE(insert(role, "membership", {{"member", relation}, {"type", type.value_or(senior)}, {"valid", {{"from", "2026-01-01"}, {"to", nullptr}}}}));
    const std::uint64_t contributions = id_of(insert(role, "contribution_run", {{"date", "2026-03-15"}}));
    auto invoiced = run(role, "invoice_contributions", contributions);
    EXPECT_TRUE(invoiced) << answer_text(invoiced);
    for (const Row& document : rows("sales_document"))
      if (cell_of("sales_document", document.id, "client") == ref(relation)) return document.id;
    return 0;
  }
  // A batch whose file went to the bank.
  std::uint64_t batch() {
    return id_of(insert(role, "collection_batch", {{"date", "2026-04-01"}, {"bank_account", bank}}));
  }
  // The batch sent and its bank's answer processed, as the actions do it (only they move
  // a batch's state): every item collected.
  bool collected(std::uint64_t batch) {
    auto creditor = change("owner", "settings", rows("settings").front().id, {{"creditor_id", "NL09ZZZ123450000"}});
    EXPECT_TRUE(creditor) << answer_text(creditor);
    auto sent = run(role, "send_collection", batch);
    EXPECT_TRUE(sent) << answer_text(sent);
    if (!creditor || !sent) return false;
    auto processed = run(role, "process_collection", batch);
    EXPECT_TRUE(processed) << answer_text(processed);
    return processed.has_value();
  }
  std::uint64_t item(std::uint64_t batch, std::uint64_t invoice, const char* amount) {
    return id_of(insert(role, "collection_item",
                        {{"batch", batch}, {"invoice", invoice},
                         {"mandate", {{"reference", "M-1"}, {"signed", "2026-01-02"}, {"sequence", "first"}}},
                         {"iban", "NL20INGB0001234567"}, {"amount", amount}}));
  }
  // The amounts of the payments of an invoice, in the order they were made.
  std::string payments_of(std::uint64_t invoice) {
    std::string out;
    for (const Row& payment : rows("payment"))
      if (cell_of("payment", payment.id, "document") ==
          Value(Value::AnyReference{table("sales_document").number, invoice}))
        out += format_decimal(cell_of("payment", payment.id, "amount").get<Value::Amount>().units, 2, 2) + " ";
    return out;
  }
};

// A rejection books back what the collection booked, once: not the item's amount as it
// was edited after processing, and nothing more when the item is set collected by hand
// and rejected again.
TEST(MembershipInTheShippedRelease, ARejectedCollectionIsBookedBackOnce) {
  Club club;
  const std::uint64_t invoice = club.invoice_of("Anna");
  const std::uint64_t batch = club.batch();
  const std::uint64_t item = club.item(batch, invoice, "121.00");
  ASSERT_TRUE(club.collected(batch));
  ASSERT_EQ(club.payments_of(invoice), "121.00 ");

  auto edited = club.change(club.role, "collection_item", item, {{"amount", "500.00"}});
  ASSERT_TRUE(edited) << answer_text(edited);
  auto rejected = club.change(club.role, "collection_item", item, {{"state", "rejected"}});
  ASSERT_TRUE(rejected) << answer_text(rejected);
  EXPECT_EQ(club.payments_of(invoice), "121.00 -121.00 ");
  EXPECT_EQ(logic_test::cell_words(club.cell_of("sales_document", invoice, "open")), "121.00");

  ASSERT_TRUE(club.change(club.role, "collection_item", item, {{"state", "collected"}}));
  ASSERT_TRUE(club.change(club.role, "collection_item", item, {{"state", "rejected"}}));
  EXPECT_EQ(club.payments_of(invoice), "121.00 -121.00 ");
  EXPECT_EQ(logic_test::cell_words(club.cell_of("sales_document", invoice, "open")), "121.00");
}

// A collected item is not set pending again: the next file would debit the member a
// second time and processing would book it twice. Rejected, it may be collected anew.
TEST(MembershipInTheShippedRelease, ACollectedItemIsOnlyRejected) {
  Club club;
  const std::uint64_t invoice = club.invoice_of("Anna");
  const std::uint64_t batch = club.batch();
  const std::uint64_t item = club.item(batch, invoice, "121.00");
  ASSERT_TRUE(club.collected(batch));

  auto pending = club.change(club.role, "collection_item", item, {{"state", "pending"}, {"batch", club.batch()}});
  EXPECT_EQ(answer_text(pending),
            R"({"code":"invalid","params":{"type":"Enum","why":"a collected item can only be rejected"},"column":"state"})");
  EXPECT_EQ(club.choice_of("collection_item", item, "state"), "collected");
  EXPECT_EQ(club.payments_of(invoice), "121.00 ");

  ASSERT_TRUE(club.change(club.role, "collection_item", item, {{"state", "rejected"}}));
  const std::uint64_t again = club.batch();
  auto moved = club.change(club.role, "collection_item", item, {{"state", "pending"}, {"batch", again}});
  ASSERT_TRUE(moved) << answer_text(moved);
  ASSERT_TRUE(club.collected(again));
  EXPECT_EQ(club.payments_of(invoice), "121.00 -121.00 121.00 ");
  EXPECT_EQ(logic_test::cell_words(club.cell_of("sales_document", invoice, "open")), "0.00");
}

// A direct-debit file debits 0.01 up to 999,999,999.99 euro an item: an item of another
// amount, a credit among them, makes no file, naming the item. The member owes the most
// a file debits, so that the invoice's open amount is no bound here.
TEST(MembershipInTheShippedRelease, AFileDebitsOnlyWhatABankTakes) {
  const struct {
    const char* amount;
    bool filed;
  } cases[] = {{"-5.00", false}, {"0.00", false}, {"0.01", true}, {"999999999.99", true}, {"1000000000.00", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    Club club;
    ASSERT_TRUE(club.change("owner", "settings", club.rows("settings").front().id, {{"creditor_id", "NL09ZZZ123450000"}}));
    const std::uint64_t patron = id_of(club.insert(club.role, "member_type",
                                                   {{"name", "Begunstiger"}, {"fee", "999999999.99"}, {"period", "yearly"},
                                                    {"vat_code", club.shipped("vat_code", "V0")}}));
    const std::uint64_t invoice = club.invoice_of("Anna", patron);
    ASSERT_EQ(logic_test::cell_words(club.cell_of("sales_document", invoice, "open")), "999999999.99");
    const std::uint64_t batch = id_of(club.insert(club.role, "collection_batch", {{"date", "2026-04-01"}, {"bank_account", club.bank}}));
    const std::uint64_t item = club.item(batch, invoice, c.amount);
    auto sent = club.run(club.role, "send_collection", batch);
    if (c.filed) {
      EXPECT_TRUE(sent) << answer_text(sent);
    } else {
      EXPECT_EQ(answer_text(sent), R"({"code":"invalid","params":{"why":"collection item )" + std::to_string(item) +
                                       " debits " + c.amount + R"(, not 0.01 to 999999999.99"},"column":"amount"})");
      EXPECT_TRUE(club.cell_of("collection_batch", batch, "file").is_null());
    }
  }
}

// An item holding the least amount a cell stores, set collected without a collection
// booked and then rejected: nothing was booked, so nothing is booked back, and no wrapped
// payment is made from its amount.
TEST(MembershipInTheShippedRelease, ARejectionBooksNothingFromTheItemsAmount) {
  ShippedAdministration club;
  const char* role = "bookkeeper";
  auto batch = club.insert(role, "collection_batch", {{"date", "2026-04-01"}});
  ASSERT_TRUE(batch) << answer_text(batch);
  auto item = club.insert(role, "collection_item",
                          {{"batch", id_of(batch)}, {"iban", "NL20INGB0001234567"}, {"amount", "1.00"}});
  ASSERT_TRUE(item) << answer_text(item);
  const Table items = club.table("collection_item").table;
  const auto state = [&](std::string_view choice) { return enum_value(items, "state", choice); };
  ASSERT_EQ(club.store_cells("collection_item", id_of(item),
                             {{"amount", Value::Amount{std::numeric_limits<i128>::min()}},
                              {"state", state("collected")}}),
            "");
  EXPECT_EQ(club.store_cells("collection_item", id_of(item), {{"state", state("rejected")}}), "");
  EXPECT_TRUE(club.rows("payment").empty());
}

}  // namespace
}  // namespace tarnivel::membership_product_release_test
