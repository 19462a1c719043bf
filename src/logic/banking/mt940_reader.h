// The reader of SWIFT MT940 customer statements, as Dutch banks export them, into
// statement records.
//
// Byte order marks at the start are passed over. The text is cut into lines (LF, CR LF
// and stray CRs at line ends all end a line), the lines into fields: a line
// ":TAG:content" whose tag has 1 to 4 characters and begins with a digit starts a field;
// any other line continues the last field when that is an :86:, joined with nothing
// between, and is dropped otherwise. Then, in field order:
//
//   :20:          begins a statement (opening 0, closing 0, date 1970-01-01, no lines)
//   :25:          the content, trimmed and without its spaces (an IBAN written in groups
//                 of four is one IBAN), as the account field (a domestic number, with or
//                 without a bank name and "/" before it); its leading ASCII letters and
//                 digits, less a final EUR, as the IBAN
//   :28C: :28:    the statement number, trimmed (several Dutch banks write :28:)
//   :60F: :60M:   the opening balance          (mark C/D, YYMMDD, currency, amount);
//                 its currency is the statement's
//   :62F: :62M:   the closing balance and the statement's date
//   :61:          a transaction: value date YYMMDD, optional entry date MMDD, mark C, D,
//                 RC or RD, optional funds code letter, amount with a decimal comma,
//                 four bytes of type, then "//" and the bank's reference (the id)
//   :86:          information on the statement's last transaction: the counter-party
//                 from /CNTP/account/bank/name/, the description from /REMI/type/
//                 qualifier/text.../ when the type is USTD or STRD (ING), from
//                 /REMI/text.../ otherwise (Rabobank, ABN AMRO), else the whole content
//
// Every other field, header and trailer is passed over. Years are 2000 + YY.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logic/banking/statement_records.h"

namespace tarnivel {

// The statements in file order (none without :20:), or the first refusal:
//   ":25: before :20:" (likewise :28C:, :60F:, :61:, :62F:, :86:; :28: reports :28C:,
//                       the M balances the F tags)
//   "a statement without its :28C:" (neither :28C: nor :28: gave it a number)
//   ":61:<content>: no C or D"
//   the messages of read_mt940_balance, read_yymmdd and parse_decimal
std::expected<std::vector<ParsedStatement>, std::string> read_mt940(std::string_view text);

// The parts of the subfield /code/ of an :86: text: from after its first "/code/" to the
// next subfield of the 15 known codes (EREF CNTP REMI IREF MARF CSID BUSP PURP ULTC ULTD
// EXCH CHGS RTRN ORDP BENM) or the end, trailing "/" removed, split at "/" (empty parts
// kept). None when the subfield is absent.
std::optional<std::vector<std::string>> read_mt940_details(std::string_view text, std::string_view code);

struct Mt940Balance {
  std::int32_t date = 0;
  i128 amount = 0;       // hundredths, signed by the mark
  std::string currency;  // the three characters after the date, trimmed
};
// A balance content: mark C or D, date YYMMDD, three characters of currency, amount.
// "<content>: a balance begins with C or D", or the date's or the amount's refusal.
std::expected<Mt940Balance, std::string> read_mt940_balance(std::string_view content);

// The day number of six characters YYMMDD (each pair a decimal number, a leading "+"
// allowed; the year 2000 + YY). "<text>: not YYMMDD" when a pair does not read,
// "<text>: not a date" when the date does not exist.
std::expected<std::int32_t, std::string> read_yymmdd(std::string_view text);

// The longest prefix of ASCII letters and digits.
std::string_view leading_alphanumerics(std::string_view text);

}  // namespace tarnivel
