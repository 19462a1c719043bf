// Readers that the people modules (payroll, expenses, the asset register) share: the
// fiscal year's first month, the fiscal period of a day and a period's days, the bank
// journal to pay from, a bank account's ledger account and journal, and a relation's
// name for descriptions. They only read; anything missing gives the stated fallback.
//
// A fiscal year has twelve one-month periods, period 1 being the month in which it
// starts; its label is the calendar year in which it starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace tarnivel {

class RowSource;
class WriteTransaction;

// The settings' `fiscal_year_start` when an Integer from 1 to 12; else 1.
unsigned fiscal_year_start_month(const RowSource& source);

struct FiscalPeriod {
  std::int32_t year = 0;   // the fiscal year's label
  std::uint8_t period = 1; // 1..12
  bool operator==(const FiscalPeriod&) const = default;
};
// The `fiscal_year` row holding the day decides, when there is one: its label, and the
// months from its start, counted from 1 and kept within 1..12 (a long first year puts
// its last months in period 12). Else the settings' first month: the year in which the
// fiscal year holding the day began, and the day's month counted from that month.
FiscalPeriod fiscal_period_of(const WriteTransaction& transaction, std::int32_t day);

struct DayRange {
  std::int32_t first = 0;
  std::int32_t last = 0;
  bool operator==(const DayRange&) const = default;
};
// The first and last day of the calendar month that is period `period` of the fiscal
// year labelled `year`, by the settings' first month.
DayRange period_bounds(const RowSource& source, std::int32_t year, unsigned period);

struct AccountAndJournal {
  std::uint64_t account = 0;  // a `ledger_account` id
  std::uint64_t journal = 0;
  bool operator==(const AccountAndJournal&) const = default;
};
// The first journal, by id, of the type "bank" whose `account` is a Reference.
std::optional<AccountAndJournal> journal_for_account(const RowSource& source);
// The `bank_account` row's `account` and `journal`, when both are References.
std::optional<AccountAndJournal> bank_account_row(const RowSource& source, std::uint64_t bank_account);

// The relation's `name` text; empty without an id, a table, a row or a text name.
std::string relation_name(const RowSource& source, std::optional<std::uint64_t> relation);

}  // namespace tarnivel
