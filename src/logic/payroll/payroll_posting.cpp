/*
 * Turns the stored payslip lines of a run into one signed sum per ledger account and writes
 * nothing to the database. The settings accounts are resolved first, the components are read once
 * into a map, and then the run's payslips are walked line by line. Bookings add into one shared
 * map, while a net kept per payslip is credited after its last line. The first error ends the walk
 * and drops the sums.
 */
#include "logic/payroll/payroll_posting.h"

#include <string>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/common/rounding.h"
#include "logic/payroll/payroll_figures.h"
#include "types/checked_decimal.h"

namespace tarnivel {
namespace {

// A component without a kind gets an empty string here, which matches no branch in
// post_payroll_run, so its lines book nothing.
struct ComponentPosting {
  std::string kind;
  std::optional<std::uint64_t> account;
};

class Posting {
 public:
  explicit Posting(RunPosting& sums) : sums_(sums) {}

  // Adds the amount to the account (a debit; a negative amount is a credit); the
  // account's column is the one named when it is not set; 400 "invalid" "too large" on
  // `amount` when the account's sum leaves the range.
  std::expected<void, ApiError> book(std::optional<std::uint64_t> account, std::string_view column, i128 amount) {
    // The account is checked before the amount, so even a line of zero needs its account.
    if (!account) return std::unexpected(build_required_error(column));
    return add_or_too_large(sums_[*account], amount, "amount");
  }
  // The same for the amount the other way round.
  std::expected<void, ApiError> book_against(std::optional<std::uint64_t> account, std::string_view column,
                                             i128 amount) {
    // The negation is checked because the lowest i128 has no positive counterpart.
    auto negated = or_too_large(checked_sub(0, amount), "amount");
    if (!negated) return std::unexpected(std::move(negated.error()));
    return book(account, column, *negated);
  }

 private:
  RunPosting& sums_;
};

}  // namespace

std::expected<PayrollAccounts, ApiError> payroll_posting_accounts(const RowSource& source) {
  PayrollAccounts accounts;
  // Optional accounts may stay empty here; they are refused only once a booking needs them.
  accounts.gross_wages = reference_id(payroll_setting(source, "gross_wages_account"));
  accounts.employer_cost = reference_id(payroll_setting(source, "employer_cost_account"));
  auto net = reference_id(payroll_setting(source, "net_wages_payable_account"));
  if (!net) return std::unexpected(build_required_error("net_wages_payable_account"));
  accounts.net_wages_payable = *net;
  auto wage_tax = reference_id(payroll_setting(source, "wage_tax_payable_account"));
  if (!wage_tax) return std::unexpected(build_required_error("wage_tax_payable_account"));
  accounts.wage_tax_payable = *wage_tax;
  accounts.pension_payable = reference_id(payroll_setting(source, "pension_payable_account"));
  accounts.holiday_pay_reserve = reference_id(payroll_setting(source, "holiday_pay_reserve_account"));
  return accounts;
}

std::expected<RunPosting, ApiError> post_payroll_run(const RowSource& source, const PayrollTables& tables,
                                                     std::uint64_t run) {
  auto accounts = payroll_posting_accounts(source);
  if (!accounts) return std::unexpected(std::move(accounts.error()));
  const std::optional<std::uint64_t> holiday_pay = shipped_wage_component(source, "holiday_pay");
  const std::optional<std::uint64_t> employer_pension = shipped_wage_component(source, "pension");
  std::map<std::uint64_t, ComponentPosting> components;
  for (const Row& row : source.rows_of_table(tables.component.number)) {
    components[row.id] = ComponentPosting{
        std::string(enum_choice_of(tables.component.table, row.values, "kind").value_or("")),
        reference_id(cell(tables.component.table, row, "account"))};
  }

  RunPosting sums;
  Posting posting(sums);
  const Value run_key[] = {Value::Reference{run}};
  for (const Row& payslip : source.find_by_index(tables.payslip.number, "run", run_key)) {
    i128 net = 0;
    const Value payslip_key[] = {Value::Reference{payslip.id}};
    for (const Row& line : source.find_by_index(tables.line.number, "payslip", payslip_key)) {
      auto component_id = reference_id(cell(tables.line.table, line, "component"));
      auto component = component_id ? components.find(*component_id) : components.end();
      // A line whose component is empty or not in the table changes neither the net nor an
      // account.
      if (component == components.end()) continue;
      const i128 amount = cell_decimal(cell(tables.line.table, line, "amount"));
      const ComponentPosting& facts = component->second;
      std::expected<void, ApiError> booked;
      if (facts.kind == "payment") {
        // A payment of 300000 and a deduction of 50000 debit 300000, credit 50000 and leave a net
        // of 250000 to credit below, so the three sum to zero.
        booked = add_or_too_large(net, amount, "amount");
        if (!booked) return std::unexpected(std::move(booked.error()));
        // component_id is set at this point, so a shipped component that was not found (nullopt)
        // cannot match it.
        booked = component_id == holiday_pay
                     ? posting.book(accounts->holiday_pay_reserve, "holiday_pay_reserve_account", amount)
                     : posting.book(facts.account ? facts.account : accounts->gross_wages, "gross_wages_account", amount);
      } else if (facts.kind == "deduction") {
        auto less = or_too_large(checked_sub(net, amount), "amount");
        if (!less) return std::unexpected(std::move(less.error()));
        net = *less;
        booked = posting.book_against(facts.account, "account", amount);
      } else if (facts.kind == "employer_cost") {
        // Both sides carry the same amount and the net is left alone, so this line balances by
        // itself.
        booked = posting.book(facts.account ? facts.account : accounts->employer_cost, "employer_cost_account", amount);
        if (booked) {
          booked = component_id == employer_pension
                       ? posting.book_against(accounts->pension_payable, "pension_payable_account", amount)
                       : posting.book_against(accounts->wage_tax_payable, "wage_tax_payable_account", amount);
        }
      }
      if (!booked) return std::unexpected(std::move(booked.error()));
    }

    const i128 reserved = cell_decimal(cell(tables.payslip.table, payslip, "holiday_pay_reserved"));
    // Skipping zero lets a payslip without a reserve pass when no reserve account is set.
    if (reserved != 0) {
      std::optional<std::uint64_t> expense;
      // The expense is charged when the pay is reserved, not when it is paid out. Reserving 24000
      // debits the expense and credits the reserve; a later payout line of 24000 only debits the
      // reserve, back to zero.
      if (holiday_pay) {
        if (auto component = components.find(*holiday_pay); component != components.end())
          expense = component->second.account;
      }
      auto booked = posting.book(expense ? expense : accounts->gross_wages, "gross_wages_account", reserved);
      if (booked) booked = posting.book_against(accounts->holiday_pay_reserve, "holiday_pay_reserve_account", reserved);
      if (!booked) return std::unexpected(std::move(booked.error()));
    }
    // A negative net becomes a debit here, and a zero net still adds an entry for the account.
    if (auto booked = posting.book_against(accounts->net_wages_payable, "net_wages_payable_account", net); !booked)
      return std::unexpected(std::move(booked.error()));
  }
  // Sums that cancel out still have an entry. They must go, because journal_check shows whatever
  // is not positive as a credit.
  std::erase_if(sums, [](const auto& entry) { return entry.second == 0; });
  return sums;
}

}  // namespace tarnivel
