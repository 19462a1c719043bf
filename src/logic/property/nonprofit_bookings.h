// The money a non-profit receives, booked at commit:
//   offering  purpose, amount, date, entry: a collection in cash, credited to the
//             shipped "church.collections" (purpose "church" or "building") or else
//             "church.collections_to_pass_on";
//   gift      donor, amount, date, bank_line, entry: a donation, credited to the shipped
//             "nonprofit.donations_and_gifts" with the donor as relation, on the bank
//             account of its bank line (else on the first "bank" journal's account).
// Every touched row without `entry` is booked: money account + amount, income account
// - amount, dated its `date` (else today), sourced at the row; its `entry` then names the
// entry. A gift whose bank line is booked already takes that entry over and books
// nothing; a gift booked here gives its bank line the same entry. Offerings are booked
// before gifts, each in first-touch order. Nothing is ever reversed or rebooked: a row
// whose entry was committed keeps what it was booked with (an offering its amount,
// date, purpose and entry; a gift its amount, date, donor, bank_line and entry).
//
// Refusals (Invalid on the row's `amount`): "no cash journal with an account", "no
// account for the collection", "no bank journal with an account", "no account for
// gifts"; on the changed column of a booked row: "a booked gift keeps the <column> it
// was booked with" (offering likewise). A table lacking one of its four columns is
// passed by.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowSource;
class WriteTransaction;

struct NonprofitJournal {
  std::uint64_t journal = 0;
  std::uint64_t account = 0;
};
// The first journal of the type when it has an account; a later one never stands in.
std::optional<NonprofitJournal> find_nonprofit_journal(const RowSource& source, std::string_view type);

std::expected<void, EngineError> nonprofit_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
