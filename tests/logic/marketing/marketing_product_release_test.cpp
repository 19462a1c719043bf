// The membership module over the release the product ships, with the whole registry: a
// contribution run invoiced and collected by direct debit, once per invoice, with the
// members who have no mandate named in the answer.
#include <gtest/gtest.h>

#include "logic/marketing/membership_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::marketing_product_release_test {
namespace {

using namespace membership_test;

using release_test::product_release_text;

// Anna and Bert differ only in the collected item that Anna gets below. Both pay by direct debit,
// have the same member type and are invoiced in both runs, so whatever differs in the answer comes
// from the mandate.
TEST(MarketingInTheProductRelease, ACollectionDebitsEachInvoiceOnceAndNamesWhoHasNoMandate) {
  Books books(MODULES, product_release_text());
  // Takes side debit for every account, whichever type is given, and uses the code as the name
  // too.
  auto account = [&](const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  };
  const std::uint64_t receivables = account("1300", "balance");
  const std::uint64_t bank = account("1100", "balance");
  const std::uint64_t fees = account("8400", "result");
  const std::uint64_t vat_payable = account("1520", "balance");
  books.insert("journal", {{"code", code("VK")}, {"name", text("Verkoop")}, {"type", books.choice("journal", "type", "sales")}});
  const std::uint64_t bank_journal = books.insert("journal", {{"code", code("BNK")}, {"name", text("Bank")},
                                                              {"type", books.choice("journal", "type", "bank")},
                                                              {"account", ref(bank)}});
  const std::uint64_t v21 = books.insert("vat_code", {{"code", code("V21")}, {"name", text("Hoog")},
                                                      {"payable_account", ref(vat_payable)}});
  // The percentage has no end date, so it holds on the days of both runs. With it a fee of 100.00
  // becomes an invoice of 121.00, the amount of the collected item below.
  books.insert("vat_percentage", {{"vat_code", ref(v21)}, {"percentage", percentage("0.21")},
                                  {"valid", Value::Validity{day_number("2019-01-01"), std::nullopt}}});
  books.settings({{"name", text("Sportvereniging")}, {"receivables_account", ref(receivables)},
                  {"revenue_account", ref(fees)}});
  // The collect calls below name no bank account, so this row is the one they have to find for
  // themselves.
  books.insert("bank_account", {{"name", text("Rekening")}, {"iban", Value::Checked{"NL91ABNA0417164300"}},
                                {"account", ref(bank)}, {"journal", ref(bank_journal)}});
  const std::uint64_t senior = books.insert("member_type", {{"name", text("Senior")}, {"fee", amount("100.00")},
                                                            {"period", books.choice("member_type", "period", "yearly")},
                                                            {"revenue_account", ref(fees)}, {"vat_code", ref(v21)}});
  auto member = [&](const char* name) {
    const std::uint64_t id = books.insert("relation", {{"name", text(name)}, {"direct_debit", yes()}});
    // Valid from 2025-01-01 without an end, so one membership serves the run of 2025 as well as
    // that of 2026.
    books.insert("membership", {{"member", ref(id)}, {"type", ref(senior)},
                                {"valid", Value::Validity{day_number("2025-01-01"), std::nullopt}}});
    return id;
  };
  const std::uint64_t anna = member("Anna");
  const std::uint64_t bert = member("Bert");
  // Uses EXPECT and not ASSERT because a fatal assertion returns without a value, which a lambda
  // that returns an id does not allow.
  auto invoiced_run = [&](const char* date) {
    const std::uint64_t run = books.insert("contribution_run", {{"date", day(date)}});
    auto done = books.run("invoice_contributions", run);
    EXPECT_TRUE(done) << body(done.error());
    return run;
  };
  // A client has one invoice for each run here, so the run is needed to pick the right one.
  // Without a match the test is marked as failed and goes on with id 0.
  auto invoice_of = [&](std::uint64_t who, std::uint64_t run) {
    for (std::uint64_t id : books.ids_where("sales_document", "client", ref(who)))
      if (books.cell_of("sales_document", id, "contribution_run") == ref(run)) return id;
    ADD_FAILURE() << "no invoice";
    return std::uint64_t{0};
  };

  // Anna was collected on last year's invoice, with her mandate; Bert never was.
  const std::uint64_t last_year = invoiced_run("2025-01-15");
  const std::uint64_t earlier = books.insert("collection_batch", {{"date", day("2025-01-20")}});
  // The item hangs on the invoice of 2025, so it passes on Anna's mandate without occupying her
  // invoice of 2026.
  books.insert("collection_item", {{"batch", ref(earlier)}, {"invoice", ref(invoice_of(anna, last_year))},
                                   {"mandate", mandate("M1", "2020-01-01", MandateSequence::Recurring)},
                                   {"iban", Value::Checked{"NL20INGB0001234567"}}, {"amount", amount("121.00")},
                                   {"state", books.choice("collection_item", "state", "collected")}});

  const std::uint64_t this_year = invoiced_run("2026-01-15");
  auto first = books.run("collect", this_year);
  ASSERT_TRUE(first) << body(first.error());
  // The whole answer is compared as text, which fixes the order of the keys and shows that Anna is
  // absent. Bert appears once, with this year's invoice and not also with the open one of 2025.
  EXPECT_EQ(boost::json::serialize(first->at("without_mandate")),
            R"([{"relation":)" + std::to_string(bert) + R"(,"invoice":)" + std::to_string(invoice_of(bert, this_year)) +
                "}]");
  // Reads the batches anew at each call, so after the second run it looks at the second run's
  // batch. Taking the last element relies on the ids being in ascending order.
  auto items_of_newest = [&]() {
    const std::vector<std::uint64_t> batches = books.ids_of("collection_batch");
    return books.ids_where("collection_item", "batch", ref(batches.back()));
  };
  const std::vector<std::uint64_t> items = items_of_newest();
  // Fatal, because the next line reads items[0].
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(books.cell_of("collection_item", items[0], "invoice"), ref(invoice_of(anna, this_year)));

  // Run again, the pending item keeps Anna's invoice: nobody is debited twice.
  auto second = books.run("collect", this_year);
  ASSERT_TRUE(second) << body(second.error());
  // One batch was made by hand and two by the runs. The second run adds a batch even though it has
  // nothing to put in it.
  EXPECT_EQ(books.ids_of("collection_batch").size(), 3u);
  EXPECT_TRUE(items_of_newest().empty());
}

}  // namespace
}  // namespace tarnivel
