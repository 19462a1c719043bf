/*
 * Numbers, prices and books the rides a transaction has touched, while that transaction commits.
 * taxi_derive_on_commit drives it: for each ride, price_ride writes a missing fare, the row is
 * read again, booking_of decides whether an entry is due, and book_ride splits the fare with
 * fare_without_vat and makes the entry. The entry's `source` points back to the ride, and that is
 * what stops a second booking. Amounts are integers: cents for fares, 10 decimals for rates, 6 for
 * the VAT percentage.
 */
#include "logic/transport/taxi_rides.h"

#include <array>
#include <string>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/documents/documents_yearly_numbers.h"
#include "logic/ledger/journal_entries.h"
#include "logic/core/lookups.h"
#include "logic/common/numbering.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

constexpr i128 kMinuteMillimetres = 60'000'000;  // 60 seconds x 1,000,000 mm per km
constexpr i128 kPriceCent = 100'000'000;          // a cent at 10 decimals

// The quotient, one unit further from zero when the remainder is at least half.
i128 round_away(i128 dividend, i128 divisor) {
  // Division cuts toward zero and the remainder takes the dividend's sign, so both signs round
  // alike: 250 by 100 gives 3 and -250 gives -3. The half is exact because both callers pass an
  // even, positive divisor.
  i128 quotient = dividend / divisor;
  const i128 remainder = dividend % divisor;
  const i128 half = divisor / 2;
  if (remainder >= half) ++quotient;
  else if (remainder <= -half) --quotient;
  return quotient;
}

// What booking_of settled about a ride that is due, so that book_ride need not check it again; the
// date is the local start date and the fare is nonzero, in cents.
struct Booking {
  FoundTable rides;
  std::uint64_t ride = 0;
  std::int32_t date = 0;
  i128 fare = 0;
};

// A tariff named on the ride wins without a look at `active` or `valid`. Those two count in the
// search, which also runs when the named row is not found and which needs a start, since `valid`
// is tested against its local date.
std::optional<Row> tariff_for(const WriteTransaction& transaction, const FoundTable& tariffs, const Table& rides,
                              const Row& ride) {
  if (auto named = reference_id(cell(rides, ride, "tariff"))) {
    if (auto tariff = transaction.get_row(tariffs.number, *named)) return tariff;
  }
  const auto* start = cell(rides, ride, "start").get_if<Value::Timestamp>();
  if (start == nullptr) return std::nullopt;
  const std::int32_t date = local_date_of(start->micros, time_zone_of(transaction));
  for (Row& tariff : transaction.rows_of_table(tariffs.number)) {
    // An empty `active` counts as not active, and a tariff with an empty `valid` is passed over,
    // not taken as unlimited.
    if (cell(tariffs.table, tariff, "active") != Value{Value::Boolean{true}}) continue;
    const auto* valid = cell(tariffs.table, tariff, "valid").get_if<Value::Validity>();
    if (valid != nullptr && validity_holds(*valid, date)) return std::move(tariff);
  }
  return std::nullopt;
}

void price_ride(WriteTransaction& transaction, const FoundTable& rides, const Row& ride) {
  const Table& table = rides.table;
  const Value& distance = cell(table, ride, "distance");
  const Value& duration = cell(table, ride, "duration");
  // A nonzero fare is left alone, whoever set it, so a later change of distance or tariff does not
  // reprice the ride.
  if (cell_decimal(cell(table, ride, "fare")) != 0) return;
  if (distance.is_null() && duration.is_null()) return;
  auto tariffs = transaction.table_by_name("taxi_tariff");
  if (!tariffs) return;
  auto tariff = tariff_for(transaction, *tariffs, table, ride);
  if (!tariff) return;
  const Table& rates = tariffs->table;
  const auto* millimetres = distance.get_if<Value::Distance>();
  const auto* seconds = duration.get_if<Value::Duration>();
  const std::optional<i128> fare = taxi_fare(
      cell_decimal(cell(rates, *tariff, "start_rate")), cell_decimal(cell(rates, *tariff, "per_km")),
      cell_decimal(cell(rates, *tariff, "per_minute")), millimetres ? millimetres->millimetres : 0,
      seconds ? seconds->seconds : 0);
  if (!fare) {
    // Kept, the refusal fails the commit.
    transaction.keep_refusal(invalid_cell(rides, ride.id, "fare", "too large"));
    return;
  }
  std::vector<Value> values = ride.values;
  set_cell(table, values, "fare", Value::Amount{*fare});
  set_cell(table, values, "tariff", Value::Reference{tariff->id});
  write_row_if_changed(transaction, rides, ride.id, std::move(values));
}

// The ride when it is to be booked now: driven, paid on the spot, priced, started and
// not booked before.
std::optional<Booking> booking_of(const WriteTransaction& transaction, const FoundTable& rides, const Row& ride) {
  const Table& table = rides.table;
  if (!is_choice(table, ride.values, "payment", "cash") && !is_choice(table, ride.values, "payment", "card"))
    return std::nullopt;
  const i128 fare = cell_decimal(cell(table, ride, "fare"));
  if (fare == 0) return std::nullopt;
  if (!is_choice(table, ride.values, "state", "driven")) return std::nullopt;
  auto entries = table_having_columns(transaction.catalogue().tables, "entry", {"source"});
  if (!entries) return std::nullopt;
  const std::array<Value, 1> source{Value::AnyReference{rides.number, ride.id}};
  if (!ids_by_index(transaction, *entries, "source", source).empty()) return std::nullopt;
  const auto* start = cell(table, ride, "start").get_if<Value::Timestamp>();
  if (start == nullptr) return std::nullopt;
  return Booking{rides, ride.id, local_date_of(start->micros, time_zone_of(transaction)), fare};
}

// Returns the journal's id and hands its account out through `account`, which is written just when
// the whole lookup succeeds. A missing table, journal or account comes back as none, and book_ride
// turns each into the same refusal.
std::optional<std::uint64_t> receiving_journal(const WriteTransaction& transaction, std::string_view type,
                                               std::uint64_t& account) {
  auto journals = table_having_columns(transaction.catalogue().tables, "journal", {"type", "account"});
  if (!journals) return std::nullopt;
  auto journal = journal_of_type(transaction, type);
  if (!journal) return std::nullopt;
  auto row = transaction.get_row(journals->number, *journal);
  if (!row) return std::nullopt;
  auto held = reference_id(cell(journals->table, *row, "account"));
  if (!held) return std::nullopt;
  account = *held;
  return journal;
}

// The settings' account steps in wherever the V9 path gives out: no code, no row, or an empty
// `payable_account`.
std::optional<std::uint64_t> vat_account(const WriteTransaction& transaction, std::optional<std::uint64_t> v9) {
  if (v9) {
    if (auto codes = transaction.table_by_name("vat_code")) {
      if (auto code = transaction.get_row(codes->number, *v9)) {
        if (auto payable = reference_id(cell(codes->table, *code, "payable_account"))) return payable;
      }
    }
  }
  return settings_reference(transaction, "vat_payable_account");
}

std::expected<void, EngineError> book_ride(WriteTransaction& transaction, const Booking& booking, const Row& ride) {
  const Table& table = booking.rides.table;
  const bool cash = is_choice(table, ride.values, "payment", "cash");
  std::uint64_t receiving = 0;
  auto journal = receiving_journal(transaction, cash ? "cash" : "bank", receiving);
  if (!journal)
    return std::unexpected(
        invalid_cell_text(booking.rides, booking.ride, "payment", "no journal with an account to receive the fare in"));
  auto revenue = find_shipped_row(transaction, "ledger_account", "taxi.street_taxi");
  if (!revenue) revenue = settings_reference(transaction, "revenue_account");
  if (!revenue) return std::unexpected(invalid_cell_text(booking.rides, booking.ride, "fare", "no revenue account"));

  const auto v9 = find_shipped_row(transaction, "vat_code", "V9");
  const std::optional<i128> percentage = v9 ? vat_percentage_on(transaction, *v9, booking.date) : std::nullopt;
  const std::optional<i128> net_of_vat = fare_without_vat(booking.fare, percentage);
  // VAT is the fare less the rounded net, not rounded on its own, so the entry's lines sum to
  // zero: 1800 cents at 9% gives 1800, -1651 and -149. Without a V9 or a percentage the net equals
  // the fare, the VAT is 0 and the third line is left out.
  const std::optional<i128> vat_of_fare = net_of_vat ? checked_sub(booking.fare, *net_of_vat) : std::nullopt;
  // One check covers both steps, as a missing net leaves the VAT missing too; the two values are
  // read below without another test.
  if (!vat_of_fare) return std::unexpected(invalid_cell_text(booking.rides, booking.ride, "fare", "too large"));
  const i128 net = *net_of_vat;
  const i128 vat = *vat_of_fare;

  std::vector<EntryLine> lines(2);
  lines[0].account = receiving;
  lines[0].amount = booking.fare;
  lines[1].account = *revenue;
  lines[1].amount = -net;
  lines[1].vat_code = v9;
  lines[1].vat_amount = -vat;
  if (vat != 0) {
    auto payable = vat_account(transaction, v9);
    if (!payable)
      return std::unexpected(invalid_cell_text(booking.rides, booking.ride, "fare", "no account for the VAT"));
    EntryLine line;
    line.account = *payable;
    line.amount = -vat;
    lines.push_back(std::move(line));
  }
  const auto number = serial_number_text(cell(table, ride, "number"));
  const Value number_text = number ? Value{Value::Text{*number}} : Value{};
  book_entry(transaction, *journal, booking.date, number_text, Value::AnyReference{booking.rides.number, booking.ride},
             cell(table, ride, "customer"), number_text, std::move(lines));
  return {};
}

}  // namespace

std::optional<i128> taxi_fare(i128 start_rate, i128 per_km, i128 per_minute, std::int64_t millimetres,
                              std::int64_t seconds) {
  // Each rate brought to a price per minute-millimetre, summed, then cut to the cent.
  const std::optional<i128> distance = checked_mul(millimetres, 60), time = checked_mul(seconds, 1'000'000);
  const std::optional<i128> start = checked_mul(start_rate, kMinuteMillimetres);
  const std::optional<i128> by_distance = distance ? checked_mul(per_km, *distance) : std::nullopt;
  const std::optional<i128> by_time = time ? checked_mul(per_minute, *time) : std::nullopt;
  if (!start || !by_distance || !by_time) return std::nullopt;
  const std::array<i128, 3> terms{*start, *by_distance, *by_time};
  const std::optional<i128> total = checked_sum(terms);
  if (!total) return std::nullopt;
  // The first division returns to 10 decimals, and its cut cannot shift the rounding, as half a
  // cent is a whole number there. With 3.00 to start, 2.00 per km and 0.50 per minute, 5 km in 600
  // seconds gives 180,000,000,000, which is 1800 cents.
  return round_away(*total / kMinuteMillimetres, kPriceCent);
}

// Divides by one plus the percentage, keeping 6 extra digits for the rounding: 1090 cents at 9%
// (90,000) is 1,090,000,000,000,000 / 1,090,000 = 1,000,000,000, which rounds to 1000.
std::optional<i128> fare_without_vat(i128 fare, std::optional<i128> percentage) {
  const std::optional<i128> divisor = checked_add(1'000'000, percentage.value_or(0));
  const std::optional<i128> scaled = checked_mul(fare, 1'000'000'000'000);
  if (!divisor || *divisor == 0 || !scaled) return std::nullopt;
  return round_away(*scaled / *divisor, 1'000'000);
}

std::expected<void, EngineError> taxi_derive_on_commit(WriteTransaction& transaction) {
  const TouchedRows touched = transaction.touched_rows();
  // Numbering comes first because book_ride puts the ride's number on the entry.
  if (auto numbered = assign_yearly_numbers(transaction, "ride", "RIT", "start"); !numbered) return numbered;
  auto rides = table_having_columns(transaction.catalogue().tables, "ride", {"fare", "tariff", "payment", "state"});
  if (!rides) return {};
  for (const TableRowId& pair : touched) {
    if (pair.table != rides->number) continue;
    auto ride = transaction.get_row(rides->number, pair.id);
    if (!ride) continue;
    price_ride(transaction, *rides, *ride);
    // price_ride writes to the transaction, not to this copy; without a second read booking_of
    // would see the old empty fare and skip the ride.
    ride = transaction.get_row(rides->number, pair.id);
    if (!ride) continue;
    auto booking = booking_of(transaction, *rides, *ride);
    if (!booking) continue;
    // The first ride that cannot be booked ends the hook with its refusal, whereas a refusal from
    // price_ride is kept in the transaction and the loop goes on.
    if (auto booked = book_ride(transaction, *booking, *ride); !booked) return booked;
  }
  return {};
}

}  // namespace tarnivel
