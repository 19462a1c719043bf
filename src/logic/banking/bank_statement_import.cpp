#include "logic/banking/bank_statement_import.h"

#include <boost/json.hpp>

#include <array>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/arguments.h"
#include "logic/banking/bank_line_matching.h"
#include "logic/banking/camt053_reader.h"
#include "logic/core/module.h"
#include "logic/banking/mt940_reader.h"
#include "logic/banking/payment_amounts.h"
#include "platform/files.h"
#include "types/decimal.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

std::unexpected<ApiError> refuse_file(ApiError error) {
  return std::unexpected(set_error_column(std::move(error), "file"));
}

std::string amount_text(i128 amount) { return format_decimal(amount, 2, 2); }

struct StatementFile {
  std::string text;
  std::size_t size = 0;
};

// The uploaded file of the hash, decoded as UTF-8 with invalid sequences replaced.
std::expected<StatementFile, ApiError> read_statement_file(const WriteTransaction& transaction,
                                                           std::string_view hash) {
  // find_attachment_file accepts nothing but 64 hexadecimal digits, so the hash cannot
  // lead the look-up outside the attachments.
  auto path = find_attachment_file(transaction.engine(), hash);
  if (!path) return refuse_file(make_invalid_error("no upload of this hash"));
  auto bytes = read_file(*path, kMaxUploadFileBytes);
  if (!bytes && bytes.error() == kFileOverLimit) return refuse_file(make_invalid_error(kUploadTooLarge));
  if (!bytes) {
    // The system's text names paths of the server; it goes to the log only.
    std::cerr << "import_statement: " << bytes.error() << "\n";
    return refuse_file(make_invalid_error("the upload cannot be read"));
  }
  return StatementFile{decode_utf8_lossy(*bytes), bytes->size()};
}

struct ReadFile {
  std::vector<ParsedStatement> statements;
  std::string_view media_type;
};

std::expected<ReadFile, ApiError> read_statements(std::string_view text) {
  std::expected<std::vector<ParsedStatement>, std::string> read;
  std::string_view media_type;
  if (text.find("BkToCstmrStmt") != std::string_view::npos) {
    read = read_camt053(text);
    media_type = "application/xml";
  } else if (text.find(":60F:") != std::string_view::npos || text.find(":61:") != std::string_view::npos) {
    read = read_mt940(text);
    media_type = "text/plain";
  } else {
    return refuse_file(make_invalid_error("neither a CAMT.053 nor an MT940 file"));
  }
  if (!read) return refuse_file(make_invalid_error_from(std::move(read.error())));
  return ReadFile{std::move(*read), media_type};
}

// The account's statement written last before or on the date: the latest date, and of
// equal dates the highest id. Statements dated after it are not consulted.
std::optional<Row> last_statement_on(const std::vector<Row>& statements, const Table& table, std::int32_t date) {
  std::optional<Row> last;
  std::int32_t last_date = 0;
  for (const Row& row : statements) {
    const auto* day = cell(table, row, "date").get_if<Value::Date>();
    if (day == nullptr || day->day > date) continue;
    if (!last || day->day > last_date || (day->day == last_date && row.id > last->id)) {
      last = row;
      last_date = day->day;
    }
  }
  return last;
}

// The digits of a run without its leading zeros; none when nothing but zeros is left.
std::optional<std::string> significant_digits(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return std::nullopt;
  return std::string(digits.substr(first));
}

// The account number of a domestic account field: the digits that begin it, or that
// follow a bank name and "/" ("123212321", "TRIODOSBANK/0454545454"), without leading
// zeros; none when no such digits are there.
std::optional<std::string> domestic_account_number(std::string_view field) {
  if (const std::size_t slash = field.find('/'); slash != std::string_view::npos) field.remove_prefix(slash + 1);
  std::size_t length = 0;
  while (length < field.size() && is_digit(field[length])) ++length;
  return significant_digits(field.substr(0, length));
}

// The account number inside an IBAN: the digits of its domestic part after the last
// letter there (after the bank code of a Dutch IBAN), without leading zeros.
std::optional<std::string> account_number_in_iban(std::string_view iban) {
  if (iban.size() <= 4) return std::nullopt;
  std::string_view domestic = iban.substr(4);
  std::size_t start = domestic.size();
  while (start > 0 && is_digit(domestic[start - 1])) --start;
  return significant_digits(domestic.substr(start));
}

// Whether the statement is of the account: its IBAN, folded, is the account's; or, when
// the statement names its account by a domestic number instead, that number is the one
// inside the account's IBAN. A statement that names no account is of any.
std::expected<void, ApiError> check_statement_account(std::string_view account_iban, const ParsedStatement& statement) {
  if (!statement.iban) return {};
  const std::string& named = *statement.iban;
  auto folded = check_identifier(*find_identifier_kind("Iban"), named);
  if (folded) {
    if (*folded == account_iban) return {};
    return refuse_file(make_invalid_error_from("the statement is of " + named + ", the account is " +
                                               std::string(account_iban)));
  }
  const std::string& field = statement.account_field ? *statement.account_field : named;
  const std::optional<std::string> number = domestic_account_number(field);
  if (number && number == account_number_in_iban(account_iban)) return {};
  // A field that holds no domestic number (an IBAN that fails its check) is named by the
  // account it gives, as read.
  return refuse_file(make_invalid_error_from("the statement is of " + (number ? field : named) + ", the account is " +
                                             std::string(account_iban)));
}

// Refuses a statement that does not fit the account or its statements so far.
std::expected<void, ApiError> check_statement(const WriteTransaction& transaction, const FoundTable& statements,
                                              std::uint64_t account, std::string_view account_iban,
                                              const ParsedStatement& statement) {
  if (auto of_account = check_statement_account(account_iban, statement); !of_account) return of_account;
  // The books are kept in one currency and the release carries no rates: the lines of a
  // statement in another would be booked as payments of that many euros.
  if (statement.currency) {
    if (auto reason = foreign_currency_reason(transaction, "statement " + statement.number,
                                              Value::Checked{*statement.currency}))
      return refuse_file(make_invalid_error_from(std::move(*reason)));
  }
  const std::array<Value, 1> key{Value::Reference{account}};
  std::vector<Row> earlier;
  for (std::uint64_t id : ids_by_index(transaction, statements, "bank_account", key)) {
    if (auto row = transaction.get_row(statements.number, id)) earlier.push_back(std::move(*row));
  }
  // A statement is known by its number and its date together. Many banks write the same
  // number on every statement (zeros), or begin their numbering again each year; the
  // number alone would refuse each statement after the first.
  for (const Row& row : earlier) {
    if (cell_text(cell(statements.table, row, "number")) != statement.number) continue;
    const auto* day = cell(statements.table, row, "date").get_if<Value::Date>();
    if (day == nullptr || day->day != statement.date) continue;
    boost::json::object params;
    params["index"] = "number";
    params["number"] = statement.number;
    return std::unexpected(
        set_error_params(set_error_column(make_error(409, "unique"), "number"), std::move(params)));
  }
  if (auto last = last_statement_on(earlier, statements.table, statement.date)) {
    const i128 closed = cell_decimal(cell(statements.table, *last, "closing"));
    if (closed != statement.opening) {
      return refuse_file(make_invalid_error_from("statement " + statement.number + " opens at " +
                                                 amount_text(statement.opening) +
                                                 ", the account's last closed at " + amount_text(closed)));
    }
  }
  i128 balance = statement.opening;
  for (const ParsedLine& line : statement.lines) balance = add_amounts(balance, line.amount);
  if (balance != statement.closing) {
    return refuse_file(make_invalid_error_from("statement " + statement.number +
                                               ": its lines do not lead from its opening to its closing balance"));
  }
  return {};
}

Value text_or_null(const std::optional<std::string>& text) {
  if (!text || text->empty()) return Value{};
  return Value::Text{*text};
}

Value counter_iban_cell(const std::optional<std::string>& iban) {
  if (!iban) return Value{};
  auto folded = check_identifier(*find_identifier_kind("Iban"), *iban);
  if (!folded) return Value{};
  return Value::Checked{std::move(*folded)};
}

// The attachment's name: the argument when it holds more than white space, kept as
// given; else "statement".
std::string attachment_name(const boost::json::object& arguments) {
  const boost::json::value* name = arguments.if_contains("name");
  if (name && name->is_string()) {
    std::string_view text(name->get_string().data(), name->get_string().size());
    if (!trim_white_space(text).empty()) return std::string(text);
  }
  return "statement";
}

}  // namespace

std::expected<void, ApiError> import_statement(ActionCall& call) {
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table> tables = transaction.catalogue().tables;
  auto accounts = find_table(tables, "bank_account");
  if (!accounts) return std::unexpected(make_error(404, "missing"));
  auto statements =
      table_having_columns(tables, "bank_statement", {"bank_account", "number", "date", "opening", "closing"});
  if (!statements) return std::unexpected(make_error(404, "missing"));
  auto lines = table_having_columns(tables, "bank_line", {"statement", "transaction_id", "date", "amount"});
  if (!lines) return std::unexpected(make_error(404, "missing"));
  std::optional<Row> account = transaction.get_row(accounts->number, *call.row);
  if (!account) return std::unexpected(make_error(404, "missing"));

  const boost::json::value* file = call.arguments.if_contains("file");
  if (file == nullptr || !file->is_string()) return refuse_file(make_error(400, "required"));
  const std::string hash(file->get_string().data(), file->get_string().size());
  auto content = read_statement_file(transaction, hash);
  if (!content) return std::unexpected(std::move(content.error()));
  auto read = read_statements(content->text);
  if (!read) return std::unexpected(std::move(read.error()));

  const std::string account_iban(cell_text(cell(accounts->table, *account, "iban")));
  std::optional<OpenDocuments> documents;  // read at the first line that may settle one
  std::optional<std::uint64_t> first_statement;
  for (const ParsedStatement& statement : read->statements) {
    if (auto fits = check_statement(transaction, *statements, account->id, account_iban, statement); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    const std::uint64_t statement_id =
        add_row(transaction, statements->number,
                make_row(statements->table, {{"bank_account", Value::Reference{account->id}},
                                             {"number", Value::Text{statement.number}},
                                             {"date", Value::Date{statement.date}},
                                             {"opening", Value::Amount{statement.opening}},
                                             {"closing", Value::Amount{statement.closing}},
                                             {"file", Value::Checked{hash}}}));
    if (!first_statement) first_statement = statement_id;

    for (const ParsedLine& line : statement.lines) {
      std::string transaction_id = line.transaction_id;
      const bool known = !ids_by_index(transaction, *lines, "transaction_id",
                                       std::array<Value, 1>{Value::Text{transaction_id}})
                              .empty();
      if (known && !line.made_up_id) continue;  // the bank's id: imported before
      // An id made from a number and a position names no transaction: another statement
      // of the same number (of another day, or of another account) makes the same ids.
      // Its line is written all the same, under the id qualified by its statement's row,
      // which no other statement has; a skipped line would be lost.
      if (known) transaction_id += "/" + std::to_string(statement_id);
      const std::uint64_t line_id =
          add_row(transaction, lines->number,
                  make_row(lines->table, {{"statement", Value::Reference{statement_id}},
                                          {"transaction_id", Value::Text{transaction_id}},
                                          {"date", Value::Date{line.date}},
                                          {"amount", Value::Amount{line.amount}},
                                          {"counter_iban", counter_iban_cell(line.counter_iban)},
                                          {"counter_name", text_or_null(line.counter_name)},
                                          {"description", text_or_null(line.description)}}));
      std::optional<Row> written = transaction.get_row(lines->number, line_id);
      if (!written) continue;
      const i128 amount = cell_decimal(cell(lines->table, *written, "amount"));
      const std::string_view description = cell_text(cell(lines->table, *written, "description"));
      if (amount == 0 || description.empty()) continue;
      if (!documents) documents = OpenDocuments::read(transaction);
      if (auto settled = documents->settled_by(amount, description)) {
        set_row_column(transaction, *lines, line_id, "settles", *settled);
      }
    }
  }

  if (first_statement) {
    if (auto attachments = find_table(tables, "attachment")) {
      add_row(transaction, attachments->number,
              make_row(attachments->table,
                       {{"hash", Value::Checked{hash}},
                        {"name", Value::Text{attachment_name(call.arguments)}},
                        {"size", Value::Integer{static_cast<std::int64_t>(content->size)}},
                        {"media_type", Value::Checked{std::string(read->media_type)}},
                        {"attached_to", Value::AnyReference{statements->number, *first_statement}},
                        {"role", enum_value(attachments->table, "role", "statement")}}));
    }
  }
  return {};
}

}  // namespace tarnivel
