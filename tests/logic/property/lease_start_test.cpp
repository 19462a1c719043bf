/*
 * Checks what start_lease builds from a lease: a rent product, a subscription with its lines, the
 * next indexation date and a draft invoice for the deposit. Each test inserts a lease, starts it
 * on the fixed day 2026-03-10 and reads the resulting rows back. The lease's subscription cell
 * ties the two together, and a lease that already has one gets no second. The tests also cover
 * which parts are left out for empty or zero cells, and that a refused start leaves no product or
 * subscription behind.
 */
#include "logic/property/lease_start.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::lease_start_test {
namespace {

using namespace property_test;

// The three shipped accounts are in place before a test starts, so the lines can be booked on
// 8100, 1450 and 1460. They are inserted through books, which therefore has to be declared before
// them. A test that needs the accounts to be absent makes its own PropertyBooks.
class LeaseStart : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t tenant = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t flat = books.insert("property_unit", {{"name", text("Kade 1A")}});
  std::uint64_t rent_account = books.shipped_account("property.rental_income", "8100", "result", "credit");
  std::uint64_t advances = books.shipped_account("settlement.advances", "1450", "balance", "credit");
  std::uint64_t deposits = books.shipped_account("rental.deposits_held", "1460", "balance", "credit");

  // The start is a leap day on purpose, so that the step to the first indexation date has to deal
  // with a year without 29 February. The extra cells are written after the insert and can replace
  // the defaults, as the tests with indexation none or cpi do.
  std::uint64_t lease(Cells extra) {
    const std::uint64_t id = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                    {"start", day("2024-02-29")}, {"rent", amount("950.00")},
                                                    {"indexation", books.choice("lease", "indexation", "fixed")}});
    if (extra.size() > 0) {
      auto done = books.change("lease", id, extra);
      if (!done) ADD_FAILURE() << body(done.error());
    }
    return id;
  }
  // Today is about two years after the lease's start, so a date taken from the wrong one of the
  // two shows up at once.
  std::expected<void, ApiError> start(std::uint64_t id) { return books.call_on(start_lease, "2026-03-10", id); }

  // "description price account valid" of the subscription's lines.
  std::vector<std::string> lines_of(std::uint64_t subscription) {
    // The VAT code closes each text, after the validity. A line without account shows "-" in its
    // place, so a missing account can be told from a wrong one.
    FoundTable t = books.table("subscription_line");
    std::vector<std::string> out;
    for (const Row& line : books.rows_referring("subscription_line", "subscription", subscription)) {
      const Value& account = cell(t.table, line, "account");
      out.push_back(cell_words(cell(t.table, line, "description")) + " " + cell_words(cell(t.table, line, "price")) +
                    " " + (account.is_null() ? "-" : books.code_of(account.get<Value::Reference>().id)) + " " +
                    cell_words(cell(t.table, line, "valid")) + " " + cell_words(cell(t.table, line, "vat_code")));
    }
    return out;
  }
};

TEST_F(LeaseStart, StartingMakesTheSubscriptionIndexationDateAndDepositInvoiceOnce) {
  // Fills every optional part, end date, advance and deposit, so that one start has to make
  // everything there is to make.
  const std::uint64_t id = lease({{"end", day("2027-02-28")},
                                  {"service_advance", amount("75.50")},
                                  {"deposit", amount("1900.00")},
                                  {"deposit_state", books.choice("lease", "deposit_state", "none")}});
  ASSERT_TRUE(start(id));
  const std::string number = serial(books.cell_of("lease", id, "number"));
  // The year in the number is that of the lease's start, 2024, and not that of the run date, 2026.
  EXPECT_EQ(number, "HC2024-0001");

  ASSERT_EQ(books.rows("product").size(), 1u);
  const Row product = books.rows("product").front();
  FoundTable products = books.table("product");
  EXPECT_EQ(cell(products.table, product, "code"), code("HUUR"));
  EXPECT_EQ(cell(products.table, product, "name"), text("Huur"));  // the administration's language: nl
  // The product has to be marked for subscriptions, as it becomes the plan of the one made below.
  EXPECT_EQ(cell(products.table, product, "subscription"), yes());
  EXPECT_EQ(cell(products.table, product, "vat_code"), ref(books.vvr));

  ASSERT_EQ(books.rows("subscription").size(), 1u);
  const Row subscription = books.rows("subscription").front();
  FoundTable subscriptions = books.table("subscription");
  EXPECT_EQ(books.cell_of("lease", id, "subscription"), ref(subscription.id));
  EXPECT_EQ(cell(subscriptions.table, subscription, "client"), ref(tenant));
  EXPECT_EQ(cell(subscriptions.table, subscription, "plan"), ref(product.id));
  EXPECT_EQ(*enum_choice_of(subscriptions.table, subscription.values, "state"), "active");
  EXPECT_EQ(*enum_choice_of(subscriptions.table, subscription.values, "interval"), "monthly");
  EXPECT_EQ(cell(subscriptions.table, subscription, "start"), day("2024-02-29"));
  EXPECT_EQ(cell(subscriptions.table, subscription, "end"), day("2027-02-28"));
  // The lease's number is carried over as the reference, which lets a reader of the subscription
  // find the lease again.
  EXPECT_EQ(cell(subscriptions.table, subscription, "reference"), text(number));
  const std::string vvr = ref_text(books.vvr);
  // Both lines run from the lease's start and stay open at the end, although the subscription
  // itself ends on 2027-02-28. The rent goes to the income account and the advance to the balance
  // account for advances. The lease has no VAT code of its own here.
  EXPECT_EQ(lines_of(subscription.id),
            (std::vector<std::string>{"Huur 950.00 8100 2024-02-29.. " + vvr,
                                      "Voorschot servicekosten 75.50 1450 2024-02-29.. " + vvr}));

  // One year after 2024-02-29 is 2025-02-28. That is already past on the run date, and the date is
  // not pushed on to a future year.
  EXPECT_EQ(books.cell_of("lease", id, "next_indexation"), day("2025-02-28"));
  // The state goes from none to held in the same call that makes the deposit invoice.
  EXPECT_EQ(books.choice_of("lease", id, "deposit_state"), "held");
  ASSERT_EQ(books.rows("sales_document").size(), 1u);
  const Row invoice = books.rows("sales_document").front();
  FoundTable documents = books.table("sales_document");
  EXPECT_EQ(*enum_choice_of(documents.table, invoice.values, "type"), "invoice");
  EXPECT_EQ(*enum_choice_of(documents.table, invoice.values, "state"), "draft");
  EXPECT_EQ(cell(documents.table, invoice, "client"), ref(tenant));
  // The invoice is dated on the day of the run, unlike the subscription, which follows the lease's
  // start.
  EXPECT_EQ(cell(documents.table, invoice, "date"), day("2026-03-10"));
  const std::vector<Row> deposit_lines = books.rows_referring("sales_line", "document", invoice.id);
  ASSERT_EQ(deposit_lines.size(), 1u);
  FoundTable sales_lines = books.table("sales_line");
  EXPECT_EQ(cell(sales_lines.table, deposit_lines[0], "description"), text("Waarborgsom"));
  EXPECT_EQ(cell(sales_lines.table, deposit_lines[0], "price"), price("1900.00"));
  // The deposit is booked on the account for deposits held and not on the rental income account,
  // since it is money owed back to the tenant.
  EXPECT_EQ(cell(sales_lines.table, deposit_lines[0], "account"), ref(deposits));
  EXPECT_EQ(cell(sales_lines.table, deposit_lines[0], "vat_code"), ref(books.vvr));

  // Run again, nothing is doubled and nothing changes.
  const std::uint64_t tx = books.row("lease", id)->tx;
  ASSERT_TRUE(start(id));
  EXPECT_EQ(books.row("lease", id)->tx, tx);
  EXPECT_EQ(books.rows("subscription").size(), 1u);
  EXPECT_EQ(books.rows("subscription_line").size(), 2u);
  EXPECT_EQ(books.rows("sales_document").size(), 1u);

  // A second lease shares the product.
  const std::uint64_t second = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                      {"start", day("2030-01-01")}, {"rent", amount("1000.00")}});
  ASSERT_TRUE(start(second));
  EXPECT_EQ(books.rows("product").size(), 1u);
  EXPECT_EQ(books.rows("subscription").size(), 2u);
}

TEST_F(LeaseStart, WhatIsLeftOutAndWhatIsRefused) {
  // No indexation: no date; an empty advance: no line; a zero deposit: no invoice.
  const std::uint64_t plain = lease({{"indexation", books.choice("lease", "indexation", "none")},
                                     {"deposit", amount("0.00")},
                                     {"deposit_state", books.choice("lease", "deposit_state", "none")}});
  ASSERT_TRUE(start(plain));
  EXPECT_TRUE(books.cell_of("lease", plain, "next_indexation").is_null());
  EXPECT_EQ(books.choice_of("lease", plain, "deposit_state"), "none");
  // The one line is the rent; the advance was never filled in.
  EXPECT_EQ(books.rows("subscription_line").size(), 1u);
  EXPECT_TRUE(books.rows("sales_document").empty());

  // An existing subscription with an empty indexation date: only the date is set.
  const std::uint64_t subscription = books.rows("subscription").front().id;
  // Points a new lease at the subscription made for the previous one. Its cpi indexation asks for
  // a date, so the call still has work to do: 2024-02-29 again gives 2025-02-28.
  const std::uint64_t known = lease({{"subscription", ref(subscription)},
                                     {"indexation", books.choice("lease", "indexation", "cpi")}});
  ASSERT_TRUE(start(known));
  EXPECT_EQ(books.cell_of("lease", known, "next_indexation"), day("2025-02-28"));
  EXPECT_EQ(books.rows("subscription").size(), 1u);

  // An advance of 0.00 needs an account to hold it.
  PropertyBooks bare;
  const std::uint64_t someone = bare.insert("relation", {{"name", text("Visser")}});
  const std::uint64_t unit = bare.insert("property_unit", {{"name", text("Kade 2")}});
  const std::uint64_t with_advance = bare.insert("lease", {{"tenant", ref(someone)}, {"unit", ref(unit)},
                                                           {"start", day("2026-01-01")},
                                                           {"service_advance", amount("0.00")}});
  // An advance of 0.00 is a filled cell and asks for a line, where an empty one does not. A
  // deposit of 0.00 is treated the other way and makes no invoice.
  auto refused = bare.call_on(start_lease, "2026-03-10", with_advance);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()),
            invalid_body("service_advance", "the settings name no settlement_advance_account to hold the advances on"));
  // The product is checked as well as the subscription, because a start that made it before
  // looking for the account would leave it behind.
  EXPECT_TRUE(bare.rows("subscription").empty());
  EXPECT_TRUE(bare.rows("product").empty());
  // Without an advance it starts, with a rent line without account.
  ASSERT_TRUE(bare.change("lease", with_advance, {{"service_advance", Value()}}));
  // The same lease is started again after the refusal, which shows that the failed attempt left
  // nothing in the way.
  ASSERT_TRUE(bare.call_on(start_lease, "2026-03-10", with_advance));
  FoundTable t = bare.table("subscription_line");
  ASSERT_EQ(bare.rows("subscription_line").size(), 1u);
  EXPECT_TRUE(cell(t.table, bare.rows("subscription_line").front(), "account").is_null());
  // This lease was inserted without a rent, and an empty rent gives a line with price 0 instead of
  // a refusal.
  EXPECT_EQ(cell(t.table, bare.rows("subscription_line").front(), "price"), price("0"));

  // A subscription needs a client and a first day, so a lease that lacks either is refused. The
  // cells are emptied after the insert, one per round, to keep the other one filled.
  for (const char* column : {"tenant", "start"}) {
    const std::uint64_t incomplete = lease({});
    ASSERT_TRUE(books.change("lease", incomplete, {{column, Value()}}));
    auto missing = start(incomplete);
    ASSERT_FALSE(missing) << column;
    EXPECT_EQ(missing.error().code, "missing") << column;
  }
}

// The product is found by its code, HUUR. The one made here has another name and VAT code than
// start_lease would give it, so making or overwriting a product would show.
TEST_F(LeaseStart, AProductMadeByHandIsTakenAsItIs) {
  const std::uint64_t own = books.insert("product", {{"code", code("HUUR")}, {"name", text("Kale huur")},
                                                     {"vat_code", ref(books.v21)}});
  ASSERT_TRUE(start(lease({})));
  EXPECT_EQ(books.rows("product").size(), 1u);
  EXPECT_EQ(books.cell_of("subscription", books.rows("subscription").front().id, "plan"), ref(own));
  // The lease's own VAT code goes on its lines.
  const std::uint64_t taxed = lease({{"vat_code", ref(books.v21)}});
  ASSERT_TRUE(start(taxed));
  const Value subscription = books.cell_of("lease", taxed, "subscription");
  FoundTable t = books.table("subscription_line");
  for (const Row& line : books.rows_referring("subscription_line", "subscription", subscription.get<Value::Reference>().id))
    EXPECT_EQ(cell(t.table, line, "vat_code"), ref(books.v21));
}

TEST_F(LeaseStart, AnAmountTooLargeForAPriceIsRefusedBeforeAnythingIsMade) {
  // The amount has thirty digits before the decimal point. In the second round the rent is an
  // ordinary 950.00 and only the deposit is too large, so the deposit has to be checked before the
  // subscription is made, not when its invoice is.
  for (const char* column : {"rent", "deposit"}) {
    const std::uint64_t id = lease({{column, amount("999999999999999999999999999999.99")}});
    auto refused = start(id);
    ASSERT_FALSE(refused) << column;
    EXPECT_EQ(body(refused.error()),
              R"({"code":"invalid","params":{"why":"too large"},"column":")" + std::string(column) + R"("})");
  }
  // Stands after the loop, so it covers both rounds.
  EXPECT_TRUE(books.rows("subscription").empty());
}

}  // namespace
}  // namespace tarnivel
