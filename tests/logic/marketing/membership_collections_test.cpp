/*
 * Takes a contribution run through its direct debit: "collect" gathers open invoices in a draft
 * batch with pending items, "send_collection" stores the payment file and marks the batch sent,
 * and "process_collection" turns pending items into collected ones with payments. The tests call
 * these actions by name on the books of a club, then read the rows back. Those that need earlier
 * mandates start from Collected, the others from a bare Association. Each test builds a club of
 * its own, so no state passes between them, but within a test the steps build on one another.
 */
#include "logic/marketing/membership_collections.h"

#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"
#include "logic/common/pdf_checks.h"

namespace tarnivel::membership_test::membership_collections_test {
namespace {

// Anna's two accounts have to differ, since the IBAN on a new item shows which of her earlier
// items it was taken from.
const Value kIbanAnnaOld = Value::Checked{"NL02ABNA0123456789"};
const Value kIbanAnna = Value::Checked{"NL20INGB0001234567"};
const Value kIbanEva = Value::Checked{"DE89370400440532013000"};

// A club whose yearly runs of 2025-01-15 and 2026-01-15 invoiced Anna, Bert, Carla, Dirk
// and Eva 100.00 each. Anna and Eva were collected before, on invoices of the earlier
// run (Anna twice, with a newer mandate the second time); Bert never was; Carla does not
// pay by direct debit; Dirk has paid his invoice of 2026, Eva 40.00 of hers.
struct Collected : Association {
  // The order matters: members and memberships must exist before the runs invoice them, and the
  // invoices must exist before items and payments can refer to them.
  Collected() {
    anna = member("Anna", {{"direct_debit", yes()}});
    bert = member("Bert", {{"direct_debit", yes()}});
    // Carla gets no direct_debit but does get a mandate below, so only the missing flag can keep
    // her out of a batch.
    carla = member("Carla");
    dirk = member("Dirk", {{"direct_debit", yes()}});
    eva = member("Eva", {{"direct_debit", yes()}});
    for (std::uint64_t who : {anna, bert, carla, dirk, eva}) membership(who, senior, validity("2025-01-01"));

    // Each pass overwrites contribution_run, so it ends up as the run of 2026, the one the tests
    // collect. The failure is only recorded, as a constructor cannot use the fatal assertions.
    for (const char* date : {"2025-01-15", "2026-01-15"}) {
      contribution_run = run_of(date);
      auto done = run("invoice_contributions", contribution_run);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    // Ids ascend with creation, so at(0) is a member's invoice of 2025 and at(1) the one of 2026.
    // If a run had skipped a member, at() would throw instead of yielding a wrong invoice.
    std::map<std::uint64_t, std::uint64_t> earlier_invoice_of;
    for (std::uint64_t who : {anna, bert, carla, dirk, eva}) {
      earlier_invoice_of[who] = ids_where("sales_document", "client", ref(who)).at(0);
      invoice_of[who] = ids_where("sales_document", "client", ref(who)).at(1);
    }

    // This is the oldest batch in the books, which new_batches relies on to leave it out.
    const std::uint64_t earlier = insert("collection_batch", {{"date", day("2025-01-20")}});
    // Anna's M2 comes after M1 and was also signed later, so it is the latest by either measure.
    // Dirk has a mandate as well, which leaves his paid invoice as the only reason to pass him
    // over.
    for (auto [who, mandate_cell, iban] :
         {std::tuple{anna, mandate("M1", "2020-01-01", MandateSequence::Recurring), kIbanAnnaOld},
          std::tuple{carla, mandate("C1", "2020-01-01", MandateSequence::Recurring), kIbanAnnaOld},
          std::tuple{dirk, mandate("D1", "2020-01-01", MandateSequence::Recurring), kIbanAnnaOld},
          std::tuple{anna, mandate("M2", "2024-05-01", MandateSequence::First), kIbanAnna},
          std::tuple{eva, mandate("E1", "2023-02-03", MandateSequence::Recurring), kIbanEva}})
      insert("collection_item", {{"batch", ref(earlier)},
                                 {"invoice", ref(earlier_invoice_of[who])},
                                 {"mandate", mandate_cell},
                                 {"iban", iban},
                                 {"amount", amount("1.00")},
                                 {"state", choice("collection_item", "state", "collected")}});
    // This leaves 0.00 open for Dirk, so nothing to debit, and 100.00 - 40.00 = 60.00 for Eva.
    pay(SALES_FAMILY, invoice_of[dirk], "100.00");
    pay(SALES_FAMILY, invoice_of[eva], "40.00");
  }

  // The batches other than those the fixture made, ascending.
  std::vector<std::uint64_t> new_batches() {
    std::vector<std::uint64_t> found = ids_of("collection_batch");
    // Drops the batch of the constructor, which has the lowest id. The constructor inserts it in
    // every case, so the list is not empty here.
    found.erase(found.begin());
    return found;
  }

  std::uint64_t anna = 0, bert = 0, carla = 0, dirk = 0, eva = 0, contribution_run = 0;
  // Goes from a member's id to the invoice of 2026. The tests read it with operator[], which would
  // quietly give 0 for an id that is not in it.
  std::map<std::uint64_t, std::uint64_t> invoice_of;
};

TEST(Collect, TakesTheOpenInvoicesOfDirectDebitMembersWithTheirLatestMandate) {
  Collected club;
  // The date given here goes before the run's own date of 2026-01-15, which is used when none is
  // given.
  auto done = club.run("collect", club.contribution_run, R"({"date": "2026-02-01"})");
  ASSERT_TRUE(done) << body(done.error());
  const auto batches = club.new_batches();
  ASSERT_EQ(batches.size(), 1u);
  const std::uint64_t batch = batches[0];
  EXPECT_EQ(club.cell_of("collection_batch", batch, "date"), day("2026-02-01"));
  // No bank account was asked for, so the club's own active one is filled in.
  EXPECT_EQ(club.cell_of("collection_batch", batch, "bank_account"), ref(club.bank));
  EXPECT_EQ(club.choice_of("collection_batch", batch, "state"), "draft");
  // The sum of what is still open, 100.00 for Anna and 60.00 for Eva, and not of the invoiced
  // 200.00.
  EXPECT_EQ(money(club.cell_of("collection_batch", batch, "total")), "160.00");

  const auto items = club.ids_where("collection_item", "batch", ref(batch));
  // Five invoices give two items: Carla does not pay by direct debit, Dirk has nothing open and
  // Bert has no mandate.
  ASSERT_EQ(items.size(), 2u);
  // Listed in the order in which the items were made, Anna before Eva, because the loop compares
  // by index. The earlier items were of 1.00, so an amount copied from them along with the mandate
  // would show.
  struct Expected {
    std::uint64_t invoice;
    Value mandate;
    Value iban;
    const char* amount;
  } expected[] = {
      {club.invoice_of[club.anna], mandate("M2", "2024-05-01", MandateSequence::First), kIbanAnna, "100.00"},
      {club.invoice_of[club.eva], mandate("E1", "2023-02-03", MandateSequence::Recurring), kIbanEva, "60.00"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(club.cell_of("collection_item", items[i], "invoice"), ref(expected[i].invoice)) << i;
    EXPECT_EQ(club.cell_of("collection_item", items[i], "mandate"), expected[i].mandate) << i;
    EXPECT_EQ(club.cell_of("collection_item", items[i], "iban"), expected[i].iban) << i;
    EXPECT_EQ(money(club.cell_of("collection_item", items[i], "amount")), expected[i].amount) << i;
    EXPECT_EQ(club.choice_of("collection_item", items[i], "state"), "pending") << i;
  }

  // Bert pays by direct debit but has no mandate yet: the answer names him.
  EXPECT_EQ(boost::json::serialize(done->at("without_mandate")),
            R"([{"relation":)" + std::to_string(club.bert) + R"(,"invoice":)" +
                std::to_string(club.invoice_of[club.bert]) + "}]");

  // Run again with nothing changed, the pending items keep their invoices: an empty
  // batch, where a second debit of Anna and Eva would have been. A rejected item frees
  // its invoice for the next run.
  struct Again {
    const char* name;
    const char* rejected;  // the item of the first batch rejected before the run, or ""
    // The invoices expected in the batch that this run makes, not in all batches together.
    std::vector<std::uint64_t> invoices;
  } runs[] = {
      {"nothing changed", "", {}},
      {"Eva's item rejected", "Eva", {club.invoice_of[club.eva]}},
      {"again", "", {}},
  };
  // The cases share one club and must stay in this order. The third expects nothing because the
  // second has given Eva a new pending item, which holds her invoice again although her first item
  // stays rejected.
  for (const Again& again : runs) {
    if (*again.rejected) {
      // items[1] is Eva's item in the first batch, as checked above, so the change frees her
      // invoice and leaves Anna's held.
      ASSERT_TRUE(club.change("collection_item", items[1], {{"state", club.choice("collection_item", "state", "rejected")}}));
    }
    auto answer = club.run("collect", club.contribution_run);
    ASSERT_TRUE(answer) << again.name;
    const std::uint64_t newest = club.new_batches().back();
    // Without a date among the arguments the batch takes the date of the run.
    EXPECT_EQ(club.cell_of("collection_batch", newest, "date"), day("2026-01-15")) << again.name;
    std::vector<std::uint64_t> invoices;
    for (std::uint64_t item : club.ids_where("collection_item", "batch", ref(newest)))
      invoices.push_back(club.cell_of("collection_item", item, "invoice").get<Value::Reference>().id);
    EXPECT_EQ(invoices, again.invoices) << again.name;
  }
  // The batch of the first collection and one for each of the three cases, the empty ones
  // included.
  EXPECT_EQ(club.new_batches().size(), 4u);
}

TEST(Collect, TheBankAccountIsTheGivenOneOrTheFirstActive) {
  Collected club;
  // Given the same ledger account and journal as the first one, so the two bank accounts differ in
  // id and IBAN.
  const std::uint64_t second = club.insert("bank_account", {{"account", ref(club.bank_account_ledger)},
                                                            {"journal", ref(club.bank_journal)},
                                                            {"iban", kIbanAnna},
                                                            {"active", yes()}});
  // The first account is still active here, so getting the second shows that the argument decides.
  ASSERT_TRUE(club.run("collect", club.contribution_run, R"({"bank_account": )" + std::to_string(second) + "}"));
  EXPECT_EQ(club.cell_of("collection_batch", club.new_batches().back(), "bank_account"), ref(second));

  // With the first account inactive, the default moves on to the second without being told.
  ASSERT_TRUE(club.change("bank_account", club.bank, {{"active", Value::Boolean{false}}}));
  ASSERT_TRUE(club.run("collect", club.contribution_run));
  EXPECT_EQ(club.cell_of("collection_batch", club.new_batches().back(), "bank_account"), ref(second));

  // Now no active account is left, which the first refusal below needs.
  ASSERT_TRUE(club.change("bank_account", second, {{"active", Value::Boolean{false}}}));
  // Counted after the two collections that succeeded, so the comparison at the end covers all
  // three refusals.
  const std::size_t before = club.rows("collection_batch").size();
  struct Case {
    const char* arguments;
    std::string refusal;
  } cases[] = {
      {"{}", invalid_body("bank_account", "no bank account to collect on")},
      {R"({"bank_account": "first"})", invalid_body("bank_account", "an id")},
  };
  for (const Case& c : cases) {
    auto refused = club.run("collect", club.contribution_run, c.arguments);
    ASSERT_FALSE(refused) << c.arguments;
    EXPECT_EQ(body(refused.error()), c.refusal);
  }
  // The bank account is a number this time but the date cannot be read. Just the status is
  // compared, not the text of the refusal.
  auto refused = club.run("collect", club.contribution_run, R"({"bank_account": 1, "date": "first of May"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 400);
  EXPECT_EQ(club.rows("collection_batch").size(), before) << "a refusal writes no batch";
}

// Starts from Association because Collected already has batches and invoices. This run was never
// invoiced, so there is nothing to gather, and the action still succeeds and leaves a draft.
TEST(Collect, ARunWithoutQualifyingInvoicesStillGivesAnEmptyBatch) {
  Association club;
  const std::uint64_t run = club.run_of("2026-01-15");
  ASSERT_TRUE(club.run("collect", run));
  ASSERT_EQ(club.rows("collection_batch").size(), 1u);
  EXPECT_TRUE(club.rows("collection_item").empty());
  EXPECT_EQ(club.choice_of("collection_batch", club.rows("collection_batch")[0].id, "state"), "draft");
}

TEST(SendCollection, StoresAFileThatTheSchemaAccepts) {
  Collected club;
  // The date comes back twice below: in the name of the attachment and as the collection date in
  // the file.
  ASSERT_TRUE(club.run("collect", club.contribution_run, R"({"date": "2026-03-01"})"));
  const std::uint64_t batch = club.new_batches().at(0);
  auto sent = club.run("send_collection", batch);
  ASSERT_TRUE(sent) << body(sent.error());
  EXPECT_EQ(club.choice_of("collection_batch", batch, "state"), "sent");
  const Value file = club.cell_of("collection_batch", batch, "file");
  ASSERT_TRUE(file.is<Value::Checked>());
  // An attachment can belong to a row of any table, so the reference is made of the table's number
  // and the row's id.
  const auto attachments =
      club.ids_where("attachment", "attached_to", any(club.table("collection_batch").number, batch));
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(club.cell_of("attachment", attachments[0], "name"), text("incasso-2026-03-01.xml"));
  // The batch and the attachment hold the same hash, and by that hash the stored bytes are fetched
  // next.
  EXPECT_EQ(club.cell_of("attachment", attachments[0], "hash"), file);

  const std::string xml = club.attachment_bytes(file.get<Value::Checked>().text);
  ASSERT_FALSE(xml.empty());
  // Puts the XML in a file on disk, since xmllint wants a path. The object has to live until the
  // command has run.
  logic_test::PdfFile stored(xml);
  // xmllint ends with status 0 only when the file is well formed and fits the schema, so the test
  // needs that program on the machine.
  const auto checked = logic_test::run_command("xmllint --noout --schema " + std::string(TARNIVEL_SOURCE_DIR) +
                                               "/tests/logic/data/pain.008.001.02.xsd '" + stored.path + "'");
  EXPECT_EQ(checked.status, 0) << checked.output << xml;
  // Anna's first mandate and Eva's recurring one: FRST before RCUR.
  EXPECT_NE(xml.find("<NbOfTxs>2</NbOfTxs><CtrlSum>160.00</CtrlSum>"), std::string::npos) << xml;
  const std::size_t first = xml.find("<SeqTp>FRST</SeqTp>");
  const std::size_t recurring = xml.find("<SeqTp>RCUR</SeqTp>");
  // Both positions must be found before they are compared. npos is the largest value of its type,
  // so a missing RCUR would otherwise pass as coming after FRST.
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(recurring, std::string::npos);
  EXPECT_LT(first, recurring);
  EXPECT_NE(xml.find("<ReqdColltnDt>2026-03-01</ReqdColltnDt><Cdtr><Nm>Sportvereniging De Vliegende Hollander</Nm>"),
            std::string::npos);
  EXPECT_NE(xml.find("<MndtId>M2</MndtId><DtOfSgntr>2024-05-01</DtOfSgntr>"), std::string::npos);
  EXPECT_NE(xml.find("<Dbtr><Nm>Eva</Nm></Dbtr><DbtrAcct><Id><IBAN>DE89370400440532013000</IBAN>"), std::string::npos);
  EXPECT_NE(xml.find("<CdtrAgt><FinInstnId><BIC>ABNANL2A</BIC>"), std::string::npos);
  EXPECT_NE(xml.find("<Othr><Id>NL98ZZZ999999999999</Id><SchmeNm><Prtry>SEPA</Prtry>"), std::string::npos);
  // The invoice number is what ties a line on the bank statement to the invoice. The file carries
  // it twice, as the end-to-end id and as the text for the debtor.
  const std::string number = serial(club.cell_of("sales_document", club.invoice_of[club.anna], "number"));
  // With an empty number the searches below would look for empty elements instead of the invoice.
  ASSERT_FALSE(number.empty());
  EXPECT_NE(xml.find("<EndToEndId>" + number + "</EndToEndId>"), std::string::npos) << number;
  EXPECT_NE(xml.find("<Ustrd>" + number + "</Ustrd>"), std::string::npos);
  for (std::uint64_t item : club.ids_where("collection_item", "batch", ref(batch)))
    EXPECT_EQ(club.choice_of("collection_item", item, "state"), "pending") << "items are only read";

  // Sent again: a new file replaces the batch's hash; the first one stays attached.
  ASSERT_TRUE(club.change("collection_batch", batch, {{"date", day("2026-03-02")}}));
  ASSERT_TRUE(club.run("send_collection", batch));
  const Value second = club.cell_of("collection_batch", batch, "file");
  EXPECT_NE(second, file);
  EXPECT_EQ(club.ids_where("attachment", "attached_to", any(club.table("collection_batch").number, batch)).size(), 2u);
}

TEST(SendCollection, Refusals) {
  Collected club;
  ASSERT_TRUE(club.run("collect", club.contribution_run));
  const std::uint64_t batch = club.new_batches().at(0);
  // Has a date and a bank account, so the lack of items is the one thing left to refuse.
  const std::uint64_t empty = club.insert("collection_batch", {{"date", day("2026-03-01")}, {"bank_account", ref(club.bank)}});
  auto refused = club.run("send_collection", empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("empty"));

  // A batch without a date gets the same answer as one that does not exist: 404 "missing".
  const std::uint64_t undated = club.insert("collection_batch", {{"bank_account", ref(club.bank)}});
  refused = club.run("send_collection", undated);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), body(make_error(404, "missing")));

  // Clears the creditor identifier for the whole club, so from here on every batch is refused,
  // also the one that has items.
  club.settings({{"creditor_id", Value()}});
  refused = club.run("send_collection", empty);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("creditor_id", "the settings name no SEPA creditor identifier"))
      << "the creditor is checked before the items";
  refused = club.run("send_collection", batch);
  ASSERT_FALSE(refused);
  // None of the refusals may leave anything behind, neither a hash on the batch nor a stored
  // attachment.
  EXPECT_TRUE(club.cell_of("collection_batch", batch, "file").is_null());
  EXPECT_TRUE(club.rows("attachment").empty());
}

// An item without its mandate or without a debtor to name would make a file that the
// bank refuses: the batch is not sent and the item is named.
TEST(SendCollection, AnItemWithoutMandateOrDebtorIsNamedAndNothingIsSent) {
  // The batch is put together by hand, because "collect" leaves out members without a mandate and
  // would never make such an item.
  Collected club;
  const std::uint64_t batch = club.insert("collection_batch", {{"date", day("2026-03-01")}, {"bank_account", ref(club.bank)}});
  const std::uint64_t unsigned_item =
      club.insert("collection_item", {{"batch", ref(batch)}, {"invoice", ref(club.invoice_of[club.bert])},
                                      {"iban", kIbanAnna}, {"amount", amount("100.00")}});
  auto refused = club.run("send_collection", batch);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            invalid_body("mandate", "collection item " + std::to_string(unsigned_item) + " has no mandate"));

  // Swaps the one defect for the other: the item gets a mandate but loses its invoice, and with it
  // the client who would be named as debtor.
  ASSERT_TRUE(club.change("collection_item", unsigned_item,
                          {{"mandate", mandate("B1", "2025-06-01", MandateSequence::First)}, {"invoice", Value()}}));
  refused = club.run("send_collection", batch);
  ASSERT_FALSE(refused);
  // Written out in full because its column is null: the refusal is about the item as a whole,
  // where the one before names the mandate.
  EXPECT_EQ(body(refused.error()),
            R"({"code":"invalid","params":{"why":"collection item )" + std::to_string(unsigned_item) +
                R"( names no debtor"},"column":null})");
  EXPECT_TRUE(club.cell_of("collection_batch", batch, "file").is_null());
  EXPECT_TRUE(club.rows("attachment").empty());
}

TEST(ProcessCollection, PendingItemsAreCollectedAndPaidOnceRejectedOnesMarkTheBatch) {
  Collected club;
  ASSERT_TRUE(club.run("collect", club.contribution_run, R"({"date": "2026-02-01"})"));
  const std::uint64_t batch = club.new_batches().at(0);
  ASSERT_TRUE(club.run("send_collection", batch));
  const auto items = club.ids_where("collection_item", "batch", ref(batch));
  ASSERT_EQ(items.size(), 2u);
  // Eva's item is rejected before processing, as when the bank has already returned it, while
  // Anna's is still pending.
  ASSERT_TRUE(club.change("collection_item", items[1], {{"state", club.choice("collection_item", "state", "rejected")}}));
  // Payments refer to the item they come from by table number and id, so the number is needed for
  // each lookup below.
  const FoundTable item_table = club.table("collection_item");

  auto done = club.run("process_collection", batch);
  ASSERT_TRUE(done) << body(done.error());
  // One rejected item next to a collected one is enough for this state. With no rejected item it
  // becomes "processed", as the next test shows.
  EXPECT_EQ(club.choice_of("collection_batch", batch, "state"), "partly_rejected");
  EXPECT_EQ(club.choice_of("collection_item", items[0], "state"), "collected");
  EXPECT_EQ(club.choice_of("collection_item", items[1], "state"), "rejected");
  auto payments = club.ids_where("payment", "source", any(item_table.number, items[0]));
  ASSERT_EQ(payments.size(), 1u);
  EXPECT_EQ(money(club.cell_of("payment", payments[0], "amount")), "100.00");
  // The payment takes the date of the batch, not the day on which the processing runs.
  EXPECT_EQ(club.cell_of("payment", payments[0], "date"), day("2026-02-01"));
  EXPECT_EQ(club.choice_of("payment", payments[0], "kind"), "bank");
  // 100.00 - 100.00, so the payment has reached the invoice as well.
  EXPECT_EQ(money(club.cell_of("sales_document", club.invoice_of[club.anna], "open")), "0.00");
  EXPECT_TRUE(club.ids_where("payment", "source", any(item_table.number, items[1])).empty());

  // Running again books nothing twice; rejecting the collected item reverses it.
  ASSERT_TRUE(club.change("collection_batch", batch, {{"state", club.choice("collection_batch", "state", "sent")}}));
  ASSERT_TRUE(club.run("process_collection", batch));
  EXPECT_EQ(club.ids_where("payment", "source", any(item_table.number, items[0])).size(), 1u);
  // The change of state alone books the reversal, without another run of "process_collection".
  ASSERT_TRUE(club.change("collection_item", items[0], {{"state", club.choice("collection_item", "state", "rejected")}}));
  payments = club.ids_where("payment", "source", any(item_table.number, items[0]));
  ASSERT_EQ(payments.size(), 2u);
  // The first payment stays and a second one of the opposite amount follows, which brings the open
  // amount from 0.00 back to 100.00.
  EXPECT_EQ(money(club.cell_of("payment", payments[1], "amount")), "-100.00");
  EXPECT_EQ(money(club.cell_of("sales_document", club.invoice_of[club.anna], "open")), "100.00");
}

TEST(ProcessCollection, AllPendingWithoutABatchDateIsPaidTodayAndTheBatchStateIsTheRunners) {
  Association club;
  // Anna does not pay by direct debit, but processing goes by the items in the batch, and hers is
  // inserted by hand.
  const std::uint64_t anna = club.member("Anna");
  const std::uint64_t run = club.run_of("2026-01-15");
  club.membership(anna, club.senior, validity("2025-01-01"));
  ASSERT_TRUE(club.run("invoice_contributions", run));
  const std::uint64_t invoice = club.ids_where("sales_document", "client", ref(anna)).at(0);
  // Inserted as sent and without a date, so neither "collect" nor "send_collection" has to run
  // first.
  const std::uint64_t batch = club.insert("collection_batch", {{"bank_account", ref(club.bank)},
                                                               {"state", club.choice("collection_batch", "state", "sent")}});
  // No state is given for either item, and both are still treated as pending.
  const std::uint64_t paid = club.insert("collection_item", {{"batch", ref(batch)}, {"invoice", ref(invoice)},
                                                             {"amount", amount("12.50")}});
  // Without an invoice there is nothing to pay, but the item is not left pending either.
  const std::uint64_t loose = club.insert("collection_item", {{"batch", ref(batch)}, {"amount", amount("3.00")}});
  ASSERT_TRUE(club.run("process_collection", batch));
  EXPECT_EQ(club.choice_of("collection_batch", batch, "state"), "processed");
  EXPECT_EQ(club.choice_of("collection_item", loose, "state"), "collected") << "collected without a payment";
  // Two items are collected and one payment is made, the one for the item that has an invoice.
  ASSERT_EQ(club.rows("payment").size(), 1u);
  // Asks the engine for the day instead of the system clock, so the test compares with the same
  // notion of today that the action uses.
  const std::int32_t today = today_of(begin_read(*club.engine, system_context()));
  EXPECT_EQ(club.cell_of("payment", club.rows("payment")[0].id, "date"), Value(Value::Date{today}));
  EXPECT_EQ(club.cell_of("payment", club.rows("payment")[0].id, "source"),
            any(club.table("collection_item").number, paid));
}

}  // namespace
}  // namespace tarnivel::membership_test
