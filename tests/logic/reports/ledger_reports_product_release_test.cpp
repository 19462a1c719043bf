// The trial balance and the balance sheet on the release the product ships, at the end of
// what an amount holds. A derived amount may go beyond the thirty whole digits a client
// may type (a huge quantity at a huge price); the ledger's Sum indexes total each
// account's period exactly only for lines within them, so such a line is refused when it
// would be booked, and the statements never show a sum that wrapped around the range.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "logic/core/shipped_administration.h"

namespace tarnivel::ledger_reports_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::rows_text;
using logic_test::too_large_text;

TEST(LedgerReportsInTheShippedRelease, ABookingBeyondThirtyDigitsIsRefusedAndTheSumsStayExact) {
  logic_test::ShippedShop books("bookkeeper");
  const std::uint64_t client = books.made("relation", {{"kind", "client"}, {"name", "Groothandel"}});
  const std::uint64_t zero_rate = books.shipped("vat_code", "V0");
  // An invoice of one line in January, sent: the answer to the send.
  auto sent = [&](const char* date, const char* quantity, const char* price) {
    const std::uint64_t invoice = books.made("sales_document", {{"type", "invoice"}, {"client", client}, {"date", date}});
    books.made("sales_line", {{"document", invoice}, {"description", "Partij"}, {"quantity", quantity},
                              {"price", price}, {"vat_code", zero_rate}});
    auto answer = books.run("bookkeeper", "send", invoice);
    return answer ? std::string("sent") : answer_text(answer);
  };
  struct Case {
    const char* quantity;
    const char* price;
    std::string answer;
  };
  // 10^10 at 10^20 - 0.01: an amount of thirty whole digits, 999999999999999999999900000000.00.
  const char* most_price = "99999999999999999999.99";
  const Case cases[] = {
      {"100000000000000000000", "10000000000000000", too_large_text("amount", "Amount")},  // 10^36
      {"10000000000", most_price, "sent"},
      {"100000000000000000000", "10000000000000000", too_large_text("amount", "Amount")},
      {"10000000000", most_price, "sent"},
  };
  for (const Case& c : cases) EXPECT_EQ(sent("2026-01-15", c.quantity, c.price), c.answer) << c.quantity;

  // The two largest lines open February exactly, on the receivables and the revenue.
  const std::string twice = R"("1999999999999999999999800000000.00")";
  EXPECT_EQ(rows_text(books.report("bookkeeper", "trial_balance", {{"from", "2026-02"}, {"to", "2026-02"}})),
            R"([["1300","Debiteuren",)" + twice + R"(,null,null,"Debet",)" + twice + R"(],)" +
                R"(["8000","Omzet hoog tarief",)" + twice + R"(,null,null,"Credit",)" + twice + R"(],)" +
                R"([null,"Totaal",null,"0.00","0.00",null,null]])");
  EXPECT_EQ(rows_text(books.report("bookkeeper", "balance_sheet", {{"to", "2026-03"}})),
            R"([[null,"Activa",null],["13","Vorderingen",)" + twice + R"(],["1300","Debiteuren",)" + twice +
                R"(],[null,"Totaal activa",)" + twice + R"(],[null,"Passiva",null],[null,"Resultaat boekjaar",)" +
                twice + R"(],[null,"Totaal passiva",)" + twice + "]]");
}

}  // namespace
}  // namespace tarnivel::ledger_reports_product_release_test
