#include "logic/banking/mt940_reader.h"

#include <array>
#include <utility>

#include "types/decimal.h"
#include "types/identifiers.h"
#include "types/time.h"

namespace tarnivel {
namespace {

std::unexpected<std::string> refuse_mt940(std::string message) { return std::unexpected(std::move(message)); }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The byte length of the first `count` characters; npos when the text has fewer.
std::size_t characters_length(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t seen = 0; seen < count; ++seen) {
    if (at >= text.size()) return std::string_view::npos;
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return at;
}

// The text from character `from` (0-based) on; empty when it has no more characters.
std::string_view characters_from(std::string_view text, std::size_t from) {
  std::size_t at = characters_length(text, from);
  return at == std::string_view::npos ? std::string_view() : text.substr(at);
}

// The first `count` characters from character `from` on; empty when the text is shorter.
std::string_view characters_at(std::string_view text, std::size_t from, std::size_t count) {
  std::string_view rest = characters_from(text, from);
  std::size_t length = characters_length(rest, count);
  return length == std::string_view::npos ? std::string_view() : rest.substr(0, length);
}

// An amount with a decimal comma; a comma with no digits behind it makes a whole amount.
std::expected<i128, std::string> read_comma_amount(std::string_view text) {
  std::string decimal(text);
  for (char& c : decimal) {
    if (c == ',') c = '.';
  }
  decimal = std::string(trim_white_space(decimal));
  if (decimal.ends_with('.')) decimal += '0';
  return parse_decimal(decimal, 2, 2);
}

struct Field {
  std::string tag;
  std::string content;
};

// The tag of a line that starts a field: ":" tag ":" with 1 to 4 characters, the first
// an ASCII digit.
std::optional<std::string_view> field_tag(std::string_view line) {
  if (!line.starts_with(':')) return std::nullopt;
  std::size_t close = line.find(':', 1);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view tag = line.substr(1, close - 1);
  if (tag.empty() || !is_ascii_digit(tag.front())) return std::nullopt;
  if (characters_length(tag, 5) != std::string_view::npos) return std::nullopt;
  return tag;
}

std::vector<Field> read_fields(std::string_view text) {
  text = skip_byte_order_marks(text);
  std::vector<Field> fields;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
    while (line.ends_with('\r')) line.remove_suffix(1);
    if (auto tag = field_tag(line)) {
      fields.push_back({std::string(*tag), std::string(line.substr(tag->size() + 2))});
    } else if (!fields.empty() && fields.back().tag == "86") {
      fields.back().content += line;
    }
  }
  return fields;
}

std::expected<ParsedLine, std::string> read_transaction(std::string_view content, const ParsedStatement& statement) {
  ParsedLine line;
  std::size_t six = characters_length(content, 6);
  auto value_date = read_yymmdd(six == std::string_view::npos ? std::string_view() : content.substr(0, six));
  if (!value_date) return refuse_mt940(std::move(value_date.error()));
  line.date = *value_date;
  std::string_view rest = content.substr(six);
  if (rest.size() >= 4 && is_ascii_digit(rest[0]) && is_ascii_digit(rest[1]) && is_ascii_digit(rest[2]) &&
      is_ascii_digit(rest[3])) {
    rest.remove_prefix(4);  // the entry date, not used
  }
  int sign;
  if (rest.starts_with("RC")) {
    sign = -1;
    rest.remove_prefix(2);
  } else if (rest.starts_with("RD")) {
    sign = 1;
    rest.remove_prefix(2);
  } else if (rest.starts_with('C')) {
    sign = 1;
    rest.remove_prefix(1);
  } else if (rest.starts_with('D')) {
    sign = -1;
    rest.remove_prefix(1);
  } else {
    return refuse_mt940(":61:" + std::string(content) + ": no C or D");
  }
  if (!rest.empty() && is_ascii_letter(rest.front())) rest.remove_prefix(1);  // the funds code
  std::size_t digits = 0;
  while (digits < rest.size() && (is_ascii_digit(rest[digits]) || rest[digits] == ',')) ++digits;
  auto amount = read_comma_amount(rest.substr(0, digits));
  if (!amount) return refuse_mt940(std::move(amount.error()));
  line.amount = sign * *amount;
  rest.remove_prefix(digits);
  rest = rest.size() < 4 ? std::string_view() : rest.substr(4);  // the transaction type
  std::string_view reference;
  if (std::size_t slashes = rest.find("//"); slashes != std::string_view::npos) {
    reference = trim_white_space(rest.substr(slashes + 2));
  }
  line.transaction_id = reference.empty()
                            ? statement.number + "-" + std::to_string(statement.lines.size() + 1)
                            : std::string(reference);
  line.made_up_id = reference.empty();
  return line;
}

void apply_information(std::string_view content, ParsedLine& line) {
  if (auto party = read_mt940_details(content, "CNTP")) {
    auto part = [&](std::size_t i) -> std::optional<std::string> {
      if (i >= party->size() || (*party)[i].empty()) return std::nullopt;
      return (*party)[i];
    };
    line.counter_iban = part(0);
    line.counter_name = part(2);
  }
  if (auto remittance = read_mt940_details(content, "REMI")) {
    // ING writes the remittance with its type and a qualifier before the text
    // (/REMI/USTD//text/, /REMI/STRD/CUR/reference/); Rabobank and ABN AMRO write the text
    // at once (/REMI/Factuur 307472/). Only the coded layout's first two parts are no text.
    const bool coded = !remittance->empty() && ((*remittance)[0] == "USTD" || (*remittance)[0] == "STRD");
    std::string description;
    for (std::size_t i = coded ? 2 : 0; i < remittance->size(); ++i) {
      if ((*remittance)[i].empty()) continue;
      if (!description.empty()) description += ' ';
      description += (*remittance)[i];
    }
    line.description = std::move(description);
  } else {
    line.description = std::string(trim_white_space(content));
  }
}

}  // namespace

std::string_view leading_alphanumerics(std::string_view text) {
  std::size_t length = 0;
  while (length < text.size() && (is_ascii_letter(text[length]) || is_ascii_digit(text[length]))) ++length;
  return text.substr(0, length);
}

std::expected<std::int32_t, std::string> read_yymmdd(std::string_view text) {
  auto pair = [&](std::size_t at) -> std::optional<unsigned> {
    const std::optional<std::uint64_t> value = parse_decimal_u64(text.substr(at, 2));
    if (!value) return std::nullopt;
    return static_cast<unsigned>(*value);
  };
  // Six readable characters are six ASCII bytes.
  std::optional<unsigned> year, month, day;
  if (text.size() == 6) {
    year = pair(0);
    month = pair(2);
    day = pair(4);
  }
  if (!year || !month || !day) return refuse_mt940(std::string(text) + ": not YYMMDD");
  const std::int32_t full_year = 2000 + static_cast<std::int32_t>(*year);
  if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(full_year, *month)) {
    return refuse_mt940(std::string(text) + ": not a date");
  }
  return day_from_civil(full_year, *month, *day);
}

std::optional<std::vector<std::string>> read_mt940_details(std::string_view text, std::string_view code) {
  static constexpr std::array<std::string_view, 15> kCodes = {"EREF", "CNTP", "REMI", "IREF", "MARF",
                                                              "CSID", "BUSP", "PURP", "ULTC", "ULTD",
                                                              "EXCH", "CHGS", "RTRN", "ORDP", "BENM"};
  // GCC 12 warns falsely on "text" + std::string&& at -O2 and above (a memcpy of an
  // impossible length inside the string's insert); the code is sound.
  #pragma GCC diagnostic push
  #pragma GCC diagnostic ignored "-Wrestrict"
  #pragma GCC diagnostic ignored "-Wstringop-overflow"
  const std::string marker = "/" + std::string(code) + "/";
  #pragma GCC diagnostic pop
  std::size_t found = text.find(marker);
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t start = found + marker.size();
  std::size_t end = text.size();
  for (std::string_view other : kCodes) {
    // GCC 12 warns falsely on "text" + std::string&& at -O2 and above (a memcpy of an
    // impossible length inside the string's insert); the code is sound.
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wrestrict"
    #pragma GCC diagnostic ignored "-Wstringop-overflow"
    std::size_t next = text.find("/" + std::string(other) + "/", start);
    #pragma GCC diagnostic pop
    if (next != std::string_view::npos && next < end) end = next;
  }
  std::string_view value = text.substr(start, end - start);
  while (value.ends_with('/')) value.remove_suffix(1);
  std::vector<std::string> parts;
  while (true) {
    std::size_t slash = value.find('/');
    parts.emplace_back(value.substr(0, slash));
    if (slash == std::string_view::npos) break;
    value.remove_prefix(slash + 1);
  }
  return parts;
}

std::expected<Mt940Balance, std::string> read_mt940_balance(std::string_view content) {
  int sign;
  if (content.starts_with('C')) {
    sign = 1;
  } else if (content.starts_with('D')) {
    sign = -1;
  } else {
    return refuse_mt940(std::string(content) + ": a balance begins with C or D");
  }
  auto date = read_yymmdd(characters_at(content, 1, 6));
  if (!date) return refuse_mt940(std::move(date.error()));
  auto amount = read_comma_amount(characters_from(content, 10));
  if (!amount) return refuse_mt940(std::move(amount.error()));
  return Mt940Balance{*date, sign * *amount, std::string(trim_white_space(characters_at(content, 7, 3)))};
}

std::expected<std::vector<ParsedStatement>, std::string> read_mt940(std::string_view text) {
  std::vector<ParsedStatement> statements;
  for (const Field& field : read_fields(text)) {
    const std::string& tag = field.tag;
    const std::string_view content = field.content;
    if (tag == "20") {
      statements.emplace_back();
    } else if (tag == "25") {
      if (statements.empty()) return refuse_mt940(":25: before :20:");
      // Some banks write the account as an IBAN is printed, in groups of four
      // ("NL92 KNAB 0123 4567 89"): its spaces are no part of it.
      std::string account;
      for (char c : trim_white_space(content))
        if (c != ' ') account.push_back(c);
      std::string_view iban = leading_alphanumerics(account);
      if (iban.ends_with("EUR")) iban.remove_suffix(3);
      statements.back().iban = std::string(iban);
      statements.back().account_field = std::move(account);
    } else if (tag == "28C" || tag == "28") {
      // Several Dutch banks write the statement number as :28:, the field's older form.
      if (statements.empty()) return refuse_mt940(":28C: before :20:");
      statements.back().number = std::string(trim_white_space(content));
    } else if (tag == "60F" || tag == "60M") {
      auto balance = read_mt940_balance(content);
      if (!balance) return refuse_mt940(std::move(balance.error()));
      if (statements.empty()) return refuse_mt940(":60F: before :20:");
      statements.back().opening = balance->amount;
      if (!balance->currency.empty()) statements.back().currency = std::move(balance->currency);
    } else if (tag == "62F" || tag == "62M") {
      if (statements.empty()) return refuse_mt940(":62F: before :20:");
      auto balance = read_mt940_balance(content);
      if (!balance) return refuse_mt940(std::move(balance.error()));
      statements.back().closing = balance->amount;
      statements.back().date = balance->date;
    } else if (tag == "61") {
      if (statements.empty()) return refuse_mt940(":61: before :20:");
      auto line = read_transaction(content, statements.back());
      if (!line) return refuse_mt940(std::move(line.error()));
      statements.back().lines.push_back(std::move(*line));
    } else if (tag == "86") {
      if (statements.empty()) return refuse_mt940(":86: before :20:");
      // Information before the first transaction belongs to none.
      if (!statements.back().lines.empty()) apply_information(content, statements.back().lines.back());
    }
  }
  for (const ParsedStatement& statement : statements) {
    if (statement.number.empty()) return refuse_mt940("a statement without its :28C:");
  }
  return statements;
}

}  // namespace tarnivel
