// A bank statement in another currency than the books', imported on the release the
// product ships: its lines would become payments of dollars booked as euros against the
// invoices they pay, the release carrying no rates. The statement is refused; one in
// the books' currency, or one that names no currency, is imported.
#include <gtest/gtest.h>

#include <string>

#include "engine/db/attachments.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"
#include "types/hex.h"

namespace tarnivel::statement_currency_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

std::string mt940(const std::string& number, const std::string& currency) {
  return ":20:A\r\n:25:NL26VAYB8060476890\r\n:28C:" + number + "\r\n:60F:C260105" + currency +
         "100,00\r\n:61:260105C10,00NTRF//B" + number + "\r\n:62F:C260105" + currency + "110,00\r\n";
}

std::string camt(const std::string& number, const std::string& currency) {
  const std::string amount = currency.empty() ? "<Amt>" : "<Amt Ccy=\"" + currency + "\">";
  return "<Document><BkToCstmrStmt><Stmt><Id>" + number +
         "</Id><Acct><Id><IBAN>NL26VAYB8060476890</IBAN></Id></Acct>"
         "<Bal><Tp><CdOrPrtry><Cd>OPBD</Cd></CdOrPrtry></Tp>" + amount + "110.00</Amt></Bal>"
         "<Bal><Tp><CdOrPrtry><Cd>CLBD</Cd></CdOrPrtry></Tp>" + amount + "110.00</Amt><Dt><Dt>2026-01-05</Dt></Dt></Bal>"
         "</Stmt></BkToCstmrStmt></Document>";
}

TEST(StatementCurrency, AStatementInAnotherCurrencyIsRefused) {
  ShippedAdministration shop;
  auto account = shop.insert("bookkeeper", "bank_account",
                             {{"name", "Lopend"}, {"iban", "NL26VAYB8060476890"},
                              {"account", shop.shipped("ledger_account", "bank")},
                              {"journal", shop.shipped("journal", "BNK")}});
  ASSERT_TRUE(account) << answer_text(account);
  auto import = [&](const std::string& file) {
    auto digest = write_pending_attachment(shop.engine(), file);
    EXPECT_TRUE(digest) << digest.error();
    const std::string hash = digest ? to_hex(std::span<const std::uint8_t>(*digest)) : "";
    auto imported = shop.run("bookkeeper", "import_statement", id_of(account), {{"file", hash}});
    return imported ? std::string() : answer_text(imported);
  };
  auto refused = [](const std::string& number, const std::string& currency) {
    return R"({"code":"invalid","params":{"why":"statement )" + number + " is in " + currency +
           R"( and the books are kept in EUR, with no rate between them"},"column":"file"})";
  };
  const struct {
    std::string file;
    std::string answer;
  } cases[] = {
      {mt940("1", "USD"), refused("1", "USD")},
      {camt("2", "GBP"), refused("2", "GBP")},
      {mt940("3", "EUR"), ""},
      {camt("4", "EUR"), ""},
      {camt("5", ""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(import(c.file), c.answer) << c.file;
  // Only the statements in euros, and the one that names no currency, were written.
  EXPECT_EQ(shop.rows("bank_statement").size(), 3u);
  EXPECT_EQ(shop.rows("bank_line").size(), 1u);
}

}  // namespace
}  // namespace tarnivel::statement_currency_product_release_test
