// The XAF 4.0 audit file of one fiscal year: one UTF-8 XML document in the Dutch tax
// authority's published audit-file schema, built in memory from fixed pieces.
//
//   <?xml version="1.0" encoding="UTF-8"?>\n
//   <auditfile xmlns="...XmlauditfileXAF_4.0">
//     <header> fiscalYear startDate endDate curCode dateCreated softwareDesc
//              softwareVersion RGSVersion </header>
//     <company> Commercenr companyName taxRegistrationCountry taxRegIdent streetAddress
//       customersSuppliers (the relations that booked lines name)
//       generalLedger (the accounts that are no group)
//       vatCodes periods (the periods of the year)
//       openingBalance (balances brought forward from earlier years; earlier results on
//                       the settings' result_account)
//       transactions (per journal, the booked entries of the year with their lines)
//   </company></auditfile>\n
//
// No indentation and no other line breaks. Optional elements are left out when their
// text is empty. Text is escaped by escape_xml, which drops what XML cannot carry;
// amounts are written unsigned with two decimals beside their debit/credit mark "D" (0
// and above) or "C". Only booked entries (state final or reversed) reach the file.
//
// Refusals: 404 "missing" (one of fiscal_year, period, entry, ledger_line,
// ledger_account, vat_code, journal, relation, settings absent; the fiscal year's start
// or end no Date; no settings row 1); 400 "invalid" with why "no fiscal year " + year
// and column "year" when no fiscal_year row has the year; 400 "invalid" "too large" on
// `amount` when a balance or total of the file leaves the range; 400 "invalid" with why
// the element, the value and what the element holds (e.g. "jrnID " + code + ": at most
// 35 characters in the audit file") when a value that is written whole does not fit its
// element of the schema: the identifiers accID, jrnID, vatID, offsetAccID,
// vatToPayAccID and vatToClaimAccID (35 characters), RGScode (255), Commercenr and
// commerceNr (100), numberExtension (999), curCode (3), the country codes
// taxRegistrationCountry and country (exactly 2) and vatPerc ("from 0, at most 3
// decimals and 8 digits"). Characters are counted as a reader of the file finds them.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "types/api_error.h"

namespace tarnivel {

class RowSource;

// The target namespace of the published XAF 4.0 schema.
inline constexpr std::string_view kXafNamespace =
    "http://www.odb.belastingdienst.nl/Belastingdienst/BCPP/1.1/structures/XmlauditfileXAF_4.0";

// REQUIRES: the reader sees the rows unmasked (the export's write transaction).
std::expected<std::string, ApiError> write_xaf(const RowSource& source, std::int64_t year, std::int32_t today);

}  // namespace tarnivel
