/*
 * Fills in the derived cells of lodging reservations inside the commit that touches them. The hook
 * first collects the reservations to derive, from touched reservations and touched guests, then
 * reads the seasons and tax rates once and derives each reservation against them. The order within
 * a reservation matters: the nights feed the guest nights and the price, the price may fill the
 * amount, and the commission and a percentage tax are taken of that amount. A refusal at any step
 * goes back to the caller as the hook's error.
 */
#include "logic/events/lodging_reservations.h"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "types/checked_decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// Percentage units that make up the whole: 150'000 units of 20'000 cents are 20'000 * 150'000 /
// 1'000'000 = 3'000 cents.
constexpr i128 kPercentageScale = 1'000'000;
// Takes a price of 10 decimals to an amount of 2, hence ten to the power 8.
constexpr i128 kPriceToCents = 100'000'000;

// Both ends are inclusive, and a validity without an end runs on.
bool validity_holds(const Value& value, std::int32_t day) {
  const auto* valid = value.get_if<Value::Validity>();
  return valid != nullptr && valid->from <= day && (!valid->to || day <= *valid->to);
}

// What a commit's reservations are priced and taxed by, read once for all of them: the
// seasons with a validity, in id order, and the tourist tax rates, in id order. Both are
// read whole: they hold the few seasons and rates a lodging sets each year, whatever the
// commits write, and the derivation writes neither.
struct LodgingTerms {
  // Parallel to `validities`: one index means the same season in both. The id order decides which
  // season wins where several hold a day, as price_stay takes the first match.
  std::vector<std::uint64_t> season_ids;
  std::vector<Value::Validity> validities;
  std::optional<FoundTable> rates;
  std::vector<Row> rate_rows;

  explicit LodgingTerms(const WriteTransaction& transaction) {
    if (auto seasons = find_table(transaction.catalogue().tables, "season")) {
      for (const Row& season : transaction.rows_of_table(seasons->number)) {
        if (const auto* valid = cell(seasons->table, season, "valid").get_if<Value::Validity>()) {
          season_ids.push_back(season.id);
          validities.push_back(*valid);
        }
      }
    }
    rates = transaction.table_by_name("tourist_tax_rate");
    if (rates) rate_rows = transaction.rows_of_table(rates->number);
  }

  // The first rate, by id, whose `valid` holds the day.
  const Row* rate_on(std::int32_t day) const {
    for (const Row& row : rate_rows)
      if (validity_holds(cell(rates->table, row, "valid"), day)) return &row;
    return nullptr;
  }
};

// Whole years from the birth day to the day, a year counting from the same month and day.
std::int64_t age_on(std::int32_t birth, std::int32_t day) {
  const CivilDate born = civil_from_day(birth);
  const CivilDate on = civil_from_day(day);
  std::int64_t age = static_cast<std::int64_t>(on.year) - born.year;
  // The birthday is still to come that year: born 15 June 2010, the age is 9 on 14 June 2020 and
  // 10 a day later. Someone born on 29 February turns a year older on 1 March in a common year.
  if (std::pair(on.month, on.day) < std::pair(born.month, born.day)) --age;
  return age;
}

// Local calendar days; the night of the departure day is not part of the stay. `nights` is held at
// zero or more, but `departure` itself may lie before `arrival`.
struct Stay {
  std::int32_t arrival = 0;    // A
  std::int32_t departure = 0;  // D
  std::int64_t nights = 0;
};

// None when the count leaves the 64-bit range (`persons` is any Integer).
std::optional<std::int64_t> guest_nights(const WriteTransaction& transaction, const FoundTable& guests,
                                         const Table& reservations, const Row& reservation, const Stay& stay,
                                         std::optional<std::int64_t> exempt_under) {
  const std::array<Value, 1> key{Value::Reference{reservation.id}};
  std::vector<Row> rows;
  for (std::uint64_t id : ids_by_index(transaction, guests, "reservation", key)) {
    if (auto guest = transaction.get_row(guests.number, id)) rows.push_back(std::move(*guest));
  }
  // With no guests listed the head count stands in, one person when `persons` is empty: 3 persons
  // over 4 nights give 12. Guests who are listed but all exempt do not come here; they total zero.
  if (rows.empty()) {
    const auto* persons = cell(reservations, reservation, "persons").get_if<Value::Integer>();
    return checked_count_mul(persons ? persons->value : 1, stay.nights);
  }
  std::optional<std::int64_t> total = 0;
  for (const Row& guest : rows) {
    const auto arrival = date_of(cell(guests.table, guest, "arrival"));
    if (exempt_under) {
      // The age is taken on the guest's own arrival day, or the stay's when that is empty. A guest
      // without a birth date is counted.
      if (auto birth = date_of(cell(guests.table, guest, "birth_date"));
          birth && age_on(*birth, arrival.value_or(stay.arrival)) < *exempt_under) {
        continue;
      }
    }
    // The guest's days are cut to the stay. In a stay from day 100 to 104 a guest without dates
    // adds 4 nights and one arriving on day 102 adds 2, so 6 in all; a guest wholly outside the
    // stay adds nothing.
    const std::int32_t first = std::max(stay.arrival, arrival.value_or(stay.arrival));
    const std::int32_t last =
        std::min(stay.departure, date_of(cell(guests.table, guest, "departure")).value_or(stay.departure));
    if (last > first && total) total = checked_count_add(*total, std::int64_t{last} - first);
  }
  return total;
}

// Three outcomes: a total, a refusal that ends the commit, or neither, when the stay has no full
// price and the amount is left as it is.
struct Pricing {
  std::optional<i128> total;  // 10 decimals; none when a night found no price
  std::optional<EngineError> refusal;
};

// The first night after `night` on which the night's season, the first by id valid then
// (index `season` into the seasons), may give way: the end of its validity, or the start
// of an earlier season's.
std::int64_t season_run_end(const std::vector<Value::Validity>& validities, std::size_t season, std::int32_t night) {
  std::int64_t end = validities[season].to ? std::int64_t{*validities[season].to} + 1
                                           : std::numeric_limits<std::int64_t>::max();
  // Earlier seasons starting at or before `night` are over already, or the lookup would have
  // chosen them. With season 0 valid 110 to 119 and season 1 valid 100 to 130, the run of season 1
  // from night 100 ends at 110, not 131.
  for (std::size_t earlier = 0; earlier < season; ++earlier)
    if (validities[earlier].from > night) end = std::min<std::int64_t>(end, validities[earlier].from);
  return end;
}

// The price of the stay's nights from the season prices of the product. The nights are
// taken a season at a time, so the work grows with the seasons the stay meets, not with
// its nights; a total that leaves the range is refused on `amount`.
Pricing price_stay(const WriteTransaction& transaction, const LodgingTerms& terms, const FoundTable& reservations,
                   std::uint64_t reservation, std::uint64_t product, const Stay& stay) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto seasons = find_table(tables, "season");
  auto prices = table_having_columns(tables, "season_price", {"season", "product", "price", "per"});
  if (!seasons || !prices) return {};
  const Table& table = prices->table;
  const std::vector<std::uint64_t>& season_ids = terms.season_ids;
  const std::vector<Value::Validity>& validities = terms.validities;
  i128 total = 0;
  // The run end always lies beyond `night`, so each turn advances. A stay without nights skips the
  // loop and totals zero, which the caller does not store.
  for (std::int64_t night = stay.arrival; night < stay.departure;) {
    const auto day = static_cast<std::int32_t>(night);
    std::size_t season = 0;
    while (season < validities.size() && !(validities[season].from <= day &&
                                           (!validities[season].to || day <= *validities[season].to)))
      ++season;
    // One night without a season or price drops the whole total, rather than leaving a partial
    // one.
    if (season == validities.size()) return {};
    const std::int64_t run_end = std::min<std::int64_t>(season_run_end(validities, season, day), stay.departure);
    const std::int64_t nights = run_end - night;
    night = run_end;
    const std::array<Value, 2> key{Value::Reference{season_ids[season]}, Value::Reference{product}};
    std::vector<Row> rows;
    for (std::uint64_t id : ids_by_index(transaction, *prices, "key", key)) {
      if (auto row = transaction.get_row(prices->number, id)) rows.push_back(std::move(*row));
    }
    if (rows.empty()) return {};
    std::optional<i128> price;
    for (const Row& row : rows) {
      if (is_choice(table, row.values, "per", "night")) {
        price = cell_decimal(cell(table, row, "price"));
        break;
      }
    }
    if (!price) {
      for (const Row& row : rows) {
        if (is_choice(table, row.values, "per", "week")) {
          // Used only when no row is priced per night. The division is on the 10-decimal payload
          // and drops the rest: 100 a week gives 14.2857142857 a night. Going to 2 decimals waits
          // for the stay's total.
          price = cell_decimal(cell(table, row, "price")) / 7;
          break;
        }
      }
    }
    if (!price) return {};
    // The first row with a minimum decides, whether priced per night or per week. It is held
    // against the whole stay, not this season's run: 5 nights, 2 of them in a season asking 4,
    // pass.
    for (const Row& row : rows) {
      const auto* minimum = cell(table, row, "minimum_nights").get_if<Value::Integer>();
      if (minimum == nullptr) continue;
      if (minimum->value > stay.nights) {
        return {std::nullopt, invalid_cell(reservations, reservation, "to",
                                           "the season asks at least " + std::to_string(minimum->value) + " nights")};
      }
      break;
    }
    const std::optional<i128> run_price = checked_mul(*price, nights);
    const std::optional<i128> sum = run_price ? checked_add(total, *run_price) : std::nullopt;
    if (!sum) return {std::nullopt, invalid_cell(reservations, reservation, "amount", "too large")};
    total = *sum;
  }
  return {total, std::nullopt};
}

std::optional<std::uint64_t> product_of_space(const WriteTransaction& transaction, const Value& space) {
  auto id = reference_id(space);
  auto spaces = transaction.table_by_name("space");
  if (!id || !spaces) return std::nullopt;
  auto row = transaction.get_row(spaces->number, *id);
  if (!row) return std::nullopt;
  return reference_id(cell(spaces->table, *row, "product"));
}

// The commission share (a Percentage payload) of the reservation's channel, when the
// reservation's commission is to be derived from it.
std::optional<i128> channel_commission_share(const WriteTransaction& transaction, const Table& reservations,
                                             const Row& reservation) {
  auto channels = transaction.table_by_name("booking_channel");
  auto channel_id = reference_id(cell(reservations, reservation, "channel"));
  // A commission already filled is kept, also one derived by an earlier commit, so a later change
  // of the amount does not alter it.
  if (!channels || !channel_id || !cell(reservations, reservation, "commission").is_null()) return std::nullopt;
  auto channel = transaction.get_row(channels->number, *channel_id);
  if (!channel) return std::nullopt;
  const auto* share = cell(channels->table, *channel, "commission").get_if<Value::Percentage>();
  if (share == nullptr) return std::nullopt;
  return share->units;
}

// The tourist tax by the settings; Null when none is levied, none when it leaves the range.
std::optional<Value> tourist_tax(const WriteTransaction& transaction, const Row* rate, const Table* rates,
                                 std::int64_t guest_nights, i128 amount) {
  auto settings = settings_row_of(transaction);
  if (!settings || !rate) return Value();
  const Table& table = settings->table.table;
  // A rate of 2.50 is 25'000'000'000 in 10 decimals; times 6 guest nights and divided by
  // 100'000'000 it gives 1'500 cents.
  if (is_choice(table, settings->row.values, "tourist_tax", "per_person_night")) {
    const std::optional<i128> tax =
        checked_mul_div(cell_decimal(cell(*rates, *rate, "amount")), guest_nights, kPriceToCents);
    if (!tax) return std::nullopt;
    return Value::Amount{*tax};
  }
  // Taken of the amount, so guest nights and exemptions have no bearing here: 50'000 units of
  // 20'000 cents give 1'000 cents.
  if (is_choice(table, settings->row.values, "tourist_tax", "percentage")) {
    const std::optional<i128> tax =
        checked_mul_div(amount, cell_decimal(cell(*rates, *rate, "percentage")), kPercentageScale);
    if (!tax) return std::nullopt;
    return Value::Amount{*tax};
  }
  return Value();
}

// Results gather in a copy of the row that is written once at the end, so a refusal on the way
// leaves the row unwritten. A deleted reservation, or one lacking either end, is passed over
// without a refusal.
std::optional<EngineError> derive_reservation(WriteTransaction& transaction, const LodgingTerms& terms,
                                              const FoundTable& reservations, const FoundTable& guests,
                                              std::uint64_t id) {
  auto reservation = transaction.get_row(reservations.number, id);
  if (!reservation) return std::nullopt;
  const Table& table = reservations.table;
  const auto* from = cell(table, *reservation, "from").get_if<Value::Timestamp>();
  const auto* to = cell(table, *reservation, "to").get_if<Value::Timestamp>();
  if (from == nullptr || to == nullptr) return std::nullopt;
  std::vector<Value> values = reservation->values;

  const Zone zone = time_zone_of(transaction);
  // Only the local dates count, not the clock times: 15:00 on day 100 to 10:00 on day 103 is 3
  // nights.
  Stay stay{local_date_of(from->micros, zone), local_date_of(to->micros, zone), 0};
  stay.nights = std::max<std::int64_t>(static_cast<std::int64_t>(stay.departure) - stay.arrival, 0);
  set_cell(table, values, "nights", Value::Integer{stay.nights});

  const std::optional<FoundTable>& rates = terms.rates;
  // The rate of the arrival day holds for the whole stay, even when another starts during it.
  const Row* rate = terms.rate_on(stay.arrival);
  std::optional<std::int64_t> exempt_under;
  if (rate) {
    if (const auto* age = cell(rates->table, *rate, "exempt_under").get_if<Value::Integer>()) exempt_under = age->value;
  }
  const std::optional<std::int64_t> counted = guest_nights(transaction, guests, table, *reservation, stay, exempt_under);
  if (!counted) return invalid_cell(reservations, id, "guest_nights", "too large");
  const std::int64_t nights_of_guests = *counted;
  set_cell(table, values, "guest_nights", Value::Integer{nights_of_guests});

  if (auto product = product_of_space(transaction, cell(table, *reservation, "space"))) {
    // Runs even when the amount is filled, since the season's minimum nights can still refuse the
    // stay.
    Pricing pricing = price_stay(transaction, terms, reservations, id, *product, stay);
    if (pricing.refusal) return pricing.refusal;
    if (pricing.total && stay.nights > 0 && cell(table, *reservation, "amount").is_null()) {
      set_cell(table, values, "amount", Value::Amount{rescale_decimal(*pricing.total, 10, 2)});
    }
  }
  // Read from `values`, not from the stored row, so that an amount filled just above counts for
  // the commission and the tax.
  const i128 amount = cell_decimal(cell(table, values, "amount"));
  if (auto share = channel_commission_share(transaction, table, *reservation)) {
    const std::optional<i128> commission = checked_mul_div(amount, *share, kPercentageScale);
    if (!commission) return invalid_cell(reservations, id, "commission", "too large");
    set_cell(table, values, "commission", Value::Amount{*commission});
  }
  std::optional<Value> tax = tourist_tax(transaction, rate, rates ? &rates->table : nullptr, nights_of_guests, amount);
  if (!tax) return invalid_cell(reservations, id, "tourist_tax", "too large");
  // Set whatever the cell held: Null clears an earlier tax when none is levied any more.
  set_cell(table, values, "tourist_tax", std::move(*tax));
  write_row_if_changed(transaction, reservations, id, std::move(values));
  return std::nullopt;
}

}  // namespace

// A change to a season, price, rate or setting does not by itself derive a reservation again; that
// waits for a commit touching the reservation or one of its guests.
std::expected<void, EngineError> lodging_derive_on_commit(WriteTransaction& transaction) {
  const std::vector<Table>& tables = transaction.catalogue().tables;
  auto reservations =
      table_having_columns(tables, "reservation", {"nights", "guest_nights", "tourist_tax", "from", "to"});
  auto guests = table_having_columns(tables, "stay_guest", {"reservation", "arrival"});
  if (!reservations || !guests) return {};

  // Holds each id once, in id order, and is complete before the first reservation is written.
  std::set<std::uint64_t> to_derive;
  for (const TableRowId& pair : transaction.touched_rows()) {
    if (pair.table == reservations->number) {
      // Persons below zero would count guest nights, and so the tourist tax, below zero.
      if (auto row = transaction.get_row(pair.table, pair.id)) {
        if (const auto* persons = cell(reservations->table, *row, "persons").get_if<Value::Integer>();
            persons && persons->value < 0) {
          return std::unexpected(invalid_cell_text(*reservations, pair.id, "persons", "a number of zero or more"));
        }
      }
      to_derive.insert(pair.id);
    } else if (pair.table == guests->number) {
      // Looks at the guest as it is now and as it was at the snapshot: one moved from reservation
      // 5 to 8 changes the guest nights of both, and a deleted one is found by its old row.
      for (const std::optional<Row>& version :
           {transaction.get_row(pair.table, pair.id), transaction.read_row_at_snapshot(pair.table, pair.id)}) {
        if (!version) continue;
        if (auto reservation = reference_id(cell(guests->table, *version, "reservation"))) {
          to_derive.insert(*reservation);
        }
      }
    }
  }
  // Leaves before the terms are read, so that unrelated commits do not pay for reading the seasons
  // and rates whole.
  if (to_derive.empty()) return {};
  const LodgingTerms terms(transaction);
  for (std::uint64_t id : to_derive) {
    if (auto refused = derive_reservation(transaction, terms, *reservations, *guests, id)) {
      return std::unexpected(std::move(*refused));
    }
  }
  return {};
}

}  // namespace tarnivel
