/*
 * Runs the voucher actions issue, redeem, top_up and expire_vouchers and checks what they store or
 * refuse. Issue runs on a program and the others on a voucher, except expire_vouchers, which takes
 * no record and goes through the vouchers itself. Actions finds the vouchers a program gave out
 * and lists their uses, from which balance and state follow. Redeeming against a sales document
 * and expiring can also write ledger entries, so those tests depend on the accounts in the
 * settings.
 */
#include "logic/pos/voucher_actions.h"

#include <gtest/gtest.h>

#include "logic/pos/voucher_fixture.h"

namespace tarnivel::voucher_actions_test {
namespace {

using namespace voucher_test;

struct Actions : Vouchers {
  // The vouchers issued from the program, by id.
  std::vector<std::uint64_t> issued(std::uint64_t of_program) {
    // Issue is run on the program, so the tests find the new voucher by looking for rows that name
    // that program. Callers take at(0), which throws when nothing was issued.
    FoundTable t = table("voucher");
    std::vector<std::uint64_t> ids;
    for (const Row& row : rows("voucher"))
      if (cell(t.table, row, "program") == ref(of_program)) ids.push_back(row.id);
    return ids;
  }
  // Gives each use as "kind amount" with its stored sign, so redeeming 20 reads "redeem -20" and a
  // top-up stays positive.
  std::vector<std::string> uses_of(std::uint64_t voucher) {
    FoundTable t = table("voucher_use");
    std::vector<std::string> out;
    for (const Row& row : rows("voucher_use")) {
      if (cell(t.table, row, "voucher") != ref(voucher)) continue;
      out.push_back(std::string(enum_choice_of(t.table, row.values, "kind").value_or("")) + " " +
                    volume(cell(t.table, row, "amount")));
    }
    return out;
  }
};

TEST(Issue, AVoucherOfTheProgram) {
  Actions shop;
  auto answer = shop.run("issue", shop.gift, R"({"amount": "25", "holder": 1, "code": ""})");
  ASSERT_TRUE(answer) << body(answer.error());
  const std::uint64_t voucher = shop.issued(shop.gift).at(0);
  EXPECT_EQ(shop.balance(voucher), "25");
  EXPECT_EQ(volume(shop.cell_of("voucher", voucher, "initial")), "25");
  EXPECT_EQ(shop.cell_of("voucher", voucher, "holder"), ref(1));
  EXPECT_EQ(shop.cell_of("voucher", voucher, "issued"), Value(Value::Date{shop.today}));
  // The gift program has neither a span nor a validity, so nothing sets an expiry.
  EXPECT_TRUE(shop.cell_of("voucher", voucher, "expires").is_null());
  EXPECT_EQ(cell_text(shop.cell_of("voucher", voucher, "code")).substr(0, 3), "GC-");  // made by the hook
  // The issued value is held as the voucher's initial value and not as a use; a use for it as well
  // would count the 25 twice in the balance.
  EXPECT_TRUE(shop.uses_of(voucher).empty());

  // Without an amount the program's credits; its span sets the expiry.
  ASSERT_TRUE(
      shop.change("voucher_program", shop.credits, {{"expires_after", Value::Span{SpanData{1, TimeUnit::Month}}}}));
  // The credits program was set up with 10 credits, which becomes the balance. A code that is
  // given is kept and not replaced by a made one.
  ASSERT_TRUE(shop.run("issue", shop.credits, R"({"code": "STRIP-1"})"));
  const std::uint64_t strip = shop.issued(shop.credits).at(0);
  EXPECT_EQ(shop.balance(strip), "10");
  EXPECT_EQ(shop.cell_of("voucher", strip, "code"), code("STRIP-1"));
  EXPECT_EQ(shop.cell_of("voucher", strip, "expires"), Value(Value::Date{add_to_date(shop.today, 1, TimeUnit::Month)}));

  auto repeated = shop.run("issue", shop.credits, R"({"code": "STRIP-1"})");
  ASSERT_FALSE(repeated);
  EXPECT_EQ(repeated.error().code, "unique");
}

TEST(Issue, Refusals) {
  Actions shop;
  // The cells in program are added to an otherwise valid money program, so they or the params are
  // the reason for the refusal; body is the complete error expected.
  struct Case {
    const char* name;
    CellList program;
    const char* params;
    std::string body;
  };
  // The two validity cases lie one day either side of today, which pins both ends of the range.
  // The id "7" is refused because it is a string and not a number.
  const Case cases[] = {
      {"valid until yesterday",
       {{"valid", Value::Validity{shop.today - 30, shop.today - 1}}},
       R"({"amount": "5"})",
       state_body("inactive")},
      {"valid from tomorrow",
       {{"valid", Value::Validity{shop.today + 1, std::nullopt}}},
       R"({"amount": "5"})",
       state_body("inactive")},
      {"not active", {{"active", Value::Boolean{false}}}, R"({"amount": "5"})", state_body("inactive")},
      {"nothing to give", {}, R"({})", R"({"code":"required","params":{},"column":"amount"})"},
      {"nothing given",
       {},
       R"({"amount": "0"})",
       R"({"code":"invalid","params":{"why":"more than nothing"},"column":"amount"})"},
      {"no id",
       {},
       R"({"amount": "5", "holder": "7"})",
       R"({"code":"invalid","params":{"why":"an id"},"column":"holder"})"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A program of its own for each case, coded P1, P2 and so on, lets the check below show that
    // this refusal left no voucher behind.
    const std::uint64_t program = shop.program("P" + std::to_string(++n), "money", "redemption", c.program);
    auto refused = shop.run("issue", program, c.params);
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(body(refused.error()), c.body) << c.name;
    EXPECT_TRUE(shop.issued(program).empty()) << c.name;
  }
  // On the last day of its validity a program still issues, expiring that day.
  const std::uint64_t last_day =
      shop.program("LAST", "money", "redemption", {{"valid", Value::Validity{shop.today - 30, shop.today}}});
  ASSERT_TRUE(shop.run("issue", last_day, R"({"amount": "5"})"));
  // The program has no span, so the end of its validity becomes the voucher's expiry.
  EXPECT_EQ(shop.cell_of("voucher", shop.issued(last_day).at(0), "expires"), Value(Value::Date{shop.today}));
}

TEST(Redeem, TakesValueOff) {
  Actions shop;
  const std::uint64_t voucher = shop.voucher(shop.gift, "20");
  // One cent over the balance is refused as a whole and takes nothing off, which is why the full
  // 20 can still be redeemed next.
  auto too_much = shop.run("redeem", voucher, R"({"amount": "20.01"})");
  ASSERT_FALSE(too_much);
  EXPECT_EQ(body(too_much.error()), state_body("balance"));
  ASSERT_TRUE(shop.run("redeem", voucher, R"({"amount": "20"})"));
  EXPECT_EQ(shop.balance(voucher), "0");
  EXPECT_EQ(shop.state_of("voucher", voucher), "used");
  // The voucher is now used, and that state is reported before the shortage of balance: the code
  // is "state".
  auto used = shop.run("redeem", voucher, R"({"amount": "1"})");
  ASSERT_FALSE(used);
  EXPECT_EQ(used.error().code, "state");

  // A top-up brings a used voucher back.
  ASSERT_TRUE(shop.run("top_up", voucher, R"({"amount": "7.5"})"));
  EXPECT_EQ(shop.state_of("voucher", voucher), "active");
  // The two refused redemptions left no use, so only the successful one and the top-up are listed.
  EXPECT_EQ(shop.uses_of(voucher), (std::vector<std::string>{"redeem -20", "top_up 7.5"}));
  auto no_amount = shop.run("top_up", voucher, R"({})");
  ASSERT_FALSE(no_amount);
  EXPECT_EQ(no_amount.error().code, "required");
}

TEST(Redeem, ExpiryAndUsageLimit) {
  Actions shop;
  const std::uint64_t today = shop.voucher(shop.gift, "20");
  const std::uint64_t yesterday = shop.voucher(shop.gift, "20");
  // The expiry day itself still counts: a voucher expiring today can be redeemed, one that expired
  // yesterday cannot.
  ASSERT_TRUE(shop.change("voucher", today, {{"expires", Value::Date{shop.today}}}));
  ASSERT_TRUE(shop.change("voucher", yesterday, {{"expires", Value::Date{shop.today - 1}}}));
  EXPECT_TRUE(shop.run("redeem", today, R"({"amount": "1"})"));
  auto expired = shop.run("redeem", yesterday, R"({"amount": "1"})");
  ASSERT_FALSE(expired);
  EXPECT_EQ(body(expired.error()), state_body("expired"));

  // The limit is set after the voucher was issued and redeemed once, and it still applies to it.
  // The top-up brings the balance to 20 - 1 + 3 = 22, so the refusal cannot come from a lack of
  // value.
  ASSERT_TRUE(shop.change("voucher_program", shop.gift, {{"usage_limit", Value::Integer{1}}}));
  shop.use(today, "3", "top_up");
  auto limited = shop.run("redeem", today, R"({"amount": "1"})");
  ASSERT_FALSE(limited);
  EXPECT_EQ(body(limited.error()), state_body("usage_limit"));
}

TEST(Redeem, AgainstASalesDocument) {
  Actions shop;
  auto written = shop.invoice("sent", "2026-03-07",
                              {{{"description", text("Taart")},
                                {"quantity", qty("1")},
                                {"price", unit_price("50")},
                                {"vat_code", ref(shop.v9)}}});
  ASSERT_TRUE(written.answer) << body(written.answer.error());
  const std::string document = R"({"table": "sales_document", "id": )" + std::to_string(written.document) + "}";
  const std::uint32_t sales = shop.table("sales_document").number;

  // The amount is what the voucher loses, booked what reaches the ledger and the payment in whole
  // cents: 12.345 becomes 12.35 and 12.344 becomes 12.34.
  struct Case {
    const char* amount;
    const char* booked;
  };
  for (const Case& c : {Case{"12.345", "12.35"}, Case{"12.344", "12.34"}}) {
    // A fresh voucher for each case keeps its uses, entries and payment apart from those of the
    // other.
    const std::uint64_t voucher = shop.voucher(shop.gift, "30");
    auto redeemed =
        shop.run("redeem", voucher, std::string(R"({"amount": ")") + c.amount + R"(", "document": )" + document + "}");
    ASSERT_TRUE(redeemed) << body(redeemed.error());
    // The use keeps all three decimals; only the booking is rounded.
    EXPECT_EQ(shop.uses_of(voucher), std::vector<std::string>{std::string("redeem -") + c.amount});
    const auto entries = shop.entries_of("voucher", voucher);
    ASSERT_EQ(entries.size(), 1u);
    // The rounded amount stands on 1700 and, with the opposite sign, on 1300, so the entry comes
    // to zero.
    EXPECT_EQ(shop.entry_lines(entries[0]),
              (std::vector<LedgerLineView>{{"1700", c.booked, ""}, {"1300", std::string("-") + c.booked, ""}}));
    EXPECT_EQ(cell_text(shop.cell_of("entry", entries[0], "description")),
              cell_text(shop.cell_of("voucher", voucher, "code")));
    FoundTable payments = shop.table("payment");
    // Without this flag the loop would pass when no payment names the voucher as its source.
    bool paid = false;
    for (const Row& row : shop.rows("payment")) {
      if (cell(payments.table, row, "source") != any(shop.table("voucher").number, voucher)) continue;
      paid = true;
      EXPECT_EQ(money(cell(payments.table, row, "amount")), c.booked);
      EXPECT_EQ(cell(payments.table, row, "document"), any(sales, written.document));
    }
    EXPECT_TRUE(paid) << c.amount;
  }

  // A voucher pays what a sent invoice has open, and no more: the rest of this one, then
  // nothing once it is paid; a draft pays nothing either.
  auto draft = shop.invoice("draft", "2026-03-07",
                            {{{"description", text("Taart")}, {"quantity", qty("1")}, {"price", unit_price("5")},
                              {"vat_code", ref(shop.v9)}}});
  ASSERT_TRUE(draft.answer) << body(draft.answer.error());
  const std::string draft_document = R"({"table": "sales_document", "id": )" + std::to_string(draft.document) + "}";
  // Read after the two redemptions above, which took 12.35 + 12.34 = 24.69 off, so this is the
  // rest of the invoice.
  const i128 open = cell_decimal(shop.cell_of("sales_document", written.document, "open"));
  const std::string too_much = R"({"code":"invalid","params":{"why":"more than the invoice has open"},"column":"amount"})";
  const std::string not_sent =
      R"({"code":"invalid","params":{"why":"a sent invoice with an amount open"},"column":"document"})";
  // The order of the cases matters: the refused cent too many must leave the open amount alone,
  // the third case then pays it in full, and only after that is the invoice a paid one. An empty
  // answer stands for success.
  struct Payment {
    const char* name;
    std::string amount;
    const std::string* document;
    std::string answer;
  } payments[] = {
      {"a cent more than is open", money(Value::Amount{open + 1}), &document, too_much},
      {"a draft", "1", &draft_document, not_sent},
      {"what is open", money(Value::Amount{open}), &document, ""},
      {"a paid invoice", "0.01", &document, not_sent},
  };
  for (const Payment& p : payments) {
    // The voucher holds more than the invoice has open, so a refusal comes from the document and
    // not from the balance.
    const std::uint64_t voucher = shop.voucher(shop.gift, "100");
    auto paid = shop.run("redeem", voucher, R"({"amount": ")" + p.amount + R"(", "document": )" + *p.document + "}");
    EXPECT_EQ(paid ? "" : body(paid.error()), p.answer) << p.name;
  }
  EXPECT_EQ(money(shop.cell_of("sales_document", written.document, "open")), "0.00");

  // Credits pay nothing; a single-purpose voucher redeems only without a document.
  const std::uint64_t strip = shop.voucher(shop.credits, "10");
  // The invoice is already paid by now, yet the credits are accepted: they do not touch its open
  // amount and make no entry.
  ASSERT_TRUE(shop.run("redeem", strip, R"({"amount": "1", "document": )" + document + "}"));
  EXPECT_TRUE(shop.entries_of("voucher", strip).empty());
  const std::uint64_t diner = shop.voucher(shop.single, "10");
  auto refused = shop.run("redeem", diner, R"({"amount": "1", "document": )" + document + "}");
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("single_purpose"));
  EXPECT_TRUE(shop.run("redeem", diner, R"({"amount": "1"})"));

  // The first invoice has nothing open any more and would be refused for that reason; a new one
  // lets the redemption get as far as the missing account.
  auto another = shop.invoice("sent", "2026-03-07",
                              {{{"description", text("Taart")}, {"quantity", qty("1")}, {"price", unit_price("5")},
                                {"vat_code", ref(shop.v9)}}});
  ASSERT_TRUE(another.answer) << body(another.answer.error());
  shop.settings({{"voucher_liability_account", Value()}});
  auto unset = shop.run("redeem", shop.voucher(shop.gift, "5"),
                        R"({"amount": "1", "document": {"table": "sales_document", "id": )" +
                            std::to_string(another.document) + "}}");
  ASSERT_FALSE(unset);
  EXPECT_EQ(
      body(unset.error()),
      R"({"code":"invalid","params":{"why":"the settings name no voucher_liability_account or receivables_account"},)"
      R"("column":"voucher_liability_account"})");
}

TEST(ExpireVouchers, BreakageOfMultiPurposeVouchers) {
  Actions shop;
  // Vouchers from the fixture get no expiry here, so it is set by a second write. The program
  // decides whether the remaining value is booked on expiry.
  auto expiring = [&](std::uint64_t program, const char* initial, std::int32_t expires) {
    const std::uint64_t id = shop.voucher(program, initial);
    EXPECT_TRUE(shop.change("voucher", id, {{"expires", Value::Date{expires}}}));
    return id;
  };
  // 10.005 and 0.004 make 10.009 together, which the ledger shows as 10.01. The 0.004 alone would
  // round to nothing.
  const std::uint64_t a = expiring(shop.gift, "10.005", shop.today - 1);
  const std::uint64_t b = expiring(shop.gift, "0.004", shop.today - 1);
  const std::uint64_t diner = expiring(shop.single, "8", shop.today - 1);
  const std::uint64_t empty = expiring(shop.gift, "1", shop.today - 1);
  // Spending the whole value makes this voucher used before the run. It is past its expiry day,
  // but must stay used and not become expired.
  shop.use(empty, "-1");
  const std::uint64_t valid = expiring(shop.gift, "5", shop.today);
  ASSERT_EQ(shop.state_of("voucher", empty), "used");

  ASSERT_TRUE(shop.run("expire_vouchers", std::nullopt));
  for (std::uint64_t id : {a, b, diner}) {
    EXPECT_EQ(shop.state_of("voucher", id), "expired");
    EXPECT_EQ(shop.balance(id), "0");
  }
  // Expiry takes off the remaining balance as a use of its own, also for a single-purpose voucher
  // that gets no ledger lines.
  EXPECT_EQ(shop.uses_of(diner), std::vector<std::string>{"expire -8"});
  EXPECT_EQ(shop.state_of("voucher", empty), "used");
  EXPECT_EQ(shop.state_of("voucher", valid), "active");
  const auto entries = shop.rows("entry");
  // One entry covers both gift vouchers. The 8 of the single-purpose voucher is left out; with it
  // the amount would be 18.01.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(shop.entry_lines(entries[0].id),
            (std::vector<LedgerLineView>{{"1700", "10.01", ""}, {"8100", "-10.01", ""}}));

  // Nothing left to expire: nothing written. Only single-purpose: no entry, no settings.
  ASSERT_TRUE(shop.run("expire_vouchers", std::nullopt));
  expiring(shop.single, "4", shop.today - 2);
  shop.settings({{"voucher_breakage_account", Value()}});
  ASSERT_TRUE(shop.run("expire_vouchers", std::nullopt));
  EXPECT_EQ(shop.rows("entry").size(), 1u);
}

}  // namespace
}  // namespace tarnivel
