/*
 * Reads a taxi computer's CSV export and adds a ride for each line whose ride number is not held
 * yet. The text is cut into non-blank lines, the header is mapped to column positions, and each
 * further line is split, checked and turned into a row. Vehicles and drivers are matched through
 * key lists built once before the lines are walked. Lines and fields are views into the upload's
 * text, which therefore has to outlive them. The first ride added also carries the file as its
 * attachment.
 */
#include "logic/transport/taxi_bct_import.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/attachments.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/alphanumerics.h"
#include "logic/core/arguments.h"
#include "types/decimal.h"
#include "types/identifiers.h"

namespace tarnivel {
namespace {

// Years above this are refused before they are narrowed to 32 bits for the calendar functions.
constexpr std::int32_t kLastYear = 9999;
// Header columns looked at; an export has a dozen.
constexpr std::size_t kMostHeaderColumns = 256;

// Positions in the header, counted from 0; none when the header has no such column. Only `ride`
// and `start` are required by import_bct.
struct Columns {
  std::optional<std::size_t> ride, start, end, vehicle, driver, distance, fare;
};

// Gives a refusal about the file's content the argument it belongs to, so the caller sees it at
// the upload field.
ApiError file_error(std::string why) {
  return set_error_column(make_invalid_error_from(std::move(why)), "file");
}

// `line` counts non-blank lines from 1, so blank lines in the file make it smaller than the number
// a text editor shows.
std::string line_error(std::size_t line, std::string_view why) {
  return "line " + std::to_string(line) + ": " + std::string(why);
}

// The field trimmed of blanks and then of double quotes at both ends.
std::string_view field_text(std::string_view field) {
  // Blanks go first so that quotes hidden behind them are reached. Blanks inside the quotes stay,
  // and quotes are dropped however many there are and whether or not they pair up.
  field = trim_white_space(field);
  while (!field.empty() && field.front() == '"') field.remove_prefix(1);
  while (!field.empty() && field.back() == '"') field.remove_suffix(1);
  return field;
}

using Fields = std::vector<std::string_view>;

// The lines that count: the text split at line feeds, one carriage return before each
// dropped, lines that are empty or only white space left out.
std::vector<std::string_view> counted_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A text that ends in a line feed stops here without a last empty line.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!trim_white_space(line).empty()) lines.push_back(line);
    // Steps over the line feed; after a last line without one this lands past the end and finishes
    // the loop.
    start = end + 1;
  }
  return lines;
}

// The first `most` fields of the line split at every separator (the export quotes no
// fields, so a quote protects nothing); later fields are never read, so a line of
// separators alone costs no more than the fields that matter.
Fields split_fields(std::string_view line, char separator, std::size_t most) {
  Fields fields;
  std::size_t start = 0;
  // A line with fewer than `most` fields gives a shorter list, which field_at allows for.
  while (fields.size() < most) {
    const std::size_t end = line.find(separator, start);
    fields.push_back(line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// An absent column, a line too short to reach it and an empty field all come back as empty text,
// so callers need to test only for that.
std::string_view field_at(const Fields& fields, std::optional<std::size_t> column) {
  if (!column || *column >= fields.size()) return {};
  return field_text(fields[*column]);
}

// Maps header names to positions. The name lists have no name in common, so one header field can
// fill only one column.
Columns find_columns(const Fields& header) {
  Columns columns;
  auto take = [](std::optional<std::size_t>& column, std::size_t at, const std::string& key,
                 std::initializer_list<std::string_view> names) {
    // The leftmost match wins: in a header "rit;ritnummer" the ride number is read from the first
    // field, whatever the order of the names in the list.
    if (column) return;
    for (std::string_view name : names)
      if (key == name) column = at;
  };
  for (std::size_t at = 0; at < header.size(); ++at) {
    // Reducing the name to letters and digits also drops quotes and blanks, so the header fields
    // need no field_text.
    const std::string key = lowercase_alphanumerics(header[at]);
    take(columns.ride, at, key, {"ritnummer", "ride", "rit"});
    take(columns.start, at, key, {"begin", "start"});
    take(columns.end, at, key, {"end", "eind", "einde"});
    take(columns.vehicle, at, key, {"bct", "plate", "kenteken"});
    take(columns.driver, at, key, {"driver", "taxicard", "chauffeurskaart"});
    take(columns.distance, at, key, {"distance", "afstand"});
    take(columns.fare, at, key, {"fare", "prijs", "ritprijs"});
  }
  return columns;
}

// The whole numbers among the pieces of the text split at any of the separators; pieces
// that are none (empty ones included) are left out.
std::vector<std::uint64_t> whole_numbers(std::string_view text, std::string_view separators) {
  // The result does not tell which pieces were dropped: "12-mei-2024" gives only 12 and 2024, and
  // it is the caller's count of three that refuses it as a date.
  std::vector<std::uint64_t> numbers;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    // Should a piece read as negative, the cast makes it a very large number, which the range
    // checks of parse_csv_timestamp then refuse.
    if (auto number = parse_integer(piece)) numbers.push_back(static_cast<std::uint64_t>(*number));
    start = end + 1;
  }
  return numbers;
}

// The decimal of a field with "," or "." as its point, at the scale; the line's refusal
// otherwise.
std::expected<i128, std::string> parse_decimal_comma(std::size_t line, std::string_view text, std::uint32_t decimals) {
  // The decimal reader is given a point in place of a comma, so "12,50" with 2 decimals becomes
  // 1250.
  std::string written(text);
  std::replace(written.begin(), written.end(), ',', '.');
  std::string_view digits = written;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto value = parse_decimal(digits, decimals, decimals);
  if (!value) return std::unexpected(line_error(line, value.error()));
  return *value;
}

// Whole seconds from start to end, truncated toward zero; the difference of two far
// instants does not fit 64 bits, so it is taken wider.
std::int64_t seconds_between(std::int64_t start, std::int64_t end) {
  // The instants are in microseconds: a difference of 1,500,000 gives 1 second, and -1,500,000
  // gives -1. An end before the start thus yields a negative duration.
  return static_cast<std::int64_t>((static_cast<i128>(end) - start) / 1'000'000);
}

// A lookup entry: the reduced text to compare with, and the value to write into the ride when it
// matches.
struct Keyed {
  std::string key;
  Value value;
};

// One object can yield two entries, one for its plate and one for its computer serial, both
// leading to the same row. Without an `object` table the list is empty and rides are imported
// without a vehicle.
std::vector<Keyed> vehicle_keys(const WriteTransaction& transaction) {
  std::vector<Keyed> keys;
  auto objects = transaction.table_by_name("object");
  if (!objects) return keys;
  for (const Row& row : transaction.rows_of_table(objects->number)) {
    for (std::string_view column : {"licence_plate", "bct_serial"}) {
      std::string key = lowercase_alphanumerics(cell_text(cell(objects->table, row, column)));
      // A blank key has to stay out, since a field such as "--" also reduces to nothing and would
      // match the first object without a plate.
      if (!key.empty()) keys.push_back({std::move(key), Value::Reference{row.id}});
    }
  }
  return keys;
}

// The value kept is the driver's `relation` cell, not a reference to the `driver` row, so that is
// what lands in the ride's `driver`.
std::vector<Keyed> driver_keys(const WriteTransaction& transaction) {
  std::vector<Keyed> keys;
  auto drivers = table_having_columns(transaction.catalogue().tables, "driver", {"relation", "taxi_card"});
  if (!drivers) return keys;
  for (const Row& row : transaction.rows_of_table(drivers->number)) {
    std::string key = lowercase_alphanumerics(cell_text(cell(drivers->table, row, "taxi_card")));
    if (!key.empty()) keys.push_back({std::move(key), cell(drivers->table, row, "relation")});
  }
  return keys;
}

// The field is reduced the same way as the keys, so "AB-12-CD" finds "ab12cd". When several
// entries share a key the first one wins. The pointer leads into `keys` and holds only while that
// list is alive and unchanged.
const Value* match(const std::vector<Keyed>& keys, std::string_view field) {
  const std::string key = lowercase_alphanumerics(field);
  for (const Keyed& keyed : keys)
    if (keyed.key == key) return &keyed.value;
  return nullptr;
}

}  // namespace

std::optional<std::int64_t> parse_csv_timestamp(const Zone& zone, std::string_view text) {
  text = trim_white_space(text);
  if (!text.empty() && text.back() == 'Z') {
    if (auto instant = parse_timestamp(text)) return *instant;
  }
  const std::size_t blank = text.find(' ');
  const std::string_view date_text = text.substr(0, blank);
  // A date without a time means the start of that local day.
  const std::string_view time_text = blank == std::string_view::npos ? "00:00" : text.substr(blank + 1);
  const std::vector<std::uint64_t> date = whole_numbers(date_text, "-/");
  if (date.size() != 3) return std::nullopt;
  // No day exceeds 31, so "31-12-2024" starts with its day and "2024-12-31" with its year.
  const bool day_first = date[0] < 32;
  const std::uint64_t year = day_first ? date[2] : date[0];
  const std::uint64_t month = date[1];
  const std::uint64_t day = day_first ? date[0] : date[2];
  // The month has to be checked before days_in_month is asked about it, and both checks come
  // before the narrowing casts below.
  if (year > kLastYear || month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > days_in_month(static_cast<std::int64_t>(year), static_cast<unsigned>(month)))
    return std::nullopt;
  const std::int32_t local_day =
      day_from_civil(static_cast<std::int32_t>(year), static_cast<unsigned>(month), static_cast<unsigned>(day));
  const std::vector<std::uint64_t> time = whole_numbers(time_text, ":");
  i128 seconds = 0;
  // Hours, minutes and seconds; "08:30" gives 8 x 3600 + 30 x 60 = 30600 seconds. Parts are not
  // held to 23 or 59, so "25:00" runs on past the day. The sum is 128 bits wide because a part may
  // be any 64-bit number.
  static constexpr i128 kUnits[] = {3600, 60, 1};
  for (std::size_t k = 0; k < time.size() && k < 3; ++k) seconds += static_cast<i128>(time[k]) * kUnits[k];
  const i128 instant = static_cast<i128>(start_of_local_day(local_day, zone)) + seconds * 1'000'000;
  // Checked while still wide, since the cast below would silently wrap an instant that does not
  // fit.
  if (instant > std::numeric_limits<std::int64_t>::max() || instant < std::numeric_limits<std::int64_t>::min())
    return std::nullopt;
  return static_cast<std::int64_t>(instant);
}

// Refusals about a line can come after earlier lines have already added rides to the transaction,
// so keeping nothing of the file depends on the transaction being dropped when this returns an
// error.
std::expected<void, ApiError> import_bct(ActionCall& call) {
  WriteTransaction& transaction = call.transaction;
  auto rides = table_having_columns(transaction.catalogue().tables, "ride", {"bct_ride", "bct_registered", "start"});
  if (!rides) return std::unexpected(make_error(404, "missing"));
  auto text = read_upload_argument(call, "file");
  if (!text) return std::unexpected(std::move(text.error()));
  // Read only after read_upload_argument has accepted the argument, because `at` throws on an
  // absent key.
  const std::string hash(call.arguments.at("file").get_string());

  const std::vector<std::string_view> lines = counted_lines(*text);
  if (lines.empty()) return std::unexpected(file_error("an empty file"));
  // Decided by the header alone and used for every line; with ";" a fare such as "12,50" stays one
  // field.
  const char separator = lines.front().find(';') != std::string_view::npos ? ';' : ',';
  const Columns columns = find_columns(split_fields(lines.front(), separator, kMostHeaderColumns));
  if (!columns.ride) return std::unexpected(file_error("no column rit or ride"));
  if (!columns.start) return std::unexpected(file_error("no column begin or start"));

  const Table& table = rides->table;
  const Zone zone = time_zone_of(transaction);
  const std::vector<Keyed> vehicles = vehicle_keys(transaction);
  const std::vector<Keyed> drivers = driver_keys(transaction);
  std::optional<std::uint64_t> first_added;
  // One more than the highest position wanted, so that later fields are never split off: columns
  // at 0, 2 and 5 give 6.
  std::size_t used = 0;
  for (auto column : {columns.ride, columns.start, columns.end, columns.vehicle, columns.driver, columns.distance,
                      columns.fare})
    if (column) used = std::max(used, *column + 1);
  for (std::size_t at = 1; at < lines.size(); ++at) {
    const Fields record = split_fields(lines[at], separator, used);
    const std::size_t line = at + 1;
    const std::string_view ride_number = field_at(record, columns.ride);
    if (ride_number.empty()) return std::unexpected(file_error(line_error(line, "no ride number")));
    const std::array<Value, 1> key{Value::Code{std::string(ride_number)}};
    // Importing the same export again passes over the rides already held. The test comes before
    // the other fields are read, so a known ride is skipped even when its start or amounts do not
    // read.
    if (!ids_by_index(transaction, *rides, "bct_ride", key).empty()) continue;
    const std::string_view start_field = field_at(record, columns.start);
    const auto start = start_field.empty() ? std::nullopt : parse_csv_timestamp(zone, start_field);
    if (!start) return std::unexpected(file_error(line_error(line, "no start it can read")));
    std::optional<std::int64_t> end;
    // Unlike the start, an end that does not read refuses nothing: the ride is added without `end`
    // and `duration`.
    if (const std::string_view field = field_at(record, columns.end); !field.empty())
      end = parse_csv_timestamp(zone, field);

    std::vector<Value> values =
        make_row(table, {{"bct_ride", Value::Code{std::string(ride_number)}},
                         {"bct_registered", Value::Boolean{true}},
                         {"state", enum_value(table, "state", "driven")},
                         {"start", Value::Timestamp{*start}},
                         {"end", end ? Value{Value::Timestamp{*end}} : Value{}},
                         {"duration", end ? Value{Value::Duration{seconds_between(*start, *end)}} : Value{}}});
    if (const std::string_view field = field_at(record, columns.distance); !field.empty()) {
      // A kilometre field at 6 decimals counts millimetres: "12,5" becomes 12,500,000.
      auto millimetres = parse_decimal_comma(line, field, 6);
      if (!millimetres) return std::unexpected(file_error(std::move(millimetres.error())));
      // The decimal is 128 bits wide and a Distance is filled from 64, so a larger value is
      // refused instead of cut off.
      if (*millimetres > std::numeric_limits<std::int64_t>::max() ||
          *millimetres < std::numeric_limits<std::int64_t>::min())
        return std::unexpected(file_error(line_error(line, "too large")));
      set_cell(table, values, "distance", Value::Distance{static_cast<std::int64_t>(*millimetres)});
    }
    if (const std::string_view field = field_at(record, columns.fare); !field.empty()) {
      auto cents = parse_decimal_comma(line, field, 2);
      if (!cents) return std::unexpected(file_error(std::move(cents.error())));
      set_cell(table, values, "fare", Value::Amount{*cents});
    }
    if (const std::string_view field = field_at(record, columns.vehicle); !field.empty()) {
      // A vehicle or driver that matches nothing does not stop the import; the ride just keeps
      // that cell unset.
      if (const Value* vehicle = match(vehicles, field)) set_cell(table, values, "vehicle", *vehicle);
    }
    if (const std::string_view field = field_at(record, columns.driver); !field.empty()) {
      if (const Value* driver = match(drivers, field)) set_cell(table, values, "driver", *driver);
    }
    const std::uint64_t id = add_row(transaction, rides->number, std::move(values));
    if (!first_added) first_added = id;
  }

  auto attachments = transaction.table_by_name("attachment");
  // A file whose rides were all held already leaves no attachment, as there is no new ride to hang
  // it on.
  if (!first_added || !attachments) return {};
  std::string name = "bct.csv";
  if (const auto* given = call.arguments.if_contains("name"); given && given->is_string()) {
    const std::string_view written(given->get_string().data(), given->get_string().size());
    // White space only decides whether a name was given; the name itself is kept as written.
    if (!trim_white_space(written).empty()) name = std::string(written);
  }
  // Stays 0 when the stored file is not found or its size cannot be read; the error code form of
  // file_size does not throw, so neither case stops the import.
  std::int64_t size = 0;
  if (auto path = find_attachment_file(transaction.engine(), hash)) {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(*path, ec);
    if (!ec) size = static_cast<std::int64_t>(bytes);
  }
  const Table& attachment = attachments->table;
  add_row(transaction, attachments->number,
          make_row(attachment, {{"hash", Value::Checked{hash}},
                                {"name", Value::Text{std::move(name)}},
                                {"size", Value::Integer{size}},
                                {"media_type", Value::Checked{"text/csv"}},
                                {"attached_to", Value::AnyReference{rides->number, *first_added}},
                                {"role", enum_value(attachment, "role", "upload")}}));
  return {};
}

}  // namespace tarnivel
