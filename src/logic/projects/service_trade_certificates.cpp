/*
 * Gives an exam its one numbered certificate, taking the number from those already stored. A
 * single pass over the certificates both refuses a second one for the exam and finds the highest
 * sequence of the current year. The row is added only after that pass, so a refusal leaves nothing
 * written.
 */
#include "logic/projects/service_trade_certificates.h"

#include <algorithm>
#include <charconv>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "types/time.h"

namespace tarnivel {

std::optional<std::uint64_t> certificate_sequence(std::string_view number, std::string_view series) {
  if (!number.starts_with(series)) return std::nullopt;
  std::string_view rest = number.substr(series.size());
  if (rest.starts_with('+')) rest.remove_prefix(1);
  if (rest.empty() || !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t sequence = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), sequence);
  // Text made only of digits can still exceed 64 bits; from_chars then reports an error and the
  // number counts as none.
  if (error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return sequence;
}

std::expected<void, ApiError> issue_certificate(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  const std::vector<Table>& tables = transaction.catalogue().tables;
  if (!call.row) return std::unexpected(make_error(404, "missing"));
  auto exams = table_having_columns(tables, "exam");
  auto certificates = table_having_columns(tables, "certificate", {"client", "exam", "number", "issued"});
  if (!exams || !certificates) return std::unexpected(make_error(404, "missing"));
  auto exam = transaction.get_row(exams->number, *call.row);
  if (!exam) return std::unexpected(make_error(404, "missing"));

  const Table& table = certificates->table;
  const std::string series = format_year(civil_from_day(call.today).year) + "-";
  std::uint64_t highest = 0;
  for (const Row& certificate : transaction.rows_of_table(certificates->number)) {
    // A certificate without an exam has no id to match, so it blocks nothing, yet its number still
    // counts below.
    if (reference_id(cell(table, certificate, "exam")) == exam->id) return std::unexpected(state_conflict("issued"));
    if (const auto* number = cell(table, certificate, "number").get_if<Value::Code>()) {
      // Numbers of another year or form count as 0, so the first certificate of a year gets
      // sequence 1.
      highest = std::max(highest, certificate_sequence(number->text, series).value_or(0));
    }
  }
  std::string sequence = std::to_string(highest + 1);
  // Padding sets only a minimum width: 7 becomes "0007", while 10000 keeps its five digits.
  if (sequence.size() < 4) sequence.insert(0, 4 - sequence.size(), '0');

  add_row(transaction, certificates->number,
          make_row(table, {{"client", cell(exams->table, *exam, "client")},
                           {"exam", Value::Reference{exam->id}},
                           {"level", cell(exams->table, *exam, "level")},
                           {"number", Value::Code{series + sequence}},
                           {"issued", Value::Date{call.today}}}));
  return {};
}

}  // namespace tarnivel
