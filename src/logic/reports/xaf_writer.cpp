/*
 * Writes the XML audit file of one fiscal year from the books. It works in two passes: the first
 * gathers the year's entries with their lines, the relations they name, the accounts and the
 * opening balances, and the second walks that shared store and appends the elements in a fixed
 * order to one growing text. Totals are computed ahead of the lines they cover, because they stand
 * before them in the file. A value that does not fit its element is only noted while writing goes
 * on, and turns the finished text into a refusal at the end.
 */
#include "logic/reports/xaf_writer.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_guard.h"
#include "logic/ledger/journal_entries.h"
#include "logic/common/numbering.h"
#include "logic/common/rounding.h"
#include "logic/common/utf8_text.h"
#include "logic/common/xml_text.h"
#include "logic/core/row_orderings.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {

namespace {

// The server's code version, as its status route gives it.
constexpr std::string_view kSoftwareVersion = "0.1.0";

// The tables the file is made from. The order of these members must match the list of names in the
// lookup below, which fills them by position.
struct XafTables {
  FoundTable fiscal_years, periods, entries, lines, accounts, vat_codes, journals, relations, settings;
};

std::expected<XafTables, ApiError> find_xaf_tables(const RowSource& source) {
  const std::vector<Table>& tables = source.catalogue().tables;
  std::vector<FoundTable> found;
  for (std::string_view name : {"fiscal_year", "period", "entry", "ledger_line", "ledger_account", "vat_code",
                                "journal", "relation", "settings"}) {
    auto table = find_table(tables, name);
    if (!table) return std::unexpected(make_error(404, "missing"));
    found.push_back(std::move(*table));
  }
  return XafTables{std::move(found[0]), std::move(found[1]), std::move(found[2]),
                   std::move(found[3]), std::move(found[4]), std::move(found[5]),
                   std::move(found[6]), std::move(found[7]), std::move(found[8])};
}

// The text of Text, Code and Checked cells, the digits of an Integer, a SerialNumber as
// series and padded number; none for anything else.
std::optional<std::string> cell_text_of(const Value& value) {
  if (const auto* text = value.get_if<Value::Text>()) return text->text;
  if (const auto* code = value.get_if<Value::Code>()) return code->text;
  if (const auto* checked = value.get_if<Value::Checked>()) return checked->text;
  if (const auto* integer = value.get_if<Value::Integer>()) return std::to_string(integer->value);
  return serial_number_text(value);
}

// The first `count` Unicode scalar values of UTF-8 text.
std::string first_characters(std::string text, std::size_t count) {
  // Cutting happens only at the first byte of a character, so none is split. With a count of 1,
  // two characters of two bytes each are cut at byte 2, not at byte 1.
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // a continuation byte
    if (seen == count) {
      text.resize(i);
      break;
    }
    ++seen;
  }
  return text;
}

// The same cut for a cell that may have no text; none stays none, so that the element is left out.
std::optional<std::string> first_characters(std::optional<std::string> text, std::size_t count) {
  if (!text) return text;
  return first_characters(std::move(*text), count);
}

// The characters that a reader of the file finds in the text as escape_xml writes it, the
// count the schema's lengths are measured in: what XML cannot carry is dropped, and an
// entity reads as the one character it stands for.
std::size_t characters_in_file(std::string_view text) {
  std::size_t count = 0;
  bool in_entity = false;
  // For A&B the escaped text is A&amp;B. The ampersand is counted, the characters up to the
  // semicolon are skipped, and the count is 3.
  for_each_utf8_character(escape_xml(text), [&](std::string_view, UChar32 c) {
    if (in_entity) {
      in_entity = c != ';';
    } else {
      in_entity = c == '&';
      ++count;
    }
    return true;
  });
  return count;
}

// A VAT percentage, as the file writes it (scale 4: 21 % is 210000), that the schema's
// vatPerc holds: not below 0, at most 3 decimals and at most 8 digits in all.
bool fits_vat_percentage(i128 percentage) {
  if (percentage < 0) return false;
  int decimals = 4;
  // Strips trailing zeros to find the decimals really used: 210000 ends as 21 with none, 123450 as
  // 12345 with 3, and 123456 keeps all 4 and does not fit. What is left holds the remaining
  // digits, which the limit of 8 applies to.
  for (; decimals > 0 && percentage % 10 == 0; --decimals) percentage /= 10;
  return decimals <= 3 && percentage < 100'000'000;
}

// The schema's amounts hold 20 digits, 2 of them decimals (999999999999999999.99 at
// most). The books can hold larger amounts, but none that a small business meets, so
// the file leaves them unchecked.
std::string amount_text(i128 amount) { return format_decimal(magnitude(amount), 2, 2); }
// Goes with amount_text, which drops the sign, so an amount must be written together with this
// mark to keep its side. An amount of 0 is marked D.
std::string_view debit_credit_mark(i128 amount) { return amount < 0 ? "C" : "D"; }

// Adds the amount's size to the debit (above 0) or the credit total (below 0); 400
// "invalid" "too large" on `amount` when the total leaves the range.
std::expected<void, ApiError> add_debit_or_credit(i128& debit, i128& credit, i128 amount) {
  if (amount > 0) return add_or_too_large(debit, amount, "amount");
  // The amount is 0 or negative here, so subtracting it makes the credit total grow: 500 less -300
  // gives 800.
  auto less = or_too_large(checked_sub(credit, amount), "amount");
  if (!less) return std::unexpected(std::move(less.error()));
  credit = *less;
  return {};
}

// The document as it grows, and the first value met that does not fit its element. The
// code and identifier columns take any length, while the schema bounds the elements that
// carry them; a file that its own schema rejects is refused instead, and the value is
// never cut, since cut codes could fall together.
class XafDocument {
 public:
  std::string text;
  std::optional<ApiError> refusal;

  // Nothing checks that elements are balanced; each open needs its close from the caller. Two
  // elements, company and transactions, stay open until the file is finished.
  void open(std::string_view name) { text += '<'; text += name; text += '>'; }
  void close(std::string_view name) { text += "</"; text += name; text += '>'; }
  // The element with its text as it stands (numbers, dates, marks).
  void raw(std::string_view name, std::string_view content) {
    // The content is not escaped, so only text that can hold no markup may come this way.
    open(name);
    text += content;
    close(name);
  }
  // The element with its escaped text, also when that is empty.
  void always(std::string_view name, std::string_view content) { raw(name, escape_xml(content)); }
  // The element only when the text is there and not empty.
  void element(std::string_view name, const std::optional<std::string>& content) {
    if (content && !content->empty()) always(name, *content);
  }
  // As always and element, for an element that holds at most `most` characters.
  void always(std::string_view name, std::string_view content, std::size_t most) {
    // A value that is too long is still written. The noted refusal makes the finished text
    // unusable, so the writing methods need no error path of their own.
    if (characters_in_file(content) > most)
      refuse(name, content, "at most " + std::to_string(most) + " characters");
    always(name, content);
  }
  void element(std::string_view name, const std::optional<std::string>& content, std::size_t most) {
    if (content && !content->empty()) always(name, *content, most);
  }
  // The element of a country code, which holds exactly 2 characters.
  void country(std::string_view name, const std::optional<std::string>& content) {
    if (!content || content->empty()) return;
    // An empty or absent country is left out without a refusal; any other length than 2 is
    // refused.
    if (characters_in_file(*content) != 2) refuse(name, *content, "exactly 2 characters");
    always(name, *content);
  }
  // Keeps the first refusal: 400 "invalid", why the element, the value and what the
  // element holds.
  void refuse(std::string_view name, std::string_view content, std::string_view holds) {
    if (refusal) return;
    refusal = make_invalid_error_from(std::string(name) + " " + std::string(content) + ": " + std::string(holds) +
                                      " in the audit file");
  }
};

using LinesOfEntry = std::pair<Row, std::vector<Row>>;

// What the first pass leaves for the second. The maps are ordered by row id, so journals,
// relations, accounts and codes come out in the same order each time the same books are written.
struct XafBooks {
  // Entries of the chosen year by journal id, each with its lines in position order.
  std::map<std::uint64_t, std::vector<LinesOfEntry>> journal_entries;
  // Whether the relation occurs on a line of a sales and of a purchase journal. A relation met
  // only in other journals is kept with both false.
  std::map<std::uint64_t, std::pair<bool, bool>> relation_kinds;  // (sales, purchase)
  std::map<std::uint64_t, Row> accounts;                          // no groups
  std::map<std::uint64_t, Row> vat_codes;
  // Signed sums by account id, debits positive. Accounts that come to 0 are removed at the end of
  // the gathering.
  std::map<std::uint64_t, i128> opening_balances;
};

// Follows the index "entry" and passes over a line that cannot be read. The order is the index's,
// so callers that need position order sort afterwards.
std::vector<Row> lines_of_entry(const RowSource& source, const FoundTable& lines, std::uint64_t entry) {
  const Value key[] = {Value::Reference{entry}};
  std::vector<Row> out;
  for (std::uint64_t id : ids_by_index(source, lines, "entry", key))
    if (auto line = source.get_row(lines.number, id)) out.push_back(std::move(*line));
  return out;
}

// Serves one file: gather fills the books, then finish writes and gives the text away. The source
// and the tables are held by reference and must outlive the writer.
class XafWriter {
 public:
  XafWriter(const RowSource& source, const XafTables& tables) : source_(source), t_(tables) {}

  // The cell must hold a Reference, which callers check first. An account without a code, or one
  // that is not among the gathered accounts, such as a group, is named by its row id.
  std::string account_ident(const Value& reference) const {
    const std::uint64_t id = reference.get<Value::Reference>().id;
    if (auto account = books_.accounts.find(id); account != books_.accounts.end())
      if (auto code = cell_text_of(cell(t_.accounts.table, account->second, "code"))) return *code;
    return std::to_string(id);
  }

  // Every sum of the file is checked: 400 "invalid" "too large" on `amount`.
  std::expected<void, ApiError> gather(std::int64_t year, const std::vector<Row>& periods) {
    for (const Row& period : periods) {
      const Value key[] = {cell(t_.periods.table, period, "period")};
      for (std::uint64_t id : ids_by_index(source_, t_.entries, "period", key)) {
        auto entry = source_.get_row(t_.entries.number, id);
        // The same condition guards the opening balances further down, so an entry is judged alike
        // in its own year and in later ones.
        if (!entry || !is_final_or_reversed(t_.entries.table, entry->values)) continue;
        std::vector<Row> lines = lines_of_entry(source_, t_.lines, id);
        sort_rows_by_position(lines, t_.lines.table);
        const auto* journal = cell(t_.entries.table, *entry, "journal").get_if<Value::Reference>();
        // The file groups entries by journal, so an entry without one has no place in it.
        if (!journal) continue;
        books_.journal_entries[journal->id].emplace_back(std::move(*entry), std::move(lines));
      }
    }

    for (const auto& [journal, entries] : books_.journal_entries) {
      std::optional<std::string> type;
      if (auto row = source_.get_row(t_.journals.number, journal))
        if (auto choice = enum_choice_of(t_.journals.table, row->values, "type")) type = std::string(*choice);
      for (const auto& [entry, lines] : entries) {
        for (const Row& line : lines) {
          const auto* relation = cell(t_.lines.table, line, "relation").get_if<Value::Reference>();
          if (!relation) continue;
          // Looking the relation up also creates it, so each relation named on a line gets listed,
          // whatever the type of the journal.
          auto& kinds = books_.relation_kinds[relation->id];
          if (type == "sales") kinds.first = true;
          if (type == "purchase") kinds.second = true;
        }
      }
    }

    const Value group = Value::Boolean{true};
    // Only a group cell that holds true keeps an account out; an empty cell counts as no group.
    for (Row& row : source_.rows_of_table(t_.accounts.number))
      if (cell(t_.accounts.table, row, "group") != group) books_.accounts.emplace(row.id, std::move(row));
    for (Row& row : source_.rows_of_table(t_.vat_codes.number)) books_.vat_codes.emplace(row.id, std::move(row));

    // The result of all earlier years together. Result accounts start a year at 0, so what they
    // gathered before has to reappear on a balance account.
    i128 result = 0;
    for (const Row& entry : source_.rows_of_table(t_.entries.number)) {
      if (!is_final_or_reversed(t_.entries.table, entry.values)) continue;
      const auto* period = cell(t_.entries.table, entry, "period").get_if<Value::Period>();
      // Compares years only, so the opening covers every earlier year and not just the last one.
      // Entries without a period are left out.
      if (!period || period->year >= year) continue;
      for (const Row& line : lines_of_entry(source_, t_.lines, entry.id)) {
        const auto* account = cell(t_.lines.table, line, "account").get_if<Value::Reference>();
        if (!account) continue;
        auto found = books_.accounts.find(account->id);
        // Lines on group accounts or on accounts that cannot be found do not count in the opening.
        if (found == books_.accounts.end()) continue;
        const i128 amount = cell_decimal(cell(t_.lines.table, line, "amount"));
        const bool balance = is_choice(t_.accounts.table, found->second.values, "type", "balance");
        // An earlier revenue of -10000 and costs of 4000 both go to `result`, leaving -6000, while
        // the matching bank and debtor lines go to their own accounts.
        if (auto added = add_or_too_large(balance ? books_.opening_balances[account->id] : result, amount, "amount");
            !added)
          return std::unexpected(std::move(added.error()));
      }
    }
    // Adds the earlier result to whatever the result account already carries. If the settings name
    // no such account, the result stays out of the opening.
    if (result != 0)
      if (auto account = settings_reference(source_, "result_account"))
        if (auto added = add_or_too_large(books_.opening_balances[*account], result, "amount"); !added)
          return std::unexpected(std::move(added.error()));
    // Both the line count and the opening lines are taken from this map, so accounts that balance
    // to 0 appear in neither.
    std::erase_if(books_.opening_balances, [](const auto& entry) { return entry.second == 0; });
    return {};
  }

  // Descriptive parts are cut to their length, while an overlong addition or a country that is not
  // 2 characters refuses the file.
  void write_street_address(const Address& address) {
    doc_.open("streetAddress");
    doc_.element("streetname", first_characters(address.street, 100));
    doc_.element("number", first_characters(address.number, 15));
    doc_.element("numberExtension", address.addition, 999);
    doc_.element("city", first_characters(address.city, 50));
    doc_.element("postalCode", first_characters(address.postcode, 10));
    doc_.country("country", address.country);
    doc_.close("streetAddress");
  }

  void write_header(std::int32_t start, std::int32_t end, const Row& settings, std::int32_t today) {
    const Table& s = t_.settings.table;
    doc_.open("header");
    const std::int32_t first = civil_from_day(start).year;
    const std::int32_t last = civil_from_day(end).year;
    // A year from January to December gives for example 2024; one that runs from July into the
    // next June gives 2024-2025.
    doc_.raw("fiscalYear", first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last));
    doc_.raw("startDate", format_date(start));
    doc_.raw("endDate", format_date(end));
    // EUR stands in only when the cell has no text of any kind.
    doc_.element("curCode", cell_text_of(cell(s, settings, "currency")).value_or("EUR"), 3);
    doc_.raw("dateCreated", format_date(today));
    doc_.element("softwareDesc", "Tarnivel");
    doc_.element("softwareVersion", first_characters(std::string(kSoftwareVersion), 20));
    doc_.element("RGSVersion", "3.8");
    doc_.close("header");
  }

  // Leaves the company element open, because the relations, the ledger and everything after them
  // are written inside it.
  void write_company(const Row& settings) {
    const Table& s = t_.settings.table;
    doc_.open("company");
    doc_.element("Commercenr", cell_text_of(cell(s, settings, "kvk")), 100);
    doc_.element("companyName", first_characters(cell_text_of(cell(s, settings, "name")), 255));
    doc_.country("taxRegistrationCountry", cell_text_of(cell(s, settings, "country")).value_or("NL"));
    // Written even when there is no VAT number, then as an empty element, unlike the name and the
    // registration number, which are left out.
    doc_.always("taxRegIdent", first_characters(cell_text_of(cell(s, settings, "vat_number")).value_or(""), 30));
    if (const auto* address = cell(s, settings, "address").get_if<Value::AddressCell>())
      write_street_address(address->address());
  }

  void write_relations() {
    // Without relations the whole element is left out instead of being written empty.
    if (books_.relation_kinds.empty()) return;
    const Table& r = t_.relations.table;
    doc_.open("customersSuppliers");
    for (const auto& [id, kinds] : books_.relation_kinds) {
      auto relation = source_.get_row(t_.relations.number, id);
      if (!relation) continue;
      doc_.open("customerSupplier");
      doc_.raw("custSupID", std::to_string(id));
      doc_.element("custSupName", first_characters(cell_text_of(cell(r, *relation, "name")), 50));
      doc_.element("commerceNr", cell_text_of(cell(r, *relation, "kvk")), 100);
      const std::optional<std::string> vat_number = cell_text_of(cell(r, *relation, "vat_number"));
      // The country is taken from the first two characters of the VAT number. Without a number the
      // element is left out, and a number of a single character refuses the file.
      doc_.country("taxRegistrationCountry", first_characters(vat_number, 2));
      doc_.element("taxRegIdent", first_characters(vat_number, 30));
      const auto [sales, purchase] = kinds;
      // C for a relation met only in sales journals and S for only purchase journals. B covers
      // both kinds and also neither, for example a relation that occurs only on bank lines.
      doc_.raw("custSupTp", sales && !purchase ? "C" : purchase && !sales ? "S" : "B");
      doc_.close("customerSupplier");
    }
    doc_.close("customersSuppliers");
  }

  void write_ledger() {
    if (books_.accounts.empty()) return;
    const Table& a = t_.accounts.table;
    doc_.open("generalLedger");
    for (const auto& [id, account] : books_.accounts) {
      doc_.open("ledgerAccount");
      // A code that is too long refuses the file and is not cut, because lines refer to the
      // account by this same text. The name next to it identifies nothing and may be cut.
      doc_.element("accID", cell_text_of(cell(a, account, "code")), 35);
      doc_.element("accDesc", first_characters(cell_text_of(cell(a, account, "name")), 255));
      // Anything that is not a balance account is marked P, the same split that the opening
      // balances use.
      doc_.raw("accTp", is_choice(a, account.values, "type", "balance") ? "B" : "P");
      doc_.element("RGScode", cell_text_of(cell(a, account, "rgs")), 255);
      doc_.close("ledgerAccount");
    }
    doc_.close("generalLedger");
  }

  void write_vat_codes() {
    const Table& v = t_.vat_codes.table;
    doc_.open("vatCodes");
    for (const auto& [id, code] : books_.vat_codes) {
      doc_.open("vatCode");
      doc_.element("vatID", cell_text_of(cell(v, code, "code")), 35);
      doc_.element("vatDesc", first_characters(cell_text_of(cell(v, code, "name")), 100));
      const Value& payable = cell(v, code, "payable_account");
      // Goes through account_ident, so the account is named exactly as its other references in the
      // file are.
      if (payable.is<Value::Reference>()) doc_.element("vatToPayAccID", account_ident(payable), 35);
      const Value& receivable = cell(v, code, "receivable_account");
      if (receivable.is<Value::Reference>()) doc_.element("vatToClaimAccID", account_ident(receivable), 35);
      doc_.close("vatCode");
    }
    doc_.close("vatCodes");
  }

  // Writes the periods in the order given; the caller has sorted them by number.
  void write_periods(const std::vector<Row>& periods) {
    const Table& p = t_.periods.table;
    doc_.open("periods");
    for (const Row& row : periods) {
      const auto* period = cell(p, row, "period").get_if<Value::Period>();
      if (!period) continue;
      doc_.open("period");
      doc_.raw("periodNumber", std::to_string(period->number));
      if (const auto* start = cell(p, row, "start").get_if<Value::Date>())
        doc_.raw("startDatePeriod", format_date(start->day));
      if (const auto* end = cell(p, row, "end").get_if<Value::Date>()) doc_.raw("endDatePeriod", format_date(end->day));
      doc_.close("period");
    }
    doc_.close("periods");
  }

  std::expected<void, ApiError> write_opening_balance() {
    i128 debit = 0;
    i128 credit = 0;
    // A first pass for the totals, which stand before the lines. Balances of 5000, -3000 and -2000
    // give 50.00 on both sides.
    for (const auto& [account, balance] : books_.opening_balances)
      if (auto added = add_debit_or_credit(debit, credit, balance); !added)
        return std::unexpected(std::move(added.error()));
    doc_.open("openingBalance");
    doc_.raw("linesCount", std::to_string(books_.opening_balances.size()));
    doc_.raw("totalDebit", amount_text(debit));
    doc_.raw("totalCredit", amount_text(credit));
    std::size_t nr = 0;
    for (const auto& [account, balance] : books_.opening_balances) {
      doc_.open("obLine");
      // Numbers the lines from 1, so the last number equals the line count above.
      doc_.raw("nr", std::to_string(++nr));
      // The map key is a bare row id and is wrapped in a Reference, because account_ident takes a
      // cell value.
      doc_.always("accID", account_ident(Value::Reference{account}), 35);
      doc_.raw("amnt", amount_text(balance));
      doc_.raw("amntTp", debit_credit_mark(balance));
      doc_.close("obLine");
    }
    doc_.close("openingBalance");
    return {};
  }

  // Takes the entry as well as the line, since a line without a document of its own is referred to
  // by the number of its entry. The position is passed in and restarts for each transaction.
  void write_line(const Row& entry, const Row& line, std::size_t nr) {
    const Table& l = t_.lines.table;
    doc_.open("trLine");
    doc_.raw("nr", std::to_string(nr));
    const Value& account = cell(l, line, "account");
    if (account.is<Value::Reference>()) doc_.element("accID", account_ident(account), 35);
    std::optional<std::string> reference = cell_text_of(cell(l, line, "document"));
    if (!reference) reference = cell_text_of(cell(t_.entries.table, entry, "number"));
    // The element is always written, empty when neither the document nor the entry's number gives
    // any text.
    doc_.always("docRef", first_characters(reference.value_or(""), 255));
    const Value& date = cell(l, line, "date");
    if (const auto* day = date.get_if<Value::Date>()) doc_.raw("effDate", format_date(day->day));
    if (const auto* settled = cell(l, line, "settled").get_if<Value::Date>())
      doc_.raw("settDate", format_date(settled->day));
    doc_.element("desc", cell_text_of(cell(l, line, "description")));
    const i128 amount = cell_decimal(cell(l, line, "amount"));
    doc_.raw("amnt", amount_text(amount));
    doc_.raw("amntTp", debit_credit_mark(amount));
    if (const auto* relation = cell(l, line, "relation").get_if<Value::Reference>())
      doc_.raw("custSupID", std::to_string(relation->id));
    if (const auto* code = cell(l, line, "vat_code").get_if<Value::Reference>()) {
      // A line whose VAT code is not among the gathered codes gets no vat element, because there
      // would be no code to name in it.
      if (auto found = books_.vat_codes.find(code->id); found != books_.vat_codes.end()) {
        // Stays 0 when the line has no date or no percentage is found for that day. The date
        // matters because the percentage of a code is looked up by day.
        std::string percentage = "0";
        if (const auto* day = date.get_if<Value::Date>()) {
          if (auto fraction = vat_percentage_on(source_, code->id, day->day)) {
            // A rate of 0.21 is held as 210000, and read with 4 decimals instead of 6 it is 21.
            percentage = format_decimal(*fraction, 4, 0);  // six decimals of a fraction read as a percentage
            if (!fits_vat_percentage(*fraction))
              doc_.refuse("vatPerc", percentage, "from 0, at most 3 decimals and 8 digits");
          }
        }
        // Has its own sign and mark, read apart from those of the line's amount.
        const i128 vat = cell_decimal(cell(l, line, "vat_amount"));
        doc_.open("vat");
        doc_.element("vatID", cell_text_of(cell(t_.vat_codes.table, found->second, "code")), 35);
        doc_.raw("vatPerc", percentage);
        doc_.raw("vatAmnt", amount_text(vat));
        doc_.raw("vatAmntTp", debit_credit_mark(vat));
        doc_.close("vat");
      }
    }
    if (const auto* foreign = cell(l, line, "foreign").get_if<Value::Money>()) {
      doc_.open("currency");
      doc_.always("curCode", foreign->currency, 3);
      // Written without its sign and without a mark of its own; the side is given by the mark of
      // the line's amount.
      doc_.raw("curAmnt", amount_text(foreign->amount));
      doc_.close("currency");
    }
    doc_.close("trLine");
  }

  // Walks the gathered entries twice, once for the count and the totals and once for the elements,
  // because the totals come first in the file. The transactions element is left for finish to
  // close.
  std::expected<void, ApiError> write_transactions() {
    std::size_t count = 0;
    i128 debit = 0;
    i128 credit = 0;
    for (const auto& [journal, entries] : books_.journal_entries)
      for (const auto& [entry, lines] : entries)
        for (const Row& line : lines) {
          ++count;
          // An amount of 0 counts as a line but changes neither total.
          if (auto added = add_debit_or_credit(debit, credit, cell_decimal(cell(t_.lines.table, line, "amount")));
              !added)
            return std::unexpected(std::move(added.error()));
        }
    doc_.open("transactions");
    doc_.raw("linesCount", std::to_string(count));
    doc_.raw("totalDebit", amount_text(debit));
    doc_.raw("totalCredit", amount_text(credit));

    const Table& j = t_.journals.table;
    const Table& e = t_.entries.table;
    for (const auto& [id, entries] : books_.journal_entries) {
      auto journal = source_.get_row(t_.journals.number, id);
      if (!journal) continue;
      doc_.open("journal");
      doc_.element("jrnID", cell_text_of(cell(j, *journal, "code")), 35);
      doc_.always("desc", cell_text_of(cell(j, *journal, "name")).value_or(""));
      if (auto type = enum_choice_of(j, journal->values, "type")) {
        static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
            {"sales", "S"}, {"purchase", "P"}, {"bank", "B"}, {"cash", "C"}, {"general", "M"}};
        // A type outside this list writes no jrnTp, just as a journal without a type does.
        for (const auto& [choice, letter] : kTypes)
          if (*type == choice) doc_.raw("jrnTp", letter);
      }
      const Value& offset = cell(j, *journal, "account");
      if (offset.is<Value::Reference>()) doc_.element("offsetAccID", account_ident(offset), 35);
      for (const auto& [entry, lines] : entries) {
        doc_.open("transaction");
        // The number of an entry is cut to 35 characters, while the code of the journal above it
        // is refused when it is longer.
        doc_.element("nr", first_characters(cell_text_of(cell(e, entry, "number")), 35));
        doc_.element("desc", cell_text_of(cell(e, entry, "description")));
        if (const auto* period = cell(e, entry, "period").get_if<Value::Period>())
          doc_.raw("periodNumber", std::to_string(period->number));
        if (const auto* date = cell(e, entry, "date").get_if<Value::Date>()) doc_.raw("trDt", format_date(date->day));
        std::size_t nr = 0;
        // The lines were put in position order when they were gathered, so this number follows
        // that order.
        for (const Row& line : lines) write_line(entry, line, ++nr);
        doc_.close("transaction");
      }
      doc_.close("journal");
    }
    return {};
  }

  // Needs the books filled by gather. The calls below follow the order of the elements in the
  // file, so moving one moves its part of the document.
  std::expected<std::string, ApiError> finish(std::int32_t start, std::int32_t end, const Row& settings,
                                              const std::vector<Row>& periods, std::int32_t today) {
    doc_.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<auditfile xmlns=\"";
    doc_.text += kXafNamespace;
    doc_.text += "\">";
    write_header(start, end, settings, today);
    write_company(settings);
    write_relations();
    write_ledger();
    write_vat_codes();
    write_periods(periods);
    if (auto written = write_opening_balance(); !written) return std::unexpected(std::move(written.error()));
    if (auto written = write_transactions(); !written) return std::unexpected(std::move(written.error()));
    // Checked last, after everything is written: a total that is too large is reported before a
    // value that does not fit its element, whichever comes first in the file.
    if (doc_.refusal) return std::unexpected(std::move(*doc_.refusal));
    // Closes the three elements left open: transactions, company and the root element.
    doc_.text += "</transactions></company></auditfile>\n";
    // Hands over the text without copying it, which leaves the writer empty and of no further use.
    return std::move(doc_.text);
  }

 private:
  const RowSource& source_;
  const XafTables& t_;
  XafBooks books_;
  XafDocument doc_;
};

// Names the requested year in the message and sets the column, so that the caller sees which
// argument to change.
ApiError no_fiscal_year_error(std::int64_t year) {
  return set_error_column(make_invalid_error_from("no fiscal year " + std::to_string(year)), "year");
}

}  // namespace

// Checks tables, fiscal year, its dates and the settings in that order before any ledger row is
// read, so the first thing that is absent decides the refusal.
std::expected<std::string, ApiError> write_xaf(const RowSource& source, std::int64_t year, std::int32_t today) {
  auto tables = find_xaf_tables(source);
  if (!tables) return std::unexpected(std::move(tables.error()));

  std::optional<Row> fiscal_year;
  const Value wanted = Value::Integer{year};
  for (Row& row : source.rows_of_table(tables->fiscal_years.number)) {
    // If several rows carry the year, the first in table order is taken, and its dates go into the
    // header.
    if (are_values_equal(cell(tables->fiscal_years.table, row, "year"), wanted)) {
      fiscal_year = std::move(row);
      break;
    }
  }
  if (!fiscal_year) return std::unexpected(no_fiscal_year_error(year));
  // Both pointers look into the row kept in fiscal_year, which therefore has to stay unchanged
  // until the file is written.
  const auto* start = cell(tables->fiscal_years.table, *fiscal_year, "start").get_if<Value::Date>();
  const auto* end = cell(tables->fiscal_years.table, *fiscal_year, "end").get_if<Value::Date>();
  if (!start || !end) return std::unexpected(make_error(404, "missing"));
  auto settings = source.get_row(tables->settings.number, 1);
  if (!settings) return std::unexpected(make_error(404, "missing"));

  std::vector<Row> periods;
  for (Row& row : source.rows_of_table(tables->periods.number)) {
    const auto* period = cell(tables->periods.table, row, "period").get_if<Value::Period>();
    // Selects by the year within the period itself, not by the dates of the fiscal year.
    if (period && period->year == year) periods.push_back(std::move(row));
  }
  auto month = [&](const Row& row) -> unsigned {
    const auto* period = cell(tables->periods.table, row, "period").get_if<Value::Period>();
    // Only rows with a Period were kept above, so the 0 is never used for sorting here.
    return period ? period->number : 0;
  };
  // A stable sort, so rows with the same number keep their table order and the file does not vary
  // between runs.
  std::stable_sort(periods.begin(), periods.end(), [&](const Row& a, const Row& b) { return month(a) < month(b); });

  XafWriter writer(source, *tables);
  // Must succeed before finish, which would otherwise write from books that are only partly
  // filled.
  if (auto gathered = writer.gather(year, periods); !gathered) return std::unexpected(std::move(gathered.error()));
  return writer.finish(start->day, end->day, *settings, periods, today);
}

}  // namespace tarnivel
