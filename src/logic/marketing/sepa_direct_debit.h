// The SEPA direct-debit file (ISO 20022 pain.008.001.02, core scheme) of a collection
// batch: one payment information block per sequence type, one transaction per item.
//
// The document is UTF-8: the XML declaration and a line feed, then one line without
// white space between elements, then a line feed:
//   Document (default namespace urn:iso:std:iso:20022:tech:xsd:pain.008.001.02)
//     CstmrDrctDbtInitn
//       GrpHdr: MsgId, CreDtTm (UTC, whole seconds, no zone), NbOfTxs, CtrlSum,
//               InitgPty/Nm (the creditor's name)
//       PmtInf k = 1, 2, ... per sequence code in byte order (FNAL, FRST, OOFF, RCUR):
//               PmtInfId (message id + "-" + k), PmtMtd DD, NbOfTxs, CtrlSum,
//               PmtTpInf (SvcLvl SEPA, LclInstrm CORE, SeqTp), ReqdColltnDt, Cdtr/Nm,
//               CdtrAcct/Id/IBAN, CdtrAgt/FinInstnId (BIC, or Othr/Id NOTPROVIDED),
//               ChrgBr SLEV, CdtrSchmeId/Id/PrvtId/Othr (Id, SchmeNm/Prtry SEPA),
//               then per item DrctDbtTxInf: PmtId/EndToEndId, InstdAmt Ccy="EUR",
//               DrctDbtTx/MndtRltdInf (MndtId, DtOfSgntr), DbtrAgt/FinInstnId/Othr/Id
//               NOTPROVIDED, Dbtr/Nm, DbtrAcct/Id/IBAN, RmtInf/Ustrd (left out with
//               an empty remittance)
// Names, the end-to-end id (the remittance), the mandate reference, the creditor
// identifier and the remittance text are written in the SEPA character set (sepa_text)
// and cut to their schema limits: 70, 35, 35, 35 and 140 characters. A required one that
// comes out empty is written NOTPROVIDED. Every text is escaped with escape_sepa_text.
// Amounts have two decimals at least.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

struct DirectDebitCreditor {
  std::string name;
  std::string iban;
  std::string bic;  // empty: NOTPROVIDED
  std::string creditor_id;
};

struct DirectDebitItem {
  std::uint64_t id = 0;      // the collection item; the items are handed over in ascending id
  std::string sequence;      // "FNAL", "FRST", "OOFF" or "RCUR"
  std::string remittance;    // the invoice's number, or "ITEM-" + id
  i128 amount = 0;           // hundredths
  std::optional<SepaMandateData> mandate;
  std::string debtor_name;
  std::string debtor_iban;
};

// escape_xml, then every apostrophe as "&apos;".
std::string escape_sepa_text(std::string_view text);

// The sequence code of an item's `mandate`: one_off OOFF, first FRST, final FNAL, any
// other sequence, or no mandate at all, RCUR.
std::string_view choose_sepa_sequence(const Table& items, const std::vector<Value>& item);

// The document for a message id made at the instant `created` (microseconds since 1970),
// collected on the day; none when a control sum (all items', or a sequence's) leaves the
// range. REQUIRES: items is not empty.
std::optional<std::string> sepa_direct_debit_document(const DirectDebitCreditor& creditor,
                                                      std::string_view message_id, std::int64_t created,
                                                      std::int32_t collection_date,
                                                      std::span<const DirectDebitItem> items);

}  // namespace tarnivel
