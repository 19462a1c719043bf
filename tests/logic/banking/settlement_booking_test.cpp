/*
 * Checks the action book_settlement, which turns a settlement that was paid out into one balanced
 * ledger entry: the net on the clearing account, the fees and their VAT on their own accounts, and
 * the receivables per client against them. A test fills a settlement, calls pay_out and then
 * booked, which runs the action and returns the lines of the entry as texts. These are compared
 * whole, so positions, signs and order are checked along with the amounts.
 */
#include "logic/banking/settlement_booking.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "logic/banking/bank_fixture.h"
#include "logic/core/module.h"

namespace tarnivel::settlement_booking_test {
namespace {

using namespace bank_test;

// Adds two clients to the Payouts books, with the steps that the tests share. The clients can be
// inserted while the members are initialized because the base class is constructed before them.
struct Booking : Payouts {
  std::uint64_t client = insert("relation", {{"name", text("Client")}});
  std::uint64_t other_client = insert("relation", {{"name", text("Other")}});

  // Sets the state from which the tests book. A refused write is recorded as a failure but does
  // not stop the test, so the booking after it may fail as well.
  void pay_out(std::uint64_t settlement) {
    auto done = change("settlement", settlement, {{"state", choice("settlement", "state", "paid_out")}});
    if (!done) ADD_FAILURE() << body(done.error());
  }
  // The entry's lines in position order, as "position account amount relation".
  std::vector<std::string> entry_lines(const Value& entry) {
    // Names in place of ids keep the expected lines readable. An account other than these four
    // makes names.at throw std::out_of_range, so a line on an unexpected account does not go
    // unseen.
    const std::map<std::uint64_t, std::string> names = {
        {clearing, "clearing"}, {fees_ledger, "fees"}, {vat_receivable, "vat"}, {receivables, "receivables"}};
    FoundTable t = table("ledger_line");
    std::vector<Row> lines;
    for (const Row& row : rows("ledger_line"))
      if (cell(t.table, row, "entry") == entry) lines.push_back(row);
    // Sorted here so that the result does not depend on the order in which the table gives its
    // rows.
    std::sort(lines.begin(), lines.end(), [&](const Row& a, const Row& b) {
      return position_of_row(t.table, a) < position_of_row(t.table, b);
    });
    std::vector<std::string> texts;
    for (const Row& row : lines) {
      const auto* account = cell(t.table, row, "account").get_if<Value::Reference>();
      const auto* relation = cell(t.table, row, "relation").get_if<Value::Reference>();
      // A line without a position shows as 0, which differs from the expected lines, as they count
      // from 1. Every relation that is not client shows as other, so a test with a third relation
      // could not tell the two apart.
      texts.push_back(std::to_string(position_of_row(t.table, row).value_or(0)) + " " +
                      (account ? names.at(account->id) : "-") + " " +
                      format_decimal(cell_decimal(cell(t.table, row, "amount")), 2, 2) + " " +
                      (relation == nullptr ? "-" : relation->id == client ? "client" : "other"));
    }
    return texts;
  }
  // Runs the booking and reads the entry the settlement then refers to. After a refusal it returns
  // no lines, so the caller's comparison fails next to the error recorded here.
  std::vector<std::string> booked(std::uint64_t settlement) {
    auto answer = run("book_settlement", settlement);
    if (!answer) {
      ADD_FAILURE() << body(answer.error());
      return {};
    }
    EXPECT_EQ(choice_of("settlement", settlement, "state"), "booked");
    return entry_lines(cell_of("settlement", settlement, "entry"));
  }
};

TEST(BookSettlement, BooksThePayoutAgainstTheReceivablesOfEachClient) {
  Booking books;
  // Fees of 1.00 and VAT of 0.21 leave 58.79 of the 60.00 paid. The client's 30.00 and 20.00
  // become one line of -50.00, and the 10.00 without a relation has its own line ahead of it.
  const std::uint64_t s = books.settlement(100, 21);
  books.payment(3000, ref(s), {{"relation", ref(books.client)}});
  const std::uint64_t second = books.payment(2000, ref(s), {{"relation", ref(books.client)}});
  books.payment(1000, ref(s));
  EXPECT_EQ(books.totals(s), "60.00 0.00 0.00 58.79");
  books.pay_out(s);
  EXPECT_EQ(books.booked(s), (std::vector<std::string>{"1 clearing 58.79 -", "2 fees 1.00 -", "3 vat 0.21 -",
                                                       "4 receivables -10.00 -", "5 receivables -50.00 client"}));
  const Value entry = books.cell_of("settlement", s, "entry");
  const auto* id = entry.get_if<Value::Reference>();
  ASSERT_NE(id, nullptr);
  const FoundTable entries = books.table("entry");
  EXPECT_EQ(books.cell_of("entry", id->id, "journal"), ref(books.general));
  EXPECT_EQ(books.cell_of("entry", id->id, "date"), day("2026-03-31"));
  EXPECT_EQ(books.cell_of("entry", id->id, "description"), text("PO-1"));
  // The link goes both ways: the settlement refers to the entry, and the entry names the
  // settlement as its source.
  EXPECT_EQ(books.cell_of("entry", id->id, "source"), any(books.table("settlement"), s));
  EXPECT_EQ(books.choice_of("entry", id->id, "state"), "final");
  // Its totals are frozen from now on; a second booking is refused by the state.
  ASSERT_TRUE(books.change("online_payment", second, {{"amount", cents(1)}}));
  EXPECT_EQ(books.totals(s), "60.00 0.00 0.00 58.79");
  auto again = books.run("book_settlement", s);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "state");
  (void)entries;
}

TEST(BookSettlement, RefundsAndChargebacksGoBackToTheirClient) {
  Booking books;
  const std::uint64_t s = books.settlement(100, 21);
  const std::uint64_t paid = books.payment(3000, ref(s), {{"relation", ref(books.client)}});
  books.payment(2000, ref(s), {{"relation", ref(books.client)}});
  books.payment(1000, ref(s));
  // A refund in the settlement counts even when its state is failed: it lowers the client's 50.00
  // to 45.00, and the booking sets it to refunded.
  const std::uint64_t refund = books.refund(500, paid, ref(s), "failed");
  // Of another client whose payment lies in no settlement: still that client's.
  const std::uint64_t elsewhere = books.payment(800, Value(), {{"relation", ref(books.other_client)}});
  books.chargeback(800, elsewhere, ref(s));
  books.pay_out(s);
  // The net is 60.00 - 5.00 - 8.00 - 1.21 = 45.79. The other client has a chargeback and no
  // payment in this settlement, so its receivable goes up and the line is positive.
  EXPECT_EQ(books.booked(s), (std::vector<std::string>{"1 clearing 45.79 -", "2 fees 1.00 -", "3 vat 0.21 -",
                                                       "4 receivables -10.00 -", "5 receivables -45.00 client",
                                                       "6 receivables 8.00 other"}));
  EXPECT_EQ(books.choice_of("payment_refund", refund, "state"), "refunded");
}

TEST(BookSettlement, PartiesDocumentsAndPayments) {
  Booking books;
  const FoundTable sales = books.table("sales_document");
  const FoundTable orders = books.table("shop_order");
  const FoundTable purchases = books.table("purchase_document");
  const std::uint64_t invoice = books.insert("sales_document", {{"state", books.choice("sales_document", "state", "sent")},
                                                                {"addressee", ref(books.client)},
                                                                {"open", cents(4000)}});
  const std::uint64_t unaddressed = books.insert("sales_document", {{"open", cents(300)}});
  const std::uint64_t order = books.insert("shop_order", {{"customer", ref(books.other_client)}});
  const std::uint64_t bill = books.insert("purchase_document", {{"open", cents(500)}});
  // No date: booked today. No fees: the entry starts with the clearing line alone.
  const std::uint64_t s = books.insert("settlement", {{"provider", ref(books.provider)}});
  // These payments name no relation, so the party comes from the document: the addressee of the
  // sales document or the customer of the order. The bill and the invoice without an addressee
  // give no party, and their 5.00 and 3.00 share one line of -8.00.
  const std::uint64_t by_invoice = books.payment(4000, ref(s), {{"document", any(sales, invoice)}});
  books.payment(1500, ref(s), {{"document", any(orders, order)}});
  books.payment(500, ref(s), {{"document", any(purchases, bill)}});
  books.payment(300, ref(s), {{"document", any(sales, unaddressed)}, {"relation", Value()}});
  books.pay_out(s);
  EXPECT_EQ(books.booked(s), (std::vector<std::string>{"1 clearing 63.00 -", "2 receivables -8.00 -",
                                                       "3 receivables -40.00 client",
                                                       "4 receivables -15.00 other"}));
  const std::int32_t today = today_of(begin_read(*books.engine, system_context()));
  // Only the payments of existing sales documents become payments of kind "none".
  const FoundTable payments = books.table("payment");
  auto rows = books.rows("payment");
  // Asserted before the rows are indexed. The checks below expect them in the order in which their
  // online payments were made.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(cell(payments.table, rows[0], "document"), any(sales, invoice));
  EXPECT_EQ(cell(payments.table, rows[0], "amount"), cents(4000));
  EXPECT_EQ(cell(payments.table, rows[0], "date"), Value(Value::Date{today}));
  EXPECT_EQ(cell(payments.table, rows[0], "kind"), books.choice("payment", "kind", "none"));
  // The source is the online payment and not the settlement, so the row leads back to the one
  // payment it came from.
  EXPECT_EQ(cell(payments.table, rows[0], "source"), any(books.table("online_payment"), by_invoice));
  EXPECT_EQ(cell(payments.table, rows[1], "document"), any(sales, unaddressed));
}

TEST(BookSettlement, LinesOfNothingAreLeftOut) {
  Booking books;
  // Net 0.00: no clearing line, and the rest keeps consecutive positions.
  const std::uint64_t s = books.settlement(100, 21);
  // Equals the fees with their VAT, and the other payment is refunded whole: 1.21 + 10.00 - 10.00
  // - 1.21 leaves a net of 0.00.
  books.payment(121, ref(s), {{"relation", ref(books.other_client)}});
  // A client whose payments and refunds cancel out has no line.
  const std::uint64_t paid = books.payment(1000, ref(s), {{"relation", ref(books.client)}});
  books.refund(1000, paid, ref(s));
  books.pay_out(s);
  EXPECT_EQ(books.booked(s), (std::vector<std::string>{"1 fees 1.00 -", "2 vat 0.21 -", "3 receivables -1.21 other"}));
}

TEST(BookSettlement, Refusals) {
  // Each case spoils one thing in books that could otherwise be booked, and holds the exact
  // refusal that must follow.
  const struct Case {
    const char* label;
    std::function<void(Booking&, std::uint64_t settlement)> setup;
    std::string body;
  } cases[] = {
      {"booked before", [](Booking& b, std::uint64_t s) {
         // Gives the settlement an entry while its state stays paid_out. The refusal reports
         // booked all the same, so having an entry is enough to be refused.
         auto entry = b.book(b.general, "2026-01-01", {line(b.clearing, 100), line(b.fees_ledger, -100)});
         // A failed ASSERT_TRUE returns from the lambda only, and the loop below carries on with
         // the case.
         ASSERT_TRUE(b.change("settlement", s, {{"entry", ref(*entry)}}));
       }, R"({"code":"state","params":{},"column":null,"state":"booked"})"},
      {"no provider", [](Booking& b, std::uint64_t s) { ASSERT_TRUE(b.change("settlement", s, {{"provider", Value()}})); },
       R"({"code":"missing","params":{},"column":null})"},
      {"no clearing account", [](Booking& b, std::uint64_t) {
         ASSERT_TRUE(b.change("payment_provider", b.provider, {{"clearing_account", Value()}}));
       }, R"({"code":"invalid","params":{"why":"the provider names no clearing account"},"column":null})"},
      {"no fees account", [](Booking& b, std::uint64_t) {
         ASSERT_TRUE(b.change("payment_provider", b.provider, {{"fees_account", Value()}}));
       }, R"({"code":"invalid","params":{"why":"the provider names no fees account"},"column":null})"},
      {"no receivables account", [](Booking& b, std::uint64_t) { b.settings({{"receivables_account", Value()}}); },
       R"({"code":"invalid","params":{"why":"the settings name no receivables_account"},"column":null})"},
      {"no VAT account", [](Booking& b, std::uint64_t) { b.settings({{"vat_receivable_account", Value()}}); },
       R"({"code":"invalid","params":{"why":"the settings name no vat_receivable_account"},"column":null})"},
      {"no general journal", [](Booking& b, std::uint64_t) {
         // Retypes the general journal as a bank journal, which leaves the books without one of
         // the type the booking looks for.
         ASSERT_TRUE(b.change("journal", b.general, {{"type", b.choice("journal", "type", "bank")}}));
       }, R"({"code":"invalid","params":{"why":"no general journal"},"column":null})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Booking books;
    const std::uint64_t s = books.settlement(100, 21);
    const std::uint64_t paid = books.payment(1000, ref(s), {{"relation", ref(books.client)}});
    const std::uint64_t refund = books.refund(100, paid, ref(s));
    books.pay_out(s);
    // Comes after pay_out, so what is spoiled here can only affect the booking and not the steps
    // that prepare it.
    c.setup(books, s);
    // Counted after the setup, because the first case books an entry of its own.
    const std::size_t entries = books.rows("entry").size();
    auto refused = books.run("book_settlement", s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(body(refused.error()), c.body);
    // A refusal must change nothing: the settlement keeps its state, the refund stays pending and
    // no entry is added.
    EXPECT_EQ(books.choice_of("settlement", s, "state"), "paid_out");
    EXPECT_EQ(books.choice_of("payment_refund", refund, "state"), "pending");
    EXPECT_EQ(books.rows("entry").size(), entries);
    EXPECT_TRUE(books.rows("payment").empty());
  }

  // Without VAT on the fees the VAT account is not asked for.
  Booking books;
  // The setting that is refused in the case without a VAT account is no obstacle here, as the VAT
  // is 0. The net is 10.00 - 1.00 = 9.00, and the entry has no VAT line.
  books.settings({{"vat_receivable_account", Value()}});
  const std::uint64_t s = books.settlement(100, 0);
  books.payment(1000, ref(s));
  books.pay_out(s);
  EXPECT_EQ(books.booked(s), (std::vector<std::string>{"1 clearing 9.00 -", "2 fees 1.00 -", "3 receivables -10.00 -"}));

  auto w = books.write();
  const boost::json::object arguments;
  // Made by hand to call the action without a settlement, which run does not allow for, as it is
  // given an id. The answer is the same as for a row that cannot be found.
  ActionCall call{std::nullopt, w, books.state, arguments, 0};
  EXPECT_EQ(body(book_settlement(call).error()), R"({"code":"missing","params":{},"column":null})");
}

}  // namespace
}  // namespace tarnivel
