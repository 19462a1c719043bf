// The reader of ISO 20022 bank-to-customer statements (camt.053) into statement records.
//
// Elements are found by local name, namespaces ignored; a path such as Acct/Id/IBAN
// takes the first direct child of each name (find_xml_path). Per Stmt under the
// document element's BkToCstmrStmt:
//
//   iban            Acct/Id/IBAN (may be absent)
//   number          ElctrncSeqNb, else Id
//   opening         the first Bal of kind (Tp/CdOrPrtry/Cd) OPBD or PRCD
//   currency        the Ccy attribute of that balance's Amt (may be absent)
//   closing, date   the last Bal of kind CLBD; its Dt/Dt, else Dt/DtTm (first 10 bytes)
//   lines           one per Ntry, amounts signed by CdtDbtInd (DBIT negative)
//
// Of an entry, the details are the first TxDtls of its first NtryDtls. The description
// is the structured reference (RmtInf/Strd/CdtrRefInf/Ref) and the unstructured texts
// (every Ustrd of the first RmtInf, joined by one space), else AddtlNtryInf; the
// transaction id is AcctSvcrRef of the entry, else of the details' Refs, else the
// statement number + "-" + the entry's position; the counter-party is the debtor of a
// credit and the creditor of a debit. Other currencies and everything else are not read.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/banking/statement_records.h"
#include "logic/common/xml_reader.h"

namespace tarnivel {

// The statements of the file in document order, or the first refusal:
//   the XML reader's messages
//   "not a camt.053: no BkToCstmrStmt"
//   "a statement without its Id"
//   "a statement without its opening balance, OPBD"
//   "a statement without its closing balance, CLBD"
//   the messages of read_camt_amount and read_camt_date
std::expected<std::vector<ParsedStatement>, std::string> read_camt053(std::string_view text);

// The amount of a Bal or Ntry: its Amt read at two decimals, negated when its own
// CdtDbtInd is "DBIT". "an amount is missing", or parse_decimal's refusal.
std::expected<i128, std::string> read_camt_amount(const XmlElement& element);

// The date of a path's text: its first 10 bytes when they form whole characters (a
// date-time gives its date as written), else all of it, as YYYY-MM-DD. "a date is
// missing", or parse_date's refusal.
std::expected<std::int32_t, std::string> read_camt_date(const std::optional<std::string>& text);

}  // namespace tarnivel
