// The SEPA credit-transfer file (ISO 20022 pain.001.001.03) of a salary payment: one
// payment information block, category purpose SALA, one transfer per item.
//
// The document is one line of UTF-8 without white space between elements:
//   Document (default namespace urn:iso:std:iso:20022:tech:xsd:pain.001.001.03)
//     CstmrCdtTrfInitn
//       GrpHdr: MsgId (the message id), CreDtTm (now, UTC, whole seconds, no zone),
//               NbOfTxs, CtrlSum, InitgPty/Nm (the administration's name)
//       PmtInf: PmtInfId (the message id), PmtMtd TRF, BtchBookg true, NbOfTxs, CtrlSum,
//               PmtTpInf (SvcLvl SEPA, CtgyPurp SALA), ReqdExctnDt, Dbtr/Nm,
//               DbtrAcct/Id/IBAN, DbtrAgt/FinInstnId (BIC, or Othr/Id NOTPROVIDED),
//               ChrgBr SLEV, then per item CdtTrfTxInf: PmtId/EndToEndId (message id
//               + "-" + position from 1), Amt/InstdAmt Ccy="EUR", Cdtr/Nm,
//               CdtrAcct/Id/IBAN, RmtInf/Ustrd ("Salaris " + message id)
// Names, the message id and the remittance text are written in the SEPA character set
// (sepa_text) and cut to their schema limits: 70 characters for a name, 35 for the
// message id and for each end-to-end id (the message id cut to leave room for its
// suffix), 140 for the remittance text. The message id and a name that come out empty
// are written NOTPROVIDED. Every text is escaped (escape_xml); the IBANs and the BIC are
// written as they stand. Amounts are plain with two decimals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "types/value.h"

namespace tarnivel {

class RowSource;

struct CreditTransferItem {
  std::string name;
  std::string iban;
  i128 amount = 0;  // hundredths
};

// Reads the bank_account row (iban, bic) and settings row 1 (name); what is missing is
// written empty. Never fails.
std::string write_sepa_credit_transfer(const RowSource& source, std::uint64_t bank_account, std::string_view message_id,
                                       std::int32_t execution_date, const std::vector<CreditTransferItem>& items);

// The same document from its parts, for a given creation time (microseconds since 1970).
// REQUIRES: the sum of the amounts fits (the salary payment checks it).
std::string sepa_credit_transfer_document(std::string_view company, std::string_view debtor_iban,
                                          std::string_view debtor_bic, std::string_view message_id,
                                          std::int64_t created, std::int32_t execution_date,
                                          const std::vector<CreditTransferItem>& items);

}  // namespace tarnivel
