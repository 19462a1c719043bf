/*
 * Turns a collection batch into one XML string by plain concatenation. The items are first
 * gathered into groups by sequence code and the overall total is taken; then the group header is
 * written, and after it one payment block per group with its own total and its transactions. Money
 * is summed with an overflow check, and a sum that fails gives up the whole document rather than
 * leaving a part of it. Names, references and remittance texts pass through the field helpers,
 * which cut before they escape.
 */
#include "logic/marketing/sepa_direct_debit.h"

#include <map>

#include "logic/core/accessors.h"
#include "logic/common/sepa_text.h"
#include "logic/common/xml_text.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The limits count characters before escaping: a text is cut first and escaped after, so an entity
// such as &amp; cannot be cut in half and counts as the one character it stands for.
constexpr std::size_t kNameLength = 70;
constexpr std::size_t kEndToEndLength = 35;
constexpr std::size_t kReferenceLength = 35;  // the mandate's and the creditor's identifiers
constexpr std::size_t kRemittanceLength = 140;

// A text of the file in the SEPA character set, cut to its limit, escaped.
std::string sepa_field(std::string_view text, std::size_t limit) { return escape_sepa_text(sepa_text(text, limit)); }
std::string required_sepa_field(std::string_view text, std::size_t limit) {
  return escape_sepa_text(required_sepa_text(text, limit));
}

// The amount is in whole hundredths, so 1250 is written 12.50.
std::string amount_text(i128 amount) { return format_decimal(amount, 2, 2); }

// None when the sum leaves the range.
std::optional<i128> sum_of(std::span<const DirectDebitItem* const> items) {
  i128 sum = 0;
  for (const DirectDebitItem* item : items) {
    const std::optional<i128> next = checked_add(sum, item->amount);
    if (!next) return std::nullopt;
    sum = *next;
  }
  return sum;
}

// The remittance serves twice: cut to 35 characters as the end-to-end id, which must have a value,
// and cut to 140 as the remittance text, whose element is dropped when nothing is left. The
// debtor's IBAN is escaped but not cut.
void append_transaction(std::string& xml, const DirectDebitItem& item) {
  const std::string remittance = sepa_field(item.remittance, kRemittanceLength);
  xml += "<DrctDbtTxInf><PmtId><EndToEndId>" + required_sepa_field(item.remittance, kEndToEndLength) +
         "</EndToEndId></PmtId><InstdAmt Ccy=\"EUR\">" + amount_text(item.amount) +
         "</InstdAmt><DrctDbtTx><MndtRltdInf><MndtId>" +
         (item.mandate ? required_sepa_field(item.mandate->reference, kReferenceLength) : std::string()) + "</MndtId><DtOfSgntr>" +
         (item.mandate ? format_date(item.mandate->signed_on) : std::string()) +
         "</DtOfSgntr></MndtRltdInf></DrctDbtTx><DbtrAgt><FinInstnId><Othr><Id>NOTPROVIDED</Id></Othr></FinInstnId>"
         "</DbtrAgt><Dbtr><Nm>" +
         required_sepa_field(item.debtor_name, kNameLength) + "</Nm></Dbtr><DbtrAcct><Id><IBAN>" +
         escape_sepa_text(item.debtor_iban) + "</IBAN></Id></DbtrAcct>" +
         (remittance.empty() ? std::string() : "<RmtInf><Ustrd>" + remittance + "</Ustrd></RmtInf>") +
         "</DrctDbtTxInf>";
}

}  // namespace

// Apostrophes are replaced after escape_xml, because in the other order the ampersand of &apos;
// would itself be escaped. D'Or & Co becomes D&apos;Or &amp; Co.
std::string escape_sepa_text(std::string_view text) {
  const std::string escaped = escape_xml(text);
  std::string out;
  out.reserve(escaped.size());
  for (char c : escaped) {
    if (c == '\'')
      out += "&apos;";
    else
      out.push_back(c);
  }
  return out;
}

// The codes are string literals, so the returned view stays valid after the row is gone.
std::string_view choose_sepa_sequence(const Table& items, const std::vector<Value>& item) {
  const auto* mandate = cell(items, item, "mandate").get_if<Value::SepaMandate>();
  if (mandate == nullptr) return "RCUR";
  switch (mandate->mandate.sequence) {
    case MandateSequence::OneOff:
      return "OOFF";
    case MandateSequence::First:
      return "FRST";
    case MandateSequence::Final:
      return "FNAL";
    case MandateSequence::Recurring:
      break;
  }
  return "RCUR";
}

std::optional<std::string> sepa_direct_debit_document(const DirectDebitCreditor& creditor,
                                                      std::string_view message_id, std::int64_t created,
                                                      std::int32_t collection_date,
                                                      std::span<const DirectDebitItem> items) {
  std::map<std::string, std::vector<const DirectDebitItem*>> groups;  // by code, in byte order
  std::vector<const DirectDebitItem*> all;
  for (const DirectDebitItem& item : items) {
    // The groups hold pointers into the caller's items and keep the order in which these were
    // handed over.
    groups[item.sequence].push_back(&item);
    all.push_back(&item);
  }
  const std::optional<i128> control_sum = sum_of(all);
  if (!control_sum) return std::nullopt;
  const std::string name = required_sepa_field(creditor.name, kNameLength);
  const std::string id(message_id);

  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<Document xmlns=\"urn:iso:std:iso:20022:tech:xsd:pain.008.001.02\"><CstmrDrctDbtInitn>";
  // The first 19 characters of the timestamp run up to the seconds, as in 2024-05-01T09:30:00; the
  // fraction and the zone after them are dropped.
  xml += "<GrpHdr><MsgId>" + id + "</MsgId><CreDtTm>" + format_timestamp(created).substr(0, 19) +
         "</CreDtTm><NbOfTxs>" + std::to_string(all.size()) + "</NbOfTxs><CtrlSum>" + amount_text(*control_sum) +
         "</CtrlSum><InitgPty><Nm>" + name + "</Nm></InitgPty></GrpHdr>";
  const std::string creditor_agent =
      creditor.bic.empty() ? std::string("<Othr><Id>NOTPROVIDED</Id></Othr>")
                           : "<BIC>" + escape_sepa_text(creditor.bic) + "</BIC>";
  std::size_t block = 0;
  for (const auto& [code, group] : groups) {
    // Checked again for each group: with amounts of mixed sign a group's sum can leave the range
    // although the overall total fits.
    const std::optional<i128> group_sum = sum_of(group);
    if (!group_sum) return std::nullopt;
    // Blocks are numbered from 1 in the map's key order. Items with RCUR, FRST, RCUR give block 1
    // for FRST with one transaction and block 2 for RCUR with two.
    xml += "<PmtInf><PmtInfId>" + id + "-" + std::to_string(++block) + "</PmtInfId><PmtMtd>DD</PmtMtd><NbOfTxs>" +
           std::to_string(group.size()) + "</NbOfTxs><CtrlSum>" + amount_text(*group_sum) +
           "</CtrlSum><PmtTpInf><SvcLvl><Cd>SEPA</Cd></SvcLvl><LclInstrm><Cd>CORE</Cd></LclInstrm><SeqTp>" + code +
           "</SeqTp></PmtTpInf><ReqdColltnDt>" + format_date(collection_date) + "</ReqdColltnDt><Cdtr><Nm>" + name +
           "</Nm></Cdtr><CdtrAcct><Id><IBAN>" + escape_sepa_text(creditor.iban) +
           "</IBAN></Id></CdtrAcct><CdtrAgt><FinInstnId>" + creditor_agent +
           "</FinInstnId></CdtrAgt><ChrgBr>SLEV</ChrgBr><CdtrSchmeId><Id><PrvtId><Othr><Id>" +
           required_sepa_field(creditor.creditor_id, kReferenceLength) +
           "</Id><SchmeNm><Prtry>SEPA</Prtry></SchmeNm></Othr></PrvtId></Id></CdtrSchmeId>";
    for (const DirectDebitItem* item : group) append_transaction(xml, *item);
    xml += "</PmtInf>";
  }
  xml += "</CstmrDrctDbtInitn></Document>\n";
  return xml;
}

}  // namespace tarnivel
