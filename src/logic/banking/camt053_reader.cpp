/*
 * Parses the XML into one tree and walks it top down: the message gives its statements, a
 * statement its number and balances, then its entries. Balances and entries share the two public
 * readers for amounts and dates, so signs and date forms follow one rule. The number has to be
 * known before the entries are read, because ids made up for entries are built from it. The first
 * refusal at any depth is passed up with its text unchanged and ends the read, so a caller gets
 * every statement or none.
 */
#include "logic/banking/camt053_reader.h"

#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The result converts to an expected of any value type, so readers with different results can all
// return it.
std::unexpected<std::string> refuse_camt(std::string message) { return std::unexpected(std::move(message)); }

// The details of an entry: the first TxDtls of its first NtryDtls.
const XmlElement* transaction_details(const XmlElement& entry) {
  // An entry that bundles several transactions still becomes one line, with the entry's whole
  // amount but the party and texts of the first transaction alone.
  const XmlElement* details = first_xml_child(entry, "NtryDtls");
  return details ? first_xml_child(*details, "TxDtls") : nullptr;
}

std::string entry_description(const XmlElement& entry, const XmlElement* details) {
  std::string unstructured;
  std::optional<std::string> reference;
  if (details) {
    if (const XmlElement* remittance = first_xml_child(*details, "RmtInf")) {
      bool first = true;
      for (const XmlElement& child : remittance->children) {
        if (child.name != "Ustrd") continue;
        if (!first) unstructured += ' ';
        unstructured += trim_white_space(child.text);
        first = false;
      }
    }
    reference = find_xml_path(*details, {"RmtInf", "Strd", "CdtrRefInf", "Ref"});
  }
  std::string description = unstructured;
  // Reference "RF18" with the texts "Invoice 12" and "May" gives "RF18 Invoice 12 May".
  if (reference) description = unstructured.empty() ? *reference : *reference + " " + unstructured;
  if (description.empty()) description = find_xml_path(entry, {"AddtlNtryInf"}).value_or("");
  return description;
}

std::expected<ParsedLine, std::string> read_entry(const XmlElement& entry, const std::string& number,
                                                  std::size_t position) {
  ParsedLine line;
  const XmlElement* details = transaction_details(entry);
  const bool debit = find_xml_path(entry, {"CdtDbtInd"}) == "DBIT";
  line.description = entry_description(entry, details);

  std::optional<std::string> id = find_xml_path(entry, {"AcctSvcrRef"});
  if (!id && details) id = find_xml_path(*details, {"Refs", "AcctSvcrRef"});
  // The third entry of statement "12", with no reference at either level, gets "12-3"; made_up_id
  // then tells such an id from one the bank gave.
  line.transaction_id = id ? *id : number + "-" + std::to_string(position);
  line.made_up_id = !id;

  // The booking date goes before the value date. With neither, read_camt_date refuses, and with it
  // the whole file.
  std::optional<std::string> date = find_xml_path(entry, {"BookgDt", "Dt"});
  if (!date) date = find_xml_path(entry, {"ValDt", "Dt"});
  auto day = read_camt_date(date);
  if (!day) return refuse_camt(std::move(day.error()));
  line.date = *day;

  auto amount = read_camt_amount(entry);
  if (!amount) return refuse_camt(std::move(amount.error()));
  line.amount = *amount;

  if (details) {
    // On a debit the account's owner is the debtor, so the other side is the creditor. An entry
    // without details leaves both counter fields unset.
    const std::string_view account = debit ? "CdtrAcct" : "DbtrAcct";
    const std::string_view party = debit ? "Cdtr" : "Dbtr";
    line.counter_iban = find_xml_path(*details, {"RltdPties", account, "Id", "IBAN"});
    line.counter_name = find_xml_path(*details, {"RltdPties", party, "Nm"});
  }
  return line;
}

std::expected<ParsedStatement, std::string> read_statement(const XmlElement& statement) {
  ParsedStatement read;
  read.iban = find_xml_path(statement, {"Acct", "Id", "IBAN"});
  std::optional<std::string> number = find_xml_path(statement, {"ElctrncSeqNb"});
  if (!number) number = find_xml_path(statement, {"Id"});
  if (!number) return refuse_camt("a statement without its Id");
  read.number = *number;

  // These flags tell a balance of zero from one that is absent, which the amounts alone could not.
  bool opened = false;
  bool closed = false;
  for (const XmlElement& balance : statement.children) {
    if (balance.name != "Bal") continue;
    std::optional<std::string> kind = find_xml_path(balance, {"Tp", "CdOrPrtry", "Cd"});
    if (!kind) continue;
    // Document order decides between the two kinds: a PRCD placed before an OPBD is the opening
    // balance.
    if (*kind == "OPBD" || *kind == "PRCD") {
      // The first opening balance counts; later ones are not even read.
      if (opened) continue;
      auto amount = read_camt_amount(balance);
      if (!amount) return refuse_camt(std::move(amount.error()));
      read.opening = *amount;
      opened = true;
      if (const XmlElement* money = first_xml_child(balance, "Amt")) {
        for (const auto& [name, value] : money->attributes) {
          if (name != "Ccy") continue;
          // A blank or absent Ccy leaves the record's currency as it was instead of overwriting it
          // with an empty code.
          if (std::string_view code = trim_white_space(value); !code.empty()) read.currency = std::string(code);
          break;
        }
      }
    } else if (*kind == "CLBD") {
      // Each CLBD overwrites the one before, but all must be readable: a bad amount or date
      // refuses the file even when a later CLBD is good.
      auto amount = read_camt_amount(balance);
      if (!amount) return refuse_camt(std::move(amount.error()));
      std::optional<std::string> date = find_xml_path(balance, {"Dt", "Dt"});
      if (!date) date = find_xml_path(balance, {"Dt", "DtTm"});
      auto day = read_camt_date(date);
      if (!day) return refuse_camt(std::move(day.error()));
      read.closing = *amount;
      read.date = *day;
      closed = true;
    }
  }
  if (!opened) return refuse_camt("a statement without its opening balance, OPBD");
  if (!closed) return refuse_camt("a statement without its closing balance, CLBD");

  // Counts all entries from 1, also those with a bank reference, so a made-up id gives the entry's
  // place in the statement and comes out the same when the same file is read again.
  std::size_t position = 0;
  for (const XmlElement& entry : statement.children) {
    if (entry.name != "Ntry") continue;
    auto line = read_entry(entry, read.number, ++position);
    if (!line) return refuse_camt(std::move(line.error()));
    read.lines.push_back(std::move(*line));
  }
  return read;
}

}  // namespace

std::expected<i128, std::string> read_camt_amount(const XmlElement& element) {
  std::optional<std::string> text = find_xml_path(element, {"Amt"});
  if (!text) return refuse_camt("an amount is missing");
  auto amount = parse_decimal(*text, 2, 2);
  if (!amount) return refuse_camt(std::move(amount.error()));
  // "12.50" becomes 1250, or -1250 with DBIT. A missing or different indicator leaves the amount
  // positive.
  return find_xml_path(element, {"CdtDbtInd"}) == "DBIT" ? -*amount : *amount;
}

std::expected<std::int32_t, std::string> read_camt_date(const std::optional<std::string>& text) {
  if (!text) return refuse_camt("a date is missing");
  std::string_view date = *text;
  // Ten bytes end on a character boundary unless the eleventh continues a character.
  if (date.size() >= 10 && (date.size() == 10 || (static_cast<unsigned char>(date[10]) & 0xC0) != 0x80)) {
    // "2024-03-05T23:30:00Z" is cut to "2024-03-05" with no shift of zone. Shorter text goes to
    // parse_date whole.
    date = date.substr(0, 10);
  }
  return parse_date(date);
}

// A message without any Stmt gives an empty list, not a refusal.
std::expected<std::vector<ParsedStatement>, std::string> read_camt053(std::string_view text) {
  auto document = parse_xml(text);
  if (!document) return refuse_camt(std::move(document.error()));
  const XmlElement* message = first_xml_child(*document, "BkToCstmrStmt");
  if (message == nullptr) return refuse_camt("not a camt.053: no BkToCstmrStmt");
  std::vector<ParsedStatement> statements;
  for (const XmlElement& child : message->children) {
    if (child.name != "Stmt") continue;
    auto statement = read_statement(child);
    if (!statement) return refuse_camt(std::move(statement.error()));
    statements.push_back(std::move(*statement));
  }
  return statements;
}

}  // namespace tarnivel
