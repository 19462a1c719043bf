// The property, lending, pawnshop and non-profit modules over the release the product
// ships, with the whole registry: what was booked or promised stays as it was. A settled
// pawn loan and a booked gift keep what their entries were booked with, a copy held for
// one borrower is not lent to another, and notice never lengthens a fixed term.
#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"
#include "logic/registry/registry.h"
#include "release/release_fixture.h"

namespace tarnivel::property_product_release_test {
namespace {

using namespace property_test;

using release_test::product_release_text;

class PropertyInTheProductRelease : public ::testing::Test {
 protected:
  Books books{MODULES, product_release_text()};
  std::uint64_t customer = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t other = books.insert("relation", {{"name", text("Visser")}});

  std::uint64_t account(const char* code_text, const char* type) {
    return books.insert("ledger_account", {{"code", code(code_text)}, {"name", text(code_text)},
                                           {"type", books.choice("ledger_account", "type", type)},
                                           {"side", books.choice("ledger_account", "side", "debit")}});
  }
  // A ledger account shipped under the key, as the release's chart ships it.
  std::uint64_t shipped(const char* key, const char* code_text, const char* type) {
    const std::uint64_t id = account(code_text, type);
    books.insert("shipped", {{"table", text("ledger_account")}, {"key", code(key)},
                             {"row", Value::AnyReference{books.table("ledger_account").number, id}}});
    return id;
  }
  std::uint64_t money_journal(const char* code_text, const char* type, const char* account_code) {
    return books.insert("journal", {{"code", code(code_text)}, {"name", text(code_text)},
                                    {"type", books.choice("journal", "type", type)},
                                    {"account", ref(account(account_code, "balance"))}});
  }
  std::string changed(std::string_view table, std::uint64_t id, std::string_view column, Value value) {
    auto done = books.change(table, id, {{column, std::move(value)}});
    return done ? "" : body(done.error());
  }
};

TEST_F(PropertyInTheProductRelease, APaidOutLoanAndABookedGiftKeepWhatWasBooked) {
  money_journal("KAS", "cash", "1000");
  money_journal("BNK", "bank", "1100");
  shipped("pawnshop.pawn_loans_outstanding", "1230", "balance");
  shipped("pawnshop.pawn_loan_interest", "8400", "result");
  shipped("nonprofit.donations_and_gifts", "8020", "result");

  const std::uint64_t loan = books.insert("pawn_loan", {{"date", day("2026-01-15")}, {"customer", ref(customer)},
                                                        {"id_document_number", text("NX1234567")},
                                                        {"description", text("Gouden ring")},
                                                        {"principal", amount("250.00")},
                                                        {"interest", exact_percentage("0.03")},
                                                        {"term", span_of(3, TimeUnit::Month)}});
  // A running loan is corrected with its payout booked back and again; a redeemed one
  // keeps what it was paid out with.
  EXPECT_EQ(changed("pawn_loan", loan, "principal", amount("300.00")), "");
  EXPECT_EQ(changed("pawn_loan", loan, "customer", ref(other)), "");
  EXPECT_EQ(changed("pawn_loan", loan, "description", text("Zilveren ring")), "");
  EXPECT_EQ(books.ids_where("entry", "source", Value::AnyReference{books.table("pawn_loan").number, loan}).size(), 5u);
  EXPECT_EQ(changed("pawn_loan", loan, "state", books.choice("pawn_loan", "state", "redeemed")), "");
  EXPECT_EQ(changed("pawn_loan", loan, "principal", amount("250.00")), state_body("redeemed"));

  const std::uint64_t gift = books.insert("gift", {{"donor", ref(customer)}, {"amount", amount("100.00")},
                                                   {"date", day("2026-04-01")}});
  ASSERT_TRUE(books.cell_of("gift", gift, "entry").is<Value::Reference>());
  EXPECT_EQ(changed("gift", gift, "amount", amount("150.00")),
            invalid_body("amount", "a booked gift keeps the amount it was booked with", "Amount"));
  EXPECT_EQ(changed("gift", gift, "entry", Value()),
            invalid_body("entry", "a booked gift keeps the entry it was booked with", "Reference"));
}

TEST_F(PropertyInTheProductRelease, ACopyHeldForABorrowerGoesToThatBorrower) {
  const std::uint64_t item = books.insert("lending_item", {{"title", text("De avonden")},
                                                           {"loan_term", span_of(3, TimeUnit::Week)}});
  const std::uint64_t copy = books.insert("lending_copy", {{"item", ref(item)},
                                                           {"state", books.choice("lending_copy", "state", "reserved")}});
  books.insert("lending_reservation", {{"item", ref(item)}, {"borrower", ref(customer)}, {"copy", ref(copy)},
                                       {"state", books.choice("lending_reservation", "state", "ready")}});
  auto to_other = books.run("lend", copy, R"({"borrower": )" + std::to_string(other) + "}");
  ASSERT_FALSE(to_other);
  EXPECT_EQ(body(to_other.error()), invalid_body("borrower", "the copy is held for another borrower's reservation"));
  EXPECT_EQ(books.choice_of("lending_copy", copy, "state"), "reserved");
  auto to_customer = books.run("lend", copy, R"({"borrower": )" + std::to_string(customer) + "}");
  ASSERT_TRUE(to_customer) << body(to_customer.error());
  EXPECT_EQ(books.choice_of("lending_copy", copy, "state"), "lent");
}

TEST_F(PropertyInTheProductRelease, NoticeKeepsAnEarlierEnd) {
  // A fixed term running out in ten days; a month's notice given today would end it at
  // the end of next month.
  const Value ends = Value::Date{today_of(begin_read(*books.engine, system_context())) + 10};
  const std::uint64_t unit = books.insert("property_unit", {{"name", text("Kade 1A")}});
  const std::uint64_t lease = books.insert("lease", {{"tenant", ref(customer)}, {"unit", ref(unit)},
                                                     {"start", day("2025-01-01")}, {"end", ends},
                                                     {"rent", amount("800.00")},
                                                     {"state", books.choice("lease", "state", "active")}});
  auto noticed = books.run("give_notice", lease);
  ASSERT_TRUE(noticed) << body(noticed.error());
  EXPECT_EQ(books.choice_of("lease", lease, "state"), "notice");
  EXPECT_EQ(books.cell_of("lease", lease, "end"), ends);
}

}  // namespace
}  // namespace tarnivel
