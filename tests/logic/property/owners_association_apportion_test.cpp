/*
 * Checks how a yearly budget is split into one invoice per apartment right. The operating costs
 * and the reserve contribution are each multiplied by the right's share and written as separate
 * lines, addressed to whoever owns the right on the first day of the fiscal year. The action
 * refuses to run unless the shares add up to exactly one, each right has an owner and, when there
 * is something to reserve, a reserve account is set. A budget whose invoices still stand cannot be
 * apportioned again.
 */
#include "logic/property/owners_association_apportion.h"

#include <gtest/gtest.h>

#include "logic/property/property_fixture.h"

namespace tarnivel::owners_association_apportion_test {
namespace {

using namespace property_test;

class OwnersAssociationApportion : public ::testing::Test {
 protected:
  // Declared first because the members below write into it while they are being initialised.
  PropertyBooks books;
  std::uint64_t fees = books.shipped_account("membership.membership_fees", "8400", "result", "credit");
  std::uint64_t reserve = books.account("0700", "balance", "credit");
  std::uint64_t year = books.insert("fiscal_year", {{"year", Value::Integer{2026}}, {"start", day("2026-01-01")},
                                                    {"end", day("2026-12-31")}});

  // Done for each test, since the action reads the reserve account from the settings and not from
  // the budget.
  void SetUp() override { books.settings({{"reserve_account", ref(reserve)}}); }

  // A fiscal year of 0 stands for the fixture's own year; a default argument cannot name a member.
  // The operating part goes into a budget line, the reserve part onto the budget itself.
  std::uint64_t budget(std::string_view operating, std::string_view reserve_dotation, std::uint64_t fiscal_year = 0) {
    const std::uint64_t id = books.insert("budget", {{"fiscal_year", ref(fiscal_year ? fiscal_year : year)},
                                                     {"reserve_dotation", amount(reserve_dotation)}});
    books.insert("budget_line", {{"budget", ref(id)}, {"amount", amount(operating)}});
    return id;
  }
  // A right of the share, owned by a new member from `from` to `to`.
  std::uint64_t right(std::int64_t index, std::optional<std::int64_t> numerator, std::optional<std::int64_t> denominator,
                      std::string_view from = "2020-01-01", std::optional<std::string_view> to = std::nullopt,
                      std::string_view state = "active") {
    const std::uint64_t id = books.insert("apartment_right", {{"index_number", Value::Integer{index}}});
    // Left unset when not given, which lets a test see how a right without one half of its
    // fraction is counted.
    if (numerator) {
      EXPECT_TRUE(books.change("apartment_right", id, {{"share_numerator", Value::Integer{*numerator}}}));
    }
    if (denominator) {
      EXPECT_TRUE(books.change("apartment_right", id, {{"share_denominator", Value::Integer{*denominator}}}));
    }
    const std::uint64_t owner = books.insert("relation", {{"name", text("Eigenaar " + std::to_string(index))}});
    books.insert("membership", {{"apartment_right", ref(id)}, {"member", ref(owner)},
                                {"state", books.choice("membership", "state", state)}, {"valid", validity(from, to)}});
    return id;
  }
  std::expected<boost::json::object, ApiError> apportion_budget(std::uint64_t id) {
    return books.run("apportion", id);
  }
  // Per invoice: "right date reference state | position description price account" per line.
  std::vector<std::string> invoices() {
    FoundTable documents = books.table("sales_document");
    FoundTable lines = books.table("sales_line");
    std::vector<std::string> out;
    for (const Row& document : books.rows("sales_document")) {
      std::string text = cell_words(cell(documents.table, document, "apartment_right")) + " " +
                         cell_words(cell(documents.table, document, "date")) + " '" +
                         cell_words(cell(documents.table, document, "reference")) + "' " +
                         std::string(*enum_choice_of(documents.table, document.values, "type"));
      for (const Row& line : books.rows_referring("sales_line", "document", document.id)) {
        // The line's own account tells the two parts apart: 8400 for operating costs, 0700 for the
        // reserve.
        const Value& account = cell(lines.table, line, "account");
        text += " | " + cell_words(cell(lines.table, line, "position")) + " " +
                cell_words(cell(lines.table, line, "description")) + " " +
                cell_words(cell(lines.table, line, "price")) + " " +
                (account.is_null() ? "-" : books.code_of(account.get<Value::Reference>().id)) +
                (cell(lines.table, line, "vat_code") == ref(books.vvr) ? " VVR" : " ?");
      }
      out.push_back(text);
    }
    return out;
  }
};

TEST_F(OwnersAssociationApportion, EachRightIsInvoicedItsShareOfTheBudgetOnceAYear) {
  // Thirds do not come out in whole cents: 100.00 gives 33.33 and 66.67, and 50.00 gives 16.67 and
  // 33.33. Both pairs still add up to the budgeted amount.
  const std::uint64_t id = budget("100.00", "50.00");
  const std::uint64_t third = right(1, 1, 3);
  const std::uint64_t rest = right(2, 2, 3);
  ASSERT_TRUE(apportion_budget(id));
  EXPECT_EQ(invoices(), (std::vector<std::string>{
                            ref_text(third) + " 2026-01-01 '2026' invoice | 1 Exploitatiekosten 2026 33.33 8400 VVR"
                                                " | 2 Dotatie reservefonds 2026 16.67 0700 VVR",
                            ref_text(rest) + " 2026-01-01 '2026' invoice | 1 Exploitatiekosten 2026 66.67 8400 VVR"
                                               " | 2 Dotatie reservefonds 2026 33.33 0700 VVR"}));
  FoundTable documents = books.table("sales_document");
  // The first invoice belongs to the first right, so its client must be the owner made for index
  // 1.
  const Row first = books.rows("sales_document").front();
  EXPECT_EQ(books.cell_of("relation", cell(documents.table, first, "client").get<Value::Reference>().id, "name"),
            text("Eigenaar 1"));

  auto again = apportion_budget(id);
  ASSERT_FALSE(again);
  // Refused because of the invoices made above, which are not void yet.
  EXPECT_EQ(body(again.error()), state_body("apportioned"));
  // Voiding all of them opens the budget again. The void ones stay in the table, so the second run
  // brings the count to 2 + 2 = 4.
  for (const Row& document : books.rows("sales_document"))
    ASSERT_TRUE(books.change("sales_document", document.id, {{"state", books.choice("sales_document", "state", "void")}}));
  ASSERT_TRUE(apportion_budget(id));
  EXPECT_EQ(books.rows("sales_document").size(), 4u);
}

TEST_F(OwnersAssociationApportion, APartOfZeroWritesNoLine) {
  const std::uint64_t only_operating = budget("90.00", "0.00");
  // A numerator of 1 without a denominator counts as one whole, so this single right bears the
  // entire budget.
  right(1, 1, std::nullopt);
  ASSERT_TRUE(apportion_budget(only_operating));
  // A second year gives the other budget its own date and reference. The membership has no end, so
  // the same owner is billed in both.
  const std::uint64_t next_year = books.insert("fiscal_year", {{"year", Value::Integer{2027}}, {"start", day("2027-01-01")},
                                                               {"end", day("2027-12-31")}});
  const std::uint64_t only_reserve = budget("0.00", "40.00", next_year);
  auto reserved = apportion_budget(only_reserve);
  ASSERT_TRUE(reserved) << body(reserved.error());
  const std::vector<std::string> all = invoices();
  ASSERT_EQ(all.size(), 2u);
  // Cuts off the right and the date in front of the reference, which do not matter here.
  EXPECT_EQ(all[0].substr(all[0].find(" '")), " '2026' invoice | 1 Exploitatiekosten 2026 90.00 8400 VVR");
  // The reserve line keeps position 2 even when it is the only one: the positions are fixed per
  // part and not counted.
  EXPECT_EQ(all[1].substr(all[1].find(" '")), " '2027' invoice | 2 Dotatie reservefonds 2027 40.00 0700 VVR");
}

TEST_F(OwnersAssociationApportion, SharesMustMakeOneWholeAndEveryRightAnOwner) {
  const std::uint64_t id = budget("100.00", "0.00");
  // Without any right the sum is 0/1, which is refused like any other sum that is not one.
  auto none = apportion_budget(id);
  ASSERT_FALSE(none);
  EXPECT_EQ(body(none.error()),
            invalid_body("share_numerator", "the shares of the apartment rights make 0/1, not one whole"));
  right(1, 1, 2);
  right(2, 1, 3);
  // 1/2 + 1/3 = 5/6: the shares are added as exact fractions, and the message shows the reduced
  // sum.
  auto five_sixths = apportion_budget(id);
  ASSERT_FALSE(five_sixths);
  EXPECT_EQ(body(five_sixths.error()),
            invalid_body("share_numerator", "the shares of the apartment rights make 5/6, not one whole"));
  // The sixth whose owner left the day before the year: no owner.
  right(3, 1, 6, "2020-01-01", "2025-12-31");
  // The shares now make 5/6 + 1/6 = 1, so the check on the sum passes and the one on owners is
  // reached. A right counts in the sum even when it has no owner.
  auto ownerless = apportion_budget(id);
  ASSERT_FALSE(ownerless);
  EXPECT_EQ(body(ownerless.error()),
            invalid_body("apartment_right", "apartment right 3 has no owner on 2026-01-01"));
  // None of the three refusals left an invoice behind, not even for the two rights that do have an
  // owner.
  EXPECT_TRUE(books.rows("sales_document").empty());
}

TEST_F(OwnersAssociationApportion, OnlyAnActiveMembershipCoveringTheStartMakesTheOwner) {
  const std::uint64_t id = budget("100.00", "0.00");
  // The end date belongs to the membership: ending on 2026-01-01 still makes its member the owner
  // on that day, so the refusal below names only right 2.
  const std::uint64_t ends_on_start = right(1, 1, 2, "2020-01-01", "2026-01-01");
  // Its dates do cover the start, so only the state can rule it out.
  const std::uint64_t lapsed = right(2, 1, 2, "2020-01-01", std::nullopt, "lapsed");
  auto refused = apportion_budget(id);
  ASSERT_FALSE(refused);
  EXPECT_EQ(body(refused.error()), invalid_body("apartment_right", "apartment right 2 has no owner on 2026-01-01"));
  const std::uint64_t owner = books.insert("relation", {{"name", text("Nieuwe eigenaar")}});
  // Begins on the very day that counts, so the first day is included as well. The lapsed
  // membership stays in place and must not be picked.
  books.insert("membership", {{"apartment_right", ref(lapsed)}, {"member", ref(owner)},
                              {"state", books.choice("membership", "state", "active")},
                              {"valid", validity("2026-01-01")}});
  ASSERT_TRUE(apportion_budget(id));
  FoundTable documents = books.table("sales_document");
  std::vector<Value> clients;
  for (const Row& document : books.rows("sales_document")) clients.push_back(cell(documents.table, document, "client"));
  ASSERT_EQ(clients.size(), 2u);
  // Right 2 is billed to the new owner, not to the lapsed member.
  EXPECT_EQ(clients[1], ref(owner));
  (void)ends_on_start;

  // Without reserve account, without exempt code, without fees account.
  PropertyBooks bare;
  const std::uint64_t fy = bare.insert("fiscal_year", {{"year", Value::Integer{2026}}, {"start", day("2026-01-01")},
                                                       {"end", day("2026-12-31")}});
  // Has no budget line, so the operating part is zero and only the reserve contribution of 10.00
  // remains to be split.
  const std::uint64_t b = bare.insert("budget", {{"fiscal_year", ref(fy)}, {"reserve_dotation", amount("10.00")}});
  const std::uint64_t whole = bare.insert("apartment_right", {{"share_numerator", Value::Integer{1}}});
  const std::uint64_t member = bare.insert("relation", {{"name", text("Alleen")}});
  bare.insert("membership", {{"apartment_right", ref(whole)}, {"member", ref(member)},
                             {"state", bare.choice("membership", "state", "active")}, {"valid", validity("2000-01-01")}});
  auto no_reserve = bare.run("apportion", b);
  ASSERT_FALSE(no_reserve);
  EXPECT_EQ(body(no_reserve.error()), invalid_body("reserve_account", "the settings name no reserve account"));
  // With the reserve account set the same budget goes through, though no fees account was added:
  // that one is not needed while there is no operating line.
  bare.settings({{"reserve_account", ref(bare.account("0700", "balance", "credit"))}});
  ASSERT_TRUE(bare.run("apportion", b));
  FoundTable lines = bare.table("sales_line");
  ASSERT_EQ(bare.rows("sales_line").size(), 1u);
  EXPECT_EQ(cell(lines.table, bare.rows("sales_line").front(), "position"), Value::Integer{2});
}

}  // namespace
}  // namespace tarnivel
