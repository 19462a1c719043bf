// What the bank statement readers (camt053_reader.h, mt940_reader.h) give the import:
// the statements of one file with their transactions, as read, before anything is
// checked against the administration.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "types/value.h"

namespace tarnivel {

struct ParsedLine {
  i128 amount = 0;             // hundredths; positive for money in, negative for money out
  std::string transaction_id;  // never empty: the bank's id, or number + "-" + position
  // The id was made from the statement's number and the line's position, the file giving
  // none of the bank's own: it tells nothing of whether the transaction is known.
  bool made_up_id = false;
  std::string description;     // the remittance information; may be empty
  std::optional<std::string> counter_iban;  // the counter-party's account as written
  std::optional<std::string> counter_name;
  std::int32_t date = 0;  // day number: the booking date, else the value date
};

struct ParsedStatement {
  i128 opening = 0;                 // hundredths
  i128 closing = 0;                 // hundredths
  std::optional<std::string> iban;  // the account as written in the file, not folded
  // The whole field that names the account, trimmed and without spaces, where the format gives more than the
  // IBAN (an MT940 :25: such as "TRIODOSBANK/0454545454"); none otherwise.
  std::optional<std::string> account_field;
  std::string number;               // for duplicate checks and messages
  std::vector<ParsedLine> lines;    // in file order
  std::int32_t date = 0;            // day number of the closing balance
  // The currency code of the opening balance as written (MT940 :60F:, camt.053 the
  // `Ccy` of the opening balance's `Amt`); none when the file names none.
  std::optional<std::string> currency;
};

}  // namespace tarnivel
