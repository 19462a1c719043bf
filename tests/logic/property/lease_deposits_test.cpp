/*
 * Checks how a lease deposit is settled with a credit note to the tenant. Releasing writes one
 * line that takes the whole deposit off the deposits account; withholding writes the same line
 * and, if something is kept, a second one that books the kept part as other income. The fixture
 * sets up those two accounts and turns the stored notes into texts, so the tests compare whole
 * documents. The handlers are called directly with a fixed date.
 */
#include "logic/property/lease_deposits.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::lease_deposits_test {
namespace {

using namespace property_test;

class LeaseDeposits : public ::testing::Test {
 protected:
  PropertyBooks books;
  std::uint64_t tenant = books.insert("relation", {{"name", text("Jansen")}});
  std::uint64_t flat = books.insert("property_unit", {{"name", text("Kade 1A")}});
  std::uint64_t held = books.shipped_account("rental.deposits_held", "1460", "balance", "credit");
  std::uint64_t other_income = books.shipped_account("other_income", "8900", "result", "credit");

  std::uint64_t lease(std::optional<std::string_view> deposit) {
    const std::uint64_t id = books.insert("lease", {{"tenant", ref(tenant)}, {"unit", ref(flat)},
                                                    {"start", day("2025-01-01")}});
    if (deposit) {
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_TRUE(books.change("lease", id, {{"deposit", amount(*deposit)}}));
    }
    return id;
  }
  // "description quantity price account vat" of each line of each credit note, the notes
  // in id order, with the note's date and client first.
  std::vector<std::string> credit_notes() {
    FoundTable documents = books.table("sales_document");
    FoundTable lines = books.table("sales_line");
    std::vector<std::string> out;
    for (const Row& note : books.rows("sales_document")) {
      out.push_back(std::string(*enum_choice_of(documents.table, note.values, "type")) + " " +
                    cell_words(cell(documents.table, note, "date")) + " " +
                    cell_words(cell(documents.table, note, "client")));
      for (const Row& line : books.rows_referring("sales_line", "document", note.id)) {
        const Value& account = cell(lines.table, line, "account");
        out.push_back("  " + cell_words(cell(lines.table, line, "description")) + " " +
                      cell_words(cell(lines.table, line, "quantity")) + " " +
                      cell_words(cell(lines.table, line, "price")) + " " +
                      (account.is_null() ? "-" : books.code_of(account.get<Value::Reference>().id)) + " " +
                      (cell(lines.table, line, "vat_code") == ref(books.vvr) ? "VVR" : "?"));
      }
    }
    return out;
  }
};

TEST_F(LeaseDeposits, ReleasingCreditsTheWholeDepositToTheTenant) {
  const std::uint64_t id = lease("1500.00");
  ASSERT_TRUE(books.call_on(release_lease_deposit, "2026-05-01", id));
  const std::string client = " 2026-05-01 " + ref_text(tenant);
  // The deposit line has quantity -1 and the price positive, so the minus sign sits in the
  // quantity.
  EXPECT_EQ(credit_notes(), (std::vector<std::string>{"credit_note" + client, "  Waarborgsom -1 1500.00 1460 VVR"}));
  // Run again, a second note: the action does not look at the deposit's state.
  ASSERT_TRUE(books.call_on(release_lease_deposit, "2026-05-02", id));
  EXPECT_EQ(books.rows("sales_document").size(), 2u);
}

TEST_F(LeaseDeposits, WithholdingKeepsAtMostTheDepositAsOtherIncome) {
  struct Case {
    const char* name;
    std::optional<const char*> deposit;
    const char* params;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"part", "1500.00", R"({"amount": "400.00"})",
       {"  Waarborgsom -1 1500.00 1460 VVR", "  Afrekening waarborgsom 1 400.00 8900 VVR"}},
      {"more than the deposit", "1500.00", R"({"amount": "2000.00"})",
       {"  Waarborgsom -1 1500.00 1460 VVR", "  Afrekening waarborgsom 1 1500.00 8900 VVR"}},
      {"no amount", "1500.00", "{}",
       {"  Waarborgsom -1 1500.00 1460 VVR", "  Afrekening waarborgsom 1 1500.00 8900 VVR"}},
      {"null amount", "1500.00", R"({"amount": null})",
       {"  Waarborgsom -1 1500.00 1460 VVR", "  Afrekening waarborgsom 1 1500.00 8900 VVR"}},
      {"nothing withheld", "1500.00", R"({"amount": "0.00"})", {"  Waarborgsom -1 1500.00 1460 VVR"}},
      {"no deposit", std::nullopt, R"({"amount": "100.00"})", {"  Waarborgsom -1 0.00 1460 VVR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Notes of earlier cases stay in the books, so the count is compared with the one before the
    // call.
    const std::size_t before = books.rows("sales_document").size();
    const std::uint64_t id = lease(c.deposit ? std::optional<std::string_view>(*c.deposit) : std::nullopt);
    ASSERT_TRUE(books.call_on(withhold_lease_deposit, "2026-05-01", id, c.params));
    std::vector<std::string> notes = credit_notes();
    ASSERT_EQ(books.rows("sales_document").size(), before + 1);
    std::vector<std::string> last;
    // Walks back from the end to the nearest header, which gathers the lines of the newest note;
    // inserting at the front restores their order.
    for (std::size_t i = notes.size(); i-- > 0;) {
      if (notes[i].rfind("  ", 0) != 0) break;
      last.insert(last.begin(), notes[i]);
    }
    EXPECT_EQ(last, c.lines);
  }
}

TEST_F(LeaseDeposits, WhatIsRefused) {
  const std::uint64_t id = lease("1500.00");
  struct Case {
    const char* name;
    std::optional<std::uint64_t> row;
    const char* params;
    const char* code;
  };
  // This lease does have a deposit, so the missing tenant is what gets it refused: there is nobody
  // to address the note to.
  const std::uint64_t without_tenant = books.insert("lease", {{"unit", ref(flat)}, {"deposit", amount("10.00")}});
  const Case cases[] = {
      {"no lease", 999, "{}", "missing"},
      {"no tenant", without_tenant, "{}", "missing"},
      {"a bad amount", id, R"({"amount": "much"})", "invalid"},
      {"a negative amount", id, R"({"amount": "-5.00"})", "invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = books.call_on(withhold_lease_deposit, "2026-05-01", c.row, c.params);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, c.code);
  }
  auto released = books.call_on(release_lease_deposit, "2026-05-01", without_tenant);
  ASSERT_FALSE(released);
  EXPECT_EQ(released.error().code, "missing");
  // None of the refusals, of withholding or of releasing, leaves a sales document behind.
  EXPECT_TRUE(books.rows("sales_document").empty());
}

}  // namespace
}  // namespace tarnivel
