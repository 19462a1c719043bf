/*
 * Turns a list of salary transfers into one XML string. write_sepa_credit_transfer gathers the
 * company name, the account and the current time, and sepa_credit_transfer_document builds the
 * text from its arguments alone, so a caller can fix the creation time. Texts are first brought
 * into the SEPA character set and cut, and only then escaped. The count and control sum are worked
 * out first, because they stand ahead of the transfers in the file.
 */
#include "logic/payroll/sepa_credit_transfer.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/payroll/payroll_texts.h"
#include "logic/common/sepa_text.h"
#include "logic/common/xml_text.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

constexpr std::size_t kNameLength = 70;
constexpr std::size_t kIdentifierLength = 35;
constexpr std::size_t kRemittanceLength = 140;

// A name in the SEPA character set, cut to its limit (NOTPROVIDED when nothing is left), escaped.
std::string name_text(std::string_view name) { return escape_xml(required_sepa_text(name, kNameLength)); }

// The amount is in hundredths: 123450 is written 1234.50.
std::string amount_text(i128 amount) { return format_decimal(amount, 2, 2); }

// Gives an empty text when the table or the row is absent. The cell is copied into a string of its
// own, as table and row end with this function.
std::string row_text(const RowSource& source, std::string_view table_name, std::uint64_t id, std::string_view column) {
  auto table = source.table_by_name(table_name);
  auto row = table ? source.get_row(table->number, id) : std::nullopt;
  return row ? std::string(cell_text(cell(table->table, *row, column))) : std::string();
}

}  // namespace

std::string sepa_credit_transfer_document(std::string_view company, std::string_view debtor_iban,
                                          std::string_view debtor_bic, std::string_view message_id,
                                          std::int64_t created, std::int32_t execution_date,
                                          const std::vector<CreditTransferItem>& items) {
  std::vector<i128> amounts;
  for (const CreditTransferItem& item : items) amounts.push_back(item.amount);
  const std::string count = std::to_string(items.size());
  // The salary payment refuses a total that does not fit before it writes the file.
  const std::string sum = amount_text(checked_sum(amounts).value_or(0));
  // Cutting comes before escaping, so the limit counts real characters and an entity such as &amp;
  // is never cut in half.
  const std::string id = escape_xml(required_sepa_text(message_id, kIdentifierLength));
  const std::string name = name_text(company);
  // The limit covers the word "Salaris" as well as the message id. Every transfer carries this
  // same text, so it is made once.
  const std::string remittance = escape_xml(sepa_text("Salaris " + std::string(message_id), kRemittanceLength));

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.001.001.03\"><CstmrCdtTrfInitn><GrpHdr><MsgId>" +
      id + "</MsgId><CreDtTm>" + utc_seconds_text(created) + "</CreDtTm><NbOfTxs>" + count + "</NbOfTxs><CtrlSum>" +
      sum + "</CtrlSum><InitgPty><Nm>" + name + "</Nm></InitgPty></GrpHdr>";
  // There is a single payment block, so its id, count and sum repeat those of the group header. A
  // change that splits the payment over more blocks needs a count and a sum per block.
  xml += "<PmtInf><PmtInfId>" + id + "</PmtInfId><PmtMtd>TRF</PmtMtd><BtchBookg>true</BtchBookg><NbOfTxs>" + count +
         "</NbOfTxs><CtrlSum>" + sum +
         "</CtrlSum><PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><CtgyPurp><Cd>SALA</Cd></CtgyPurp></PmtTpInf>"
         "<ReqdExctnDt>" +
         format_date(execution_date) + "</ReqdExctnDt><Dbtr><Nm>" + name + "</Nm></Dbtr><DbtrAcct><Id><IBAN>" +
         escape_xml(debtor_iban) + "</IBAN></Id></DbtrAcct><DbtrAgt><FinInstnId>" +
         (debtor_bic.empty() ? std::string("<Othr><Id>NOTPROVIDED</Id></Othr>")
                             : "<BIC>" + escape_xml(debtor_bic) + "</BIC>") +
         "</FinInstnId></DbtrAgt><ChrgBr>SLEV</ChrgBr>";
  std::size_t position = 0;
  for (const CreditTransferItem& item : items) {
    // The position makes each end-to-end id unique within the file, even where two items are
    // alike. For the twelfth item the suffix is "-12", three characters, so the message id is cut
    // to 32 and the whole stays within 35. Cutting after joining could lose the position.
    const std::string suffix = "-" + std::to_string(++position);
    xml += "<CdtTrfTxInf><PmtId><EndToEndId>" +
           escape_xml(sepa_text(message_id, kIdentifierLength - suffix.size())) + suffix +
           "</EndToEndId></PmtId><Amt><InstdAmt Ccy=\"EUR\">" + amount_text(item.amount) +
           "</InstdAmt></Amt><Cdtr><Nm>" + name_text(item.name) + "</Nm></Cdtr><CdtrAcct><Id><IBAN>" +
           escape_xml(item.iban) + "</IBAN></Id></CdtrAcct><RmtInf><Ustrd>" + remittance +
           "</Ustrd></RmtInf></CdtTrfTxInf>";
  }
  xml += "</PmtInf></CstmrCdtTrfInitn></Document>";
  return xml;
}

std::string write_sepa_credit_transfer(const RowSource& source, std::uint64_t bank_account, std::string_view message_id,
                                       std::int32_t execution_date, const std::vector<CreditTransferItem>& items) {
  // The texts from row_text are temporaries that last until this call returns, which is long
  // enough for the views taken of them, since the document is returned as a string of its own.
  return sepa_credit_transfer_document(row_text(source, "settings", 1, "name"),
                                       row_text(source, "bank_account", bank_account, "iban"),
                                       row_text(source, "bank_account", bank_account, "bic"), message_id,
                                       now_value().get<Value::Timestamp>().micros,
                                       execution_date, items);
}

}  // namespace tarnivel
