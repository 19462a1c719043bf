// The import of a taxi's on-board computer export ("bct.csv"): one `ride` per exported
// ride that the administration does not hold yet (by `bct_ride`, the computer's ride
// number, through the index "bct_ride"), in state "driven", matched to its vehicle
// (`object` by licence plate or computer serial) and its driver (`driver` by taxi card);
// the taxi hook then numbers, prices and books the new rides.
//
// import_bct, no targeted row; arguments `file` (the upload's hash) and `name` (the
// attachment's name, "bct.csv" when not given):
//   - the first non-blank line is the header; fields are separated by ";" when the header
//     holds one, else by ",", and trimmed of blanks and then of double quotes (which
//     protect no separator); blank lines do not count; column names compare by their letters and
//     digits in lower case: ride number "ritnummer", "ride", "rit"; start "begin",
//     "start"; end "end", "eind", "einde"; vehicle "bct", "plate", "kenteken"; driver
//     "driver", "taxicard", "chauffeurskaart"; distance "distance", "afstand" (km); fare
//     "fare", "prijs", "ritprijs";
//   - times: "...Z" in UTC, else a local date (day-month-year when the first number is
//     below 32, else year-month-day; "-" or "/" between) and an optional time
//     ("HH:MM[:SS]") after a blank, counted from the start of the local day;
//   - decimals take "," or "." (at most 6 decimals of a km, 2 of a fare);
//   - when a ride was added, the file becomes an attachment (role "upload") of the first.
//
// Refusals, all with column "file", and nothing of the file is kept: no table `ride` with
// `bct_ride`, `bct_registered` and `start`: 404 "missing"; no `file`: 400 "required";
// 400 "invalid" with why "no upload of this hash", "an empty file", "no column rit or
// ride", "no column begin or start", "line N: no ride number", "line N: no start it can
// read", or "line N: " + the decimal reader's refusal. Lines count the non-blank lines,
// the header being line 1.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "logic/core/module.h"
#include "types/time.h"

namespace tarnivel {

// The instant of a start or end field in the zone; none when it does not read.
std::optional<std::int64_t> parse_csv_timestamp(const Zone& zone, std::string_view text);

std::expected<void, ApiError> import_bct(ActionCall& call);

}  // namespace tarnivel
