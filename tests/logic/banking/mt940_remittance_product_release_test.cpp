// The remittance text of an MT940 :86: in the layouts of the Dutch banks, imported on the
// release the product ships: ING codes it (/REMI/USTD//text/, /REMI/STRD/CUR/reference/),
// Rabobank and ABN AMRO write the text at once (/REMI/Factuur 307472/). Either way the
// line's description holds the text, so that the invoice it names is proposed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "logic/banking/mt940_reader.h"
#include "logic/core/logic_fixture.h"
#include "logic/core/shipped_administration.h"
#include "types/hex.h"

namespace tarnivel::mt940_remittance_product_release_test {
namespace {

using logic_test::answer_text;
using logic_test::id_of;
using logic_test::ShippedAdministration;

// The description the reader gives a line whose :86: holds the information.
std::string description_of(const std::string& information) {
  // The smallest complete statement around one transaction. The reference B1 and the balances play
  // no part in the result; only the :86: changes between cases.
  const std::string text = ":20:A\n:28C:1\n:60F:C260101EUR0,00\n:61:260105C1,00NTRF//B1\n:86:" + information +
                           "\n:62F:C260105EUR1,00\n";
  auto read = read_mt940(text);
  // A refusal is returned as text, so a failing case prints the reader's message beside the
  // description it expected.
  if (!read) return "refused: " + read.error();
  return read->at(0).lines.at(0).description;
}

TEST(Mt940Remittance, TheTextOfEachBanksLayout) {
  // The codes USTD and STRD/CUR are dropped from the text, and a known subfield such as /EREF/
  // ends it. /ISDT/ does not end it, so the code and its date stay in the description. In
  // 12420/20001512 the first part is no type code, so it is kept and the slash becomes a blank.
  const struct {
    std::string information;
    std::string description;
  } cases[] = {
      {"/CNTP/NL57ABNA0876543211/ABNANL2A/B Bert///REMI/USTD//Invoice 17/", "Invoice 17"},
      {"/REMI/STRD/CUR/1234567890123456/", "1234567890123456"},
      {"/EREF/02-04-2013//BENM//NAME/DIVV/REMI/Factuur 307472/ISDT/2013-04-04", "Factuur 307472 ISDT 2013-04-04"},
      {"/TRTP/SEPA OVERBOEKING/IBAN/NL91ABNA0417164300/NAME/Jansen/REMI/Factuur F2026-0001/EREF/NOTPROVIDED",
       "Factuur F2026-0001"},
      {"/REMI/12420/20001512 201303-088/", "12420 20001512 201303-088"},
      {"no subfields, only text ", "no subfields, only text"},
  };
  for (const auto& c : cases) EXPECT_EQ(description_of(c.information), c.description) << c.information;
}

// Follows one payment through the shipped release: a client and a sent invoice, a bank account, a
// statement file and its import, then the line that results. The order matters, since the invoice
// must exist before the import can propose it.
TEST(Mt940Remittance, ARabobankLineProposesTheInvoiceItNames) {
  ShippedAdministration shop;
  auto client = shop.insert("bookkeeper", "relation", {{"kind", "client"}, {"name", "Jansen"}});
  ASSERT_TRUE(client) << answer_text(client);
  auto invoice = logic_test::sent_invoice(shop, id_of(client), "2026-01-05", "20.00", "V21",
                                          "Taart");
  ASSERT_TRUE(invoice) << answer_text(invoice);
  // The number is read back from the sent invoice and written into the file, so the test does not
  // depend on how the release numbers its documents.
  const std::string number = logic_test::cell_words(shop.cell_of("sales_document", id_of(invoice), "number"));

  // The IBAN is the same as in the :25: of the file below.
  auto account = shop.insert("bookkeeper", "bank_account",
                             {{"name", "Lopend"}, {"iban", "NL44RABO0123456789"},
                              {"account", shop.shipped("ledger_account", "bank")},
                              {"journal", shop.shipped("journal", "BNK")}});
  ASSERT_TRUE(account) << answer_text(account);
  // The credit of 24,20 is the invoice's 20.00 plus 21 percent. The line after :61: continues that
  // field, so its digits do not appear in the description expected below.
  const std::string file = ":20:940S260131\r\n:25:NL44RABO0123456789\r\n:28C:0\r\n:60F:C260130EUR0,00\r\n"
                           ":61:260131C24,20N122NONREF\r\n0663616476\r\n"
                           ":86:/ORDP//NAME/Jansen/REMI/Factuur " + number + "/ISDT/2026-01-31\r\n"
                           ":62F:C260131EUR24,20\r\n";
  // The import is given only the digest, in hex, so the file has to be stored as a pending
  // attachment before the action runs.
  auto digest = write_pending_attachment(shop.engine(), file);
  ASSERT_TRUE(digest) << digest.error();
  auto imported = shop.run("bookkeeper", "import_statement", id_of(account),
                           {{"file", to_hex(std::span<const std::uint8_t>(*digest))}});
  ASSERT_TRUE(imported) << answer_text(imported);

  const std::vector<Row> lines = shop.rows("bank_line");
  // Stops the test here if the count is wrong, because lines[0] is read below.
  ASSERT_EQ(lines.size(), 1u);
  const FoundTable table = shop.table("bank_line");
  EXPECT_EQ(logic_test::cell_words(cell(table.table, lines[0], "description")),
            "Factuur " + number + " ISDT 2026-01-31");
  const FoundTable sales = shop.table("sales_document");
  // The proposal can point into more than one table, so the expected value holds the number of the
  // sales_document table beside the invoice's id.
  EXPECT_EQ(cell(table.table, lines[0], "settles"), Value(Value::AnyReference{sales.number, id_of(invoice)}));
}

}  // namespace
}  // namespace tarnivel::mt940_remittance_product_release_test
