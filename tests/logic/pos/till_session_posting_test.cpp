/*
 * Checks the ledger entry that post_session makes of a till session: which accounts get which
 * amounts, and what happens to the orders and the session. A test opens a session, sells into it,
 * and runs close_and_post, because posting works on a session that has been closed first.
 * entry_of_session then finds the entry and lines_of turns its lines into short texts that are
 * compared as a whole. Debits are positive and credits negative, so the amounts of an entry add up
 * to zero.
 */
#include "logic/pos/till_session_posting.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "logic/pos/pos_fixture.h"
#include "logic/pos/till_orders.h"

namespace tarnivel::till_session_posting_test {
namespace {

using namespace pos_test;

struct Posting : Till {
  // A till that rounds to five cents, for the sales that need a rounding difference.
  std::uint64_t market = insert("till", {{"code", code("K2")},
                                         {"name", text("Markt")},
                                         {"journal", ref(cash_journal)},
                                         {"rounding", choice("till", "rounding", "five_cents")}});

  // Sets the price on the line itself, so the amounts in a test do not hang on the product's own
  // price.
  CellList priced(std::uint64_t product, const char* amount, const char* quantity = "1") {
    return {{"product", ref(product)}, {"quantity", qty(quantity)}, {"price", unit_price(amount)}};
  }
  // Hands back the error of closing if that fails, so a caller sees one result for both steps.
  // After a failed post the session has still been closed and stays in "closing".
  std::expected<boost::json::object, ApiError> close_and_post(std::uint64_t session) {
    auto closed = run("close_session", session);
    if (!closed) return std::unexpected(std::move(closed.error()));
    return run("post_session", session);
  }
  std::uint64_t entry_of_session(std::uint64_t session) {
    const Value& entry = cell_of("till_session", session, "entry");
    // 0 stands for a session without an entry.
    return entry.is<Value::Reference>() ? entry.get<Value::Reference>().id : 0;
  }
  // "position code amount [vat vat_amount] [code of the VAT code] [relation]" per line.
  std::vector<std::string> lines_of(std::uint64_t entry) {
    FoundTable t = table("ledger_line");
    // Keyed by position so the texts come out in entry order whatever order the rows have. The
    // position itself is not part of the text.
    std::map<std::int64_t, std::string> by_position;
    for (const Row& row : rows("ledger_line")) {
      if (cell(t.table, row, "entry") != ref(entry)) continue;
      std::string text =
          code_of(cell(t.table, row, "account").get<Value::Reference>().id) + " " + money(cell(t.table, row, "amount"));
      if (!cell(t.table, row, "vat_amount").is_null()) text += " vat " + money(cell(t.table, row, "vat_amount"));
      if (const auto* vat_code = cell(t.table, row, "vat_code").get_if<Value::Reference>()) {
        text += " " + std::string(cell_text(cell_of("vat_code", vat_code->id, "code")));
      }
      if (cell(t.table, row, "relation") == ref(client)) text += " client";
      by_position[cell(t.table, row, "position").get<Value::Integer>().value] = text;
    }
    std::vector<std::string> out;
    std::int64_t expected = 1;
    for (const auto& [position, text] : by_position) {
      // Positions must run 1, 2, 3 without a gap. Two lines on one position would share a key and
      // leave one text too few for the caller's comparison.
      EXPECT_EQ(position, expected++);
      out.push_back(text);
    }
    return out;
  }
};

// Each sale of 10.00 is split and rounded by itself into 8.26 net and 1.74 VAT; three of them give
// 24.78 and 5.22. Splitting the 30.00 in one go would give 24.79, so the merge adds up rounded
// lines and does not work back from the total.
TEST(PostSession, LinesMergePerAccountAndVatCode) {
  Posting shop;
  const std::uint64_t session = shop.open_session();
  std::vector<std::uint64_t> orders;
  for (int i = 0; i < 3; ++i) {
    orders.push_back(shop.paid_sale(session, {shop.priced(shop.coffee, "10.00")}, {{shop.cash_method, "10.00"}}));
  }
  auto posted = shop.close_and_post(session);
  ASSERT_TRUE(posted) << body(posted.error());
  const std::uint64_t entry = shop.entry_of_session(session);
  ASSERT_NE(entry, 0u);
  EXPECT_EQ(shop.lines_of(entry), (std::vector<std::string>{"8000 -24.78 vat -5.22 V21", "1520 -5.22", "1000 30.00"}));
  EXPECT_EQ(shop.state_of("till_session", session), "closed");
  EXPECT_EQ(shop.state_of("entry", entry), "final");
  EXPECT_EQ(shop.cell_of("entry", entry, "journal"), ref(shop.cash_journal));
  EXPECT_EQ(shop.cell_of("entry", entry, "source"), any(shop.table("till_session").number, session));
  const Value number = Value::Text{serial(shop.cell_of("till_session", session, "number"))};
  EXPECT_EQ(shop.cell_of("entry", entry, "description"), number);
  // The entry is dated by the local day on which the session closed, not by the raw timestamp.
  EXPECT_EQ(
      shop.cell_of("entry", entry, "date"),
      Value(Value::Date{*local_date_of_timestamp(shop.write(), shop.cell_of("till_session", session, "closed"))}));
  for (std::uint64_t order : orders) EXPECT_EQ(shop.state_of("till_order", order), "posted");

  auto again = shop.run("post_session", session);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
}

// One session with a sale on account, a rounded cash sale, a card sale with a tip and a cancelled
// sale, plus a cash shortage. It pins down how these share one entry.
TEST(PostSession, EveryKindOfAmount) {
  Posting shop;
  const std::uint64_t session = shop.open_session(shop.market);
  const std::uint64_t later = shop.paid_sale(session, {shop.priced(shop.bread, "2.50", "2")},
                                             {{shop.later_method, "5.00"}}, {{"customer", ref(shop.client)}});
  const std::uint64_t rounded =
      shop.paid_sale(session, {shop.priced(shop.coffee, "9.98")}, {{shop.cash_method, "10.00"}});
  shop.paid_sale(session, {shop.priced(shop.coffee, "12.35")}, {{shop.card_method, "13.35"}}, {{"tip", cash("1.00")}});
  const Till::Sale cancelled = shop.sell(session, {shop.priced(shop.coffee, "5.00")}, {{shop.cash_method, "5.00"}});
  // The 5.00 of the cancelled order must stay out of the entry and out of the expected cash.
  ASSERT_TRUE(shop.run("cancel_till_order", cancelled.order));
  // The drawer should hold the 10.00 of the rounded sale, so a count of 8.50 is 1.50 short. Cash
  // is then booked at what was counted, and the shortage goes to 8990.
  ASSERT_TRUE(shop.change("till_session", session, {{"counted_cash", cash("8.50")}}));
  // post_order runs ahead of the session here, yet the order's revenue and receivable still belong
  // to the session's entry.
  ASSERT_TRUE(shop.run("post_order", later));

  auto posted = shop.close_and_post(session);
  ASSERT_TRUE(posted) << body(posted.error());
  EXPECT_EQ(money(shop.cell_of("till_session", session, "difference")), "-1.50");
  // Coffee at 9.98 and 12.35 is 8.25 + 10.21 = 18.46 net and 1.73 + 2.14 = 3.87 VAT. The card line
  // of 13.35 includes the tip, which is credited on 4990. The bread of 5.00 is owed by the client,
  // so that line carries the relation. Debits and credits both come to 28.35.
  EXPECT_EQ(shop.lines_of(shop.entry_of_session(session)),
            (std::vector<std::string>{"8000 -18.46 vat -3.87 V21", "1520 -3.87", "1521 -0.41", "1000 8.50",
                                      "4999 -0.02", "1050 13.35", "4990 -1.00", "8990 1.50", "8010 -4.59 vat -0.41 V9",
                                      "1300 5.00 client"}));
  EXPECT_EQ(shop.state_of("till_order", rounded), "posted");
  EXPECT_EQ(shop.state_of("till_order", cancelled.order), "cancelled");
  // The bread left stock once, although post_order moved it before the session did.
  EXPECT_EQ(shop.rows("stock_move").size(), 1u);
}

TEST(PostSession, AnInvoicedOrderIsTheInvoices) {
  Posting shop;
  const std::uint64_t session = shop.open_session(shop.market);
  const std::uint64_t order = shop.paid_sale(session, {shop.priced(shop.coffee, "9.98")}, {{shop.cash_method, "10.00"}},
                                             {{"customer", ref(shop.client)}});
  auto invoiced = shop.run("invoice_order", order);
  ASSERT_TRUE(invoiced) << body(invoiced.error());
  auto posted = shop.close_and_post(session);
  ASSERT_TRUE(posted) << body(posted.error());
  EXPECT_EQ(shop.lines_of(shop.entry_of_session(session)),
            (std::vector<std::string>{"1000 10.00", "4999 -0.02", "1300 -9.98 client"}));
  EXPECT_EQ(shop.state_of("till_order", order), "invoiced");
  EXPECT_TRUE(shop.rows("stock_move").empty());
}

TEST(PostSession, WhatDoesNotAddUpGoesToTheDifferenceAccount) {
  Posting shop;
  const std::uint64_t session = shop.open_session();
  // Written as sold at once, with a payment short of its gross: the entry still balances.
  const Till::Sale sale = shop.sell(session, {shop.priced(shop.coffee, "3.00")}, {{shop.card_method, "2.00"}},
                                    {{"state", shop.choice("till_order", "state", "paid")}});
  ASSERT_TRUE(sale.answer) << body(sale.answer.error());
  auto posted = shop.close_and_post(session);
  ASSERT_TRUE(posted) << body(posted.error());
  EXPECT_EQ(shop.lines_of(shop.entry_of_session(session)),
            (std::vector<std::string>{"8000 -2.48 vat -0.52 V21", "1520 -0.52", "1050 2.00", "8990 1.00"}));
}

// A session without sales still gets an entry, just one without lines, so the session does refer
// to something afterwards.
TEST(PostSession, AnEmptySessionBooksAnEmptyEntry) {
  Posting shop;
  const std::uint64_t session = shop.open_session();
  auto posted = shop.close_and_post(session);
  ASSERT_TRUE(posted) << body(posted.error());
  const std::uint64_t entry = shop.entry_of_session(session);
  ASSERT_NE(entry, 0u);
  EXPECT_TRUE(shop.lines_of(entry).empty());
}

// The text in why is both the label of the case and the reason expected in the error. Each case
// sells something that needs the account, then removes it, and expects posting to fail as a whole.
TEST(PostSession, AMissingAccountIsNamed) {
  struct Case {
    const char* why;
    CellList settings;
    std::function<void(Posting&, std::uint64_t)> sell;
  };
  const Case cases[] = {
      {"the settings name no revenue_account",
       {{"revenue_account", Value()}},
       [](Posting& shop, std::uint64_t s) {
         shop.paid_sale(s, {shop.line_of(shop.coffee)}, {{shop.card_method, "2.50"}});
       }},
      {"the settings name no tips_account",
       {{"tips_account", Value()}},
       [](Posting& shop, std::uint64_t s) {
         shop.paid_sale(s, {shop.line_of(shop.coffee)}, {{shop.card_method, "3.00"}}, {{"tip", cash("0.50")}});
       }},
      {"the settings name no receivables_account",
       {{"receivables_account", Value()}},
       [](Posting& shop, std::uint64_t s) {
         shop.paid_sale(s, {shop.line_of(shop.coffee)}, {{shop.later_method, "2.50"}},
                        {{"customer", ref(shop.client)}});
       }},
      {"a payment method names no account",
       {},
       [](Posting& shop, std::uint64_t s) {
         // This method is set up on the general journal, and posting finds no account for its
         // payment.
         const std::uint64_t other = shop.method("CHQ", "Cheque", "other", shop.general_journal);
         shop.paid_sale(s, {shop.line_of(shop.coffee)}, {{other, "2.50"}});
       }},
      {"no account for the VAT of a till line",
       {{"vat_payable_account", Value()}},
       [](Posting& shop, std::uint64_t s) {
         shop.paid_sale(s, {{{"product", ref(shop.coffee)}, {"vat_code", ref(shop.ivb)}}},
                        {{shop.card_method, "2.50"}});
         // A VAT line can take its account from the VAT code or from the settings, so both are
         // emptied. This ASSERT leaves just the lambda; the test itself goes on.
         ASSERT_TRUE(shop.change("vat_code", shop.ivb, {{"payable_account", Value()}}));
       }},
      {"the settings name no pos_difference_account",
       {{"pos_difference_account", Value()}},
       [](Posting& shop, std::uint64_t s) {
         // No sales, so 0.00 is expected and the counted 1.00 is a difference that needs an
         // account.
         ASSERT_TRUE(shop.change("till_session", s, {{"counted_cash", cash("1.00")}}));
       }},
  };
  for (const Case& c : cases) {
    // A new shop per case keeps an emptied setting or a session stuck in "closing" from reaching
    // the next one.
    Posting shop;
    const std::uint64_t session = shop.open_session();
    c.sell(shop, session);
    // Emptied after the sale, so it is posting that meets the missing account.
    for (const auto& setting : c.settings) shop.settings({setting});
    auto posted = shop.close_and_post(session);
    ASSERT_FALSE(posted) << c.why;
    EXPECT_EQ(body(posted.error()),
              R"({"code":"invalid","params":{"why":")" + std::string(c.why) + R"("},"column":null})");
    // Closing has taken effect, but the failed posting leaves no entry behind, not even a partial
    // one.
    EXPECT_EQ(shop.state_of("till_session", session), "closing") << c.why;
    EXPECT_TRUE(shop.rows("entry").empty()) << c.why;
  }
}

TEST(PostSession, ASessionIsBookedOnce) {
  Posting shop;
  const std::uint64_t first = shop.open_session();
  ASSERT_TRUE(shop.close_and_post(first));
  const std::uint64_t second = shop.open_session();
  ASSERT_TRUE(shop.run("close_session", second));
  // Puts an entry on a session that was closed but not posted. Its state would allow posting, so
  // the refusal comes from the entry and answers "posted".
  ASSERT_TRUE(shop.change("till_session", second, {{"entry", ref(shop.entry_of_session(first))}}));
  auto refused = shop.run("post_session", second);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), state_body("posted"));
}

}  // namespace
}  // namespace tarnivel
