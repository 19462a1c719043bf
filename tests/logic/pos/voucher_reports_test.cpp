/*
 * Checks two voucher reports by comparing their rows as text with "|" between the columns. The
 * statement follows one voucher from its initial value through its uses, and the liability report
 * adds up per program what is outstanding at the end of a given day. Both work from uses that the
 * tests insert directly, with chosen times.
 */
#include "logic/pos/voucher_reports.h"

#include <gtest/gtest.h>

#include "logic/pos/voucher_fixture.h"

namespace tarnivel::voucher_reports_test {
namespace {

using namespace voucher_test;

TEST(VoucherStatement, TheHistoryWithARunningBalance) {
  Vouchers shop;
  const std::uint64_t voucher = shop.voucher(shop.gift, "40");
  // Inserted out of order on purpose. By time the balance runs 40, 40 - 15 = 25, 25 + 5 = 30 and
  // 30 - 1 = 29.
  shop.use(voucher, "5", "top_up", "2026-03-09T10:00:00Z");
  shop.use(voucher, "-15", "redeem", "2026-03-08T10:00:00Z");
  shop.use(voucher, "-1", "correction", "2026-03-09T10:00:00Z");  // the same time: by id
  auto answer = shop.report("voucher_statement", R"({"voucher": )" + std::to_string(voucher) + "}");
  ASSERT_TRUE(answer) << body(answer.error());
  EXPECT_EQ(Till::report_rows(*answer),
            (std::vector<std::string>{"null|Issued|40|40|null", "2026-03-08T10:00:00Z|Redeemed|-15|25|null",
                                      "2026-03-09T10:00:00Z|Topped up|5|30|null",
                                      "2026-03-09T10:00:00Z|Correction|-1|29|null"}));
  EXPECT_EQ(shop.balance(voucher), "29");

  const std::uint64_t unused = shop.voucher(shop.gift, "12.5");
  auto single = shop.report("voucher_statement", R"({"voucher": )" + std::to_string(unused) + "}", "nl");
  ASSERT_TRUE(single);
  // The language passed to the report changes the label of the line: "Uitgegeven" where the
  // default gives "Issued".
  EXPECT_EQ(Till::report_rows(*single), std::vector<std::string>{"null|Uitgegeven|12.5|12.5|null"});

  // The voucher is missing, is not a number, or does not exist.
  for (const char* params : {R"({})", R"({"voucher": "x"})", R"({"voucher": 999})"}) {
    auto refused = shop.report("voucher_statement", params);
    EXPECT_FALSE(refused) << params;
  }
}

TEST(VoucherLiability, WhatIsOutstandingOnADay) {
  Vouchers shop;
  const std::int32_t march_31 = day_number("2026-03-31");
  const std::uint64_t a = shop.voucher(shop.gift, "40", march_31);
  // With summer time 23:30 UTC is 01:30 the next day, so this use counts from 1 April: 40.00 on 31
  // March, 25.00 after.
  shop.use(a, "-15", "redeem", "2026-03-31T23:30:00Z");  // 1 April in Amsterdam
  const std::uint64_t b = shop.voucher(shop.gift, "10", march_31);
  // Spent in full on its day of issue, so the gift program counts one voucher and not two.
  shop.use(b, "-10", "redeem", "2026-03-31T10:00:00Z");
  ASSERT_TRUE(shop.change("voucher", b, {{"state", shop.choice("voucher", "state", "blocked")}}));
  shop.voucher(shop.credits, "10", march_31);  // credits never count
  // The sum is rounded and not each voucher: 3 x 0.004 = 0.012 gives 0.01, while rounding first
  // would give 0.00.
  for (int i = 0; i < 3; ++i) shop.voucher(shop.single, "0.004", march_31);

  auto on = [&](const char* date) {
    auto answer = shop.report("voucher_liability", std::string(R"({"date": ")") + date + "\"}");
    EXPECT_TRUE(answer) << (answer ? "" : body(answer.error()));
    return answer ? Till::report_rows(*answer) : std::vector<std::string>{};
  };
  const std::string gift = std::to_string(shop.gift);
  const std::string single = std::to_string(shop.single);
  EXPECT_TRUE(on("2026-03-30").empty());
  EXPECT_EQ(on("2026-03-31"), (std::vector<std::string>{gift + "|1|40.00", single + "|3|0.01"}));
  EXPECT_EQ(on("2026-04-01"), (std::vector<std::string>{gift + "|1|25.00", single + "|3|0.01"}));
}

}  // namespace
}  // namespace tarnivel
