/*
 * Computes one employee's payslip for one period and stores it with its lines. The steps append to
 * a shared list of pay lines, and later steps sum the earlier ones by the kind and taxation of
 * their component, so their order matters: pay and holiday pay come before pension, pension before
 * wage tax, and wage tax before the premiums. Amounts that leave their range are remembered while
 * the computation goes on, and turn into a refusal before the first row is added.
 */
#include "logic/payroll/payroll_payslip.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/fleet/fleet_private_use.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/common/rounding.h"
#include "logic/payroll/wage_tax_computation.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// The contract's salary is a monthly amount; times 12 it becomes the yearly amount from which a
// period's share is taken.
constexpr i128 kPayslipMonthsPerYear = 12;
constexpr i128 kPayslipWeeksPerYear = 52;
constexpr i128 kPayslipRateScale = 100'000;  // the rates of the wage-tax tables

// Quantity and rate stay null except on lines priced per hour or per day.
struct PayLine {
  std::uint64_t component = 0;
  Value quantity;
  Value rate;
  i128 amount = 0;
};

// Kind and taxation hold the names of the enum choices. They are empty when the component has
// none, and then match none of the tests below.
struct ComponentFacts {
  std::string kind;
  std::string taxation;
  bool counts_for_holiday_pay = false;
  bool counts_for_pension = false;
};

// Null is not false, so an unset flag keeps its default: the employee counts as insured, and the
// employer as small.
bool is_false(const Value& value) {
  const auto* flag = value.get_if<Value::Boolean>();
  return flag && !flag->value;
}

// Both ends are inclusive, so a component valid from the period's last day still overlaps it. An
// absent end date means open-ended.
bool overlaps(const Value::Validity& validity, std::int32_t first, std::int32_t last) {
  const std::int32_t from = std::max(first, validity.from);
  const std::int32_t to = validity.to ? std::min(last, *validity.to) : last;
  return from <= to;
}

// The year named is that of the pay date, not of the period's start.
ApiError tables_lack(std::int32_t pay_date, std::string_view what) {
  return set_error_column(make_invalid_error_from("the loonheffingen of " + std::to_string(civil_from_day(pay_date).year) +
                                                  " lack " + std::string(what)),
                          "period");
}

// Meant for a single run() per object: the members gather one payslip's state and are never reset.
// The transaction and both sets of tables are held by reference and must outlive it.
class PayslipComputation {
 public:
  PayslipComputation(WriteTransaction& transaction, const PayrollTables& tables, const WageTaxTables& tax_tables,
                     std::uint64_t employee, const PayslipPeriod& period, std::string_view kind)
      : transaction_(transaction),
        tables_(tables),
        tax_(tax_tables),
        employee_(employee),
        period_(period),
        kind_(kind),
        shipped_(shipped_payroll_components(transaction)),
        period_type_(payroll_period_type(transaction)) {}

  std::expected<std::uint64_t, ApiError> run(const FoundTable& contracts, const Row& contract, std::uint64_t run) {
    auto factor = tax_.factor.find(period_type_);
    // The factor is the number of periods in a year and becomes a divisor below, so zero and
    // negative values are refused here.
    if (factor == tax_.factor.end() || factor->second <= 0) return std::unexpected(tables_lack(period_.pay_date, "factor"));
    factor_ = factor->second;

    auto relations = transaction_.table_by_name("relation");
    if (!relations) return std::unexpected(missing());
    auto employee_row = transaction_.get_row(relations->number, employee_);
    if (!employee_row) return std::unexpected(missing());
    // These point at locals of run(), so the steps that read the employee work only while run() is
    // executing.
    relations_ = &*relations;
    employee_row_ = &*employee_row;

    const auto* validity = cell(contracts.table, contract, "valid").get_if<Value::Validity>();
    if (validity == nullptr) return std::unexpected(missing());
    // Counts both the first and the last day. Widening before the subtraction keeps it from
    // overflowing 32 bits.
    period_days_ = static_cast<i128>(period_.end) - period_.start + 1;
    if (period_days_ < 1) {
      return std::unexpected(set_error_column(make_invalid_error("the period ends before it starts"), "end"));
    }
    const std::int32_t first = std::max(period_.start, validity->from);
    const std::int32_t last = validity->to ? std::min(period_.end, *validity->to) : period_.end;
    // The days on which contract and period coincide, or 0 when they do not meet at all.
    days_ = std::max<i128>(0, static_cast<i128>(last) - first + 1);

    // Steps 1-2: gross wage and the contract's components.
    const i128 salary = cell_decimal(cell(contracts.table, contract, "salary"));
    // The salary share is salary x 12 x days / (period days x factor), multiplied out first so
    // that only one division rounds. A salary of 3000 with factor 12, for a contract that starts
    // on 16 April, gives 36000 x 15 / (30 x 12) = 1500.
    const std::optional<i128> yearly = checked_mul(salary, kPayslipMonthsPerYear);
    const std::optional<i128> periods = checked_mul(period_days_, factor_);
    const i128 period_salary = figure(yearly && periods ? checked_mul_div(*yearly, days_, *periods) : std::nullopt, "gross");
    if (shipped_.gross_wage) add(*shipped_.gross_wage, period_salary);
    if (auto done = add_contract_components(contract.id, period_salary); !done) return std::unexpected(std::move(done.error()));

    // Step 3: private use of a company car.
    auto private_use =
        or_too_large(compute_private_use_addition(transaction_, employee_, period_.start, period_.end), "amount");
    if (!private_use) return std::unexpected(std::move(private_use.error()));
    if (*private_use > 0 && shipped_.private_use) add(*shipped_.private_use, *private_use);

    // Has to precede the first sum_lines call: with no facts loaded, the sums it makes would be 0.
    read_components();
    // A holiday payout is itself a line that pension and tax may count. Wage tax then needs the
    // employee's pension share, and the premiums need the table and special wages that wage tax
    // sets.
    add_holiday_pay();
    add_pension();
    if (auto done = add_wage_tax(); !done) return std::unexpected(std::move(done.error()));
    if (auto done = add_premiums(contracts, contract); !done) return std::unexpected(std::move(done.error()));
    // store() tests this again, because it computes further figures of its own.
    if (too_large_) return std::unexpected(std::move(*too_large_));
    return store(contracts, contract, run);
  }

 private:
  void add(std::uint64_t component, i128 amount, Value quantity = Value(), Value rate = Value()) {
    lines_.push_back(PayLine{component, std::move(quantity), std::move(rate), amount});
  }

  // The value of a checked operation; when it left the range, 0, and the payslip is
  // refused "too large" on the column (the first such) before anything is stored.
  i128 figure(std::optional<i128> value, std::string_view column) {
    auto checked = or_too_large(value, column);
    if (checked) return *checked;
    // Only the first overflow is kept. Results computed after it rest on the 0 returned here and
    // mean nothing, so too_large_ must be tested before they are used for a lookup or stored.
    if (!too_large_) too_large_ = std::move(checked.error());
    return 0;
  }

  const Value& employee_cell(std::string_view column) const { return cell(relations_->table, *employee_row_, column); }

  // Adds the contract's components that overlap the period. Fixed amounts count in full even when
  // the overlap is partial, whereas percentages follow period_salary, which is already reduced to
  // the contract's days.
  std::expected<void, ApiError> add_contract_components(std::uint64_t contract, i128 period_salary) {
    auto components = table_having_columns(transaction_.catalogue().tables, "contract_component",
                                           {"contract", "component", "valid"});
    if (!components) return std::unexpected(missing());
    const Table& table = components->table;
    const Value key[] = {Value::Reference{contract}};
    for (const Row& row : transaction_.find_by_index(components->number, "contract", key)) {
      const auto* validity = cell(table, row, "valid").get_if<Value::Validity>();
      if (validity == nullptr || !overlaps(*validity, period_.start, period_.end)) continue;
      auto component_id = reference_id(cell(table, row, "component"));
      if (!component_id) continue;
      auto component = transaction_.get_row(tables_.component.number, *component_id);
      if (!component) continue;
      // The holiday pay component gives no line here but sets the employee's own rate. Dividing by
      // 10 brings the percentage to the scale of the tax tables, where 100,000 is the whole: 8%
      // becomes 8000. If several rows apply, the last one read wins.
      if (component_id == shipped_.holiday_pay) {
        if (const auto* rate = cell(table, row, "percentage").get_if<Value::Percentage>()) holiday_rate_ = rate->units / 10;
        continue;
      }
      const auto basis = enum_choice_of(tables_.component.table, component->values, "basis");
      const i128 amount = cell_decimal(cell(table, row, "amount"));
      if (basis == "percentage") {
        const i128 percentage = cell_decimal(cell(table, row, "percentage"));
        // 5% of a period salary of 3000 adds 150.
        add(*component_id, figure(checked_mul_div(percentage, period_salary, kOnePercentage), "amount"));
      } else if (basis == "per_hour" || basis == "per_day") {
        const i128 quantity = cell_decimal(cell(table, row, "quantity"));
        // An amount of 20 per hour and a quantity of 8 hours give 160. The line keeps the quantity
        // and the price beside the result.
        auto line_amount = or_too_large(checked_mul_div(amount, quantity, kOneQuantity), "amount");
        auto price = or_too_large(checked_mul(amount, kAmountToPrice), "rate");
        if (!line_amount) return std::unexpected(std::move(line_amount.error()));
        if (!price) return std::unexpected(std::move(price.error()));
        add(*component_id, *line_amount, Value::Quantity{quantity}, Value::Price{*price});
      } else {
        add(*component_id, amount);
      }
    }
    return {};
  }

  void read_components() {
    for (const Row& row : transaction_.rows_of_table(tables_.component.number)) {
      const Table& table = tables_.component.table;
      ComponentFacts facts;
      facts.kind = std::string(enum_choice_of(table, row.values, "kind").value_or(""));
      facts.taxation = std::string(enum_choice_of(table, row.values, "taxation").value_or(""));
      facts.counts_for_holiday_pay = is_true(cell(table, row, "counts_for_holiday_pay"));
      facts.counts_for_pension = is_true(cell(table, row, "counts_for_pension"));
      components_.emplace(row.id, std::move(facts));
    }
  }

  // Null for a component that was not loaded. Its line then counts in none of the sum_lines
  // totals, though it is still stored.
  const ComponentFacts* facts_of(const PayLine& line) const {
    auto found = components_.find(line.component);
    return found == components_.end() ? nullptr : &found->second;
  }

  // The sum of the lines whose component passes the test; a sum out of range is refused
  // on the column that shows it.
  template <class Test>
  i128 sum_lines(std::string_view column, Test test) {
    std::optional<i128> total = 0;
    for (const PayLine& line : lines_) {
      // Once an addition has overflowed, the total stays empty and no later line can revive it.
      if (const ComponentFacts* facts = facts_of(line); total && facts && test(*facts)) total = checked_add(*total, line.amount);
    }
    return figure(total, column);
  }

  // An unset component gives 0. This sum compares ids only and needs no facts.
  i128 sum_component(std::string_view column, std::optional<std::uint64_t> component) {
    std::optional<i128> total = 0;
    for (const PayLine& line : lines_) {
      if (total && component && line.component == *component) total = checked_add(*total, line.amount);
    }
    return figure(total, column);
  }

  // The employee's payslips of the counted runs, read once and only when needed.
  const std::vector<RunPayslip>& counted_payslips() {
    if (!counted_) {
      // Set before the loop, so an employee without earlier payslips gets an empty list and the
      // runs are not read a second time.
      counted_.emplace();
      for (RunPayslip& counted : counted_runs_with_payslips(transaction_, tables_)) {
        if (reference_id(cell(tables_.payslip.table, counted.payslip, "employee")) == employee_)
          counted_->push_back(std::move(counted));
      }
    }
    return *counted_;
  }

  // Reserves holiday pay in each period, and pays out the balance when the pay date falls in June
  // or the run's kind is "final". A base of 3000 at rate 8000 reserves 3000 x 8000 / 100,000 =
  // 240.
  void add_holiday_pay() {
    const i128 rate = holiday_rate_.value_or(tax_.holiday_pay);
    const i128 base = sum_lines("holiday_pay_reserved",
                                [](const ComponentFacts& f) { return f.kind == "payment" && f.counts_for_holiday_pay; });
    // Set before the early returns because store() writes the reservation on payslips without a
    // payout too.
    reserved_ = figure(checked_mul_div(base, rate, kPayslipRateScale), "holiday_pay_reserved");
    if (!shipped_.holiday_pay) return;
    if (civil_from_day(period_.pay_date).month != 6 && kind_ != "final") return;
    std::optional<i128> balance = 0;
    // The balance is what earlier payslips reserved less what they paid out, so holiday pay
    // already paid is not paid twice. Eleven reservations of 240 with nothing paid make 2640, and
    // this period's 240 brings the payout to 2880.
    for (const RunPayslip& earlier : counted_payslips()) {
      if (balance) balance = checked_add(*balance, cell_decimal(cell(tables_.payslip.table, earlier.payslip, "holiday_pay_reserved")));
      if (balance) {
        const std::optional<i128> paid =
            payslip_component_amount(transaction_, tables_, earlier.payslip.id, shipped_.holiday_pay);
        balance = paid ? checked_sub(*balance, *paid) : std::nullopt;
      }
    }
    const i128 payout = figure(balance ? checked_add(*balance, reserved_) : std::nullopt, "amount");
    if (payout > 0) add(*shipped_.holiday_pay, payout);
  }

  void add_pension() {
    if (auto fund_id = reference_id(employee_cell("pension_fund"))) {
      auto funds = transaction_.table_by_name("pension_fund");
      auto fund = funds ? transaction_.get_row(funds->number, *fund_id) : std::nullopt;
      if (fund) {
        const i128 pensionable =
            sum_lines("amount", [](const ComponentFacts& f) { return f.kind == "payment" && f.counts_for_pension; });
        // The franchise is a yearly amount and is divided over the periods. With 3000 pensionable,
        // a franchise of 18000 and factor 12, the base is 3000 - 1500 = 1500, and a 10% share is
        // 150. A wage below the franchise gives a base of 0 and no premium.
        const i128 franchise = divide_decimal(cell_decimal(cell(funds->table, *fund, "franchise")), factor_);
        const i128 base = std::max<i128>(0, figure(checked_sub(pensionable, franchise), "amount"));
        // A fund without this percentage, or a missing shipped component, adds no line and raises
        // no error.
        auto part = [&](std::string_view column, std::optional<std::uint64_t> component) {
          const auto* percentage = cell(funds->table, *fund, column).get_if<Value::Percentage>();
          if (percentage == nullptr || !component) return;
          const i128 amount = figure(checked_mul_div(base, percentage->units, kOnePercentage), "amount");
          if (amount > 0) add(*component, amount);
        };
        part("employee_percentage", shipped_.pension_employee);
        part("employer_percentage", shipped_.pension);
      }
    }
    // Read back from the lines instead of from the fund, so a contract component that uses the
    // same pension component counts too, even when the employee has no fund.
    employee_pension_ = sum_component("employee_premiums", shipped_.pension_employee);
  }

  std::expected<void, ApiError> add_wage_tax() {
    // Information lines raise the taxable wage although they are not paid out. With 3000 of
    // payments, 400 of information and 150 of employee pension, the table wage is 3250.
    const i128 table_lines = sum_lines("taxable_wage", [](const ComponentFacts& f) {
      return (f.kind == "payment" || f.kind == "information") && f.taxation == "table";
    });
    table_wage_ = figure(checked_sub(table_lines, employee_pension_), "taxable_wage");
    special_wage_ =
        sum_lines("special_wage", [](const ComponentFacts& f) { return f.kind == "payment" && f.taxation == "special_rate"; });
    // Stops here because an overflowed sum was replaced by 0 and would look up the tax of a wrong
    // wage.
    if (too_large_) return std::unexpected(std::move(*too_large_));

    const auto* birth = employee_cell("birth_date").get_if<Value::Date>();
    const std::string_view group =
        tax_group(tax_, birth ? std::optional(birth->day) : std::nullopt, period_.start);
    // Any choice other than green, an empty cell included, uses the white table.
    const bool green = is_choice(relations_->table, employee_row_->values, "wage_tax_table", "green");
    const std::string_view colour = green ? "green" : "white";
    const bool credit = is_true(employee_cell("wage_tax_credit"));

    auto table_tax = table_tax_of_period(tax_, group, colour, credit, table_wage_, factor_);
    if (!table_tax) return std::unexpected(wage_tax_refusal(table_tax.error()));
    i128 special = 0;
    // The annual wage may require reading the earlier payslips, so it is worked out only when
    // there is special wage to tax.
    if (special_wage_ > 0) {
      const i128 annual_wage = annual_wage_for_special_rates();
      if (too_large_) return std::unexpected(std::move(*too_large_));
      auto special_tax = special_tax_of_period(tax_, group, colour, credit, special_wage_, annual_wage);
      if (!special_tax) return std::unexpected(wage_tax_refusal(special_tax.error()));
      special = *special_tax;
    }
    auto wage_tax = or_too_large(checked_add(table_tax->tax, special), "wage_tax");
    if (!wage_tax) return std::unexpected(std::move(wage_tax.error()));
    wage_tax_ = *wage_tax;
    labour_credit_ = table_tax->labour_credit;
    // The wage tax line is added even at zero, unlike the labour credit line.
    if (shipped_.wage_tax) add(*shipped_.wage_tax, wage_tax_);
    if (shipped_.labour_credit && labour_credit_ > 0) add(*shipped_.labour_credit, labour_credit_);
    return {};
  }

  // The reason is either the overflow marker or the name of what the tables lack, and the two
  // become different errors.
  ApiError wage_tax_refusal(std::string_view reason) const {
    if (reason == kWageTaxTooLarge) return or_too_large(std::nullopt, "wage_tax").error();
    return tables_lack(period_.pay_date, reason);
  }

  // The previous calendar year's counted wage of the employee, as a year's wage; without
  // payslips in that year, this period's table wage as a year's wage.
  i128 annual_wage_for_special_rates() {
    const std::int32_t previous = civil_from_day(period_.pay_date).year - 1;
    std::optional<i128> wage = 0;
    i128 count = 0;
    for (const RunPayslip& earlier : counted_payslips()) {
      if (pay_year(tables_, earlier.period) != previous) continue;
      for (std::string_view column : {"taxable_wage", "special_wage"}) {
        if (wage) wage = checked_add(*wage, cell_decimal(cell(tables_.payslip.table, earlier.payslip, column)));
      }
      ++count;
    }
    if (count == 0) return figure(checked_mul(table_wage_, factor_), "special_wage");
    // Multiplies before dividing so that only the last step truncates. Six monthly payslips
    // totalling 18000 give 18000 x 12 / 6 = 36000. The count cannot be zero here, as that case
    // returned above.
    const std::optional<i128> annual = wage ? checked_mul(*wage, factor_) : std::nullopt;
    return figure(annual ? std::optional<i128>(*annual / count) : std::nullopt, "special_wage");
  }

  std::expected<void, ApiError> add_premiums(const FoundTable& contracts, const Row& contract) {
    auto maximum = tax_.maximum.find(period_type_);
    if (maximum == tax_.maximum.end()) return std::unexpected(tables_lack(period_.pay_date, "maximum"));
    auto insured_wage = or_too_large(checked_add(table_wage_, special_wage_), "insured_wage");
    if (!insured_wage) return std::unexpected(std::move(insured_wage.error()));
    insured_wage_ = *insured_wage;
    // Premiums are charged on the wage held between 0 and the period's maximum, while
    // insured_wage_ keeps the uncapped figure for the payslip. A wage of 7000 with a maximum of
    // 6000 is charged on 6000.
    const i128 insured = std::max<i128>(0, std::min(insured_wage_, maximum->second));
    std::optional<std::string> lacking;
    // The first missing rate is remembered and refused after all premiums are tried. The rate is
    // required even where no component is shipped to carry the line, but premiums that do not
    // apply to this employee are never looked up.
    auto premium = [&](std::string_view name, std::optional<std::uint64_t> component) {
      auto rate = tax_.premium.find(name);
      if (rate == tax_.premium.end()) {
        if (!lacking) lacking = "premium " + std::string(name);
        return;
      }
      const i128 amount = figure(checked_mul_div(insured, rate->second, kPayslipRateScale), "amount");
      if (component && amount > 0) add(*component, amount);
    };

    if (!is_false(employee_cell("insured_ww"))) {
      const bool permanent = is_choice(contracts.table, contract.values, "kind", "permanent");
      premium(permanent ? "awf_low" : "awf_high", shipped_.awf);
    }
    if (!is_false(employee_cell("insured_wia"))) {
      // Only an explicit false picks the high rate.
      premium(is_false(payroll_setting(transaction_, "small_employer")) ? "aof_high" : "aof_low", shipped_.aof);
      premium("wko", shipped_.wko);
      const Value whk_setting = payroll_setting(transaction_, "whk_percentage");
      // This percentage comes from the settings, not the tax tables, and has to be brought to
      // their scale first. Without it no line is added and nothing is refused.
      if (const auto* whk = whk_setting.get_if<Value::Percentage>()) {
        const i128 amount = figure(checked_mul_div(insured, whk->units / 10, kPayslipRateScale), "amount");
        if (shipped_.whk && amount > 0) add(*shipped_.whk, amount);
      }
    }
    const auto zvw = enum_choice_of(relations_->table, employee_row_->values, "zvw");
    if (zvw == "employee") {
      premium("zvw_employee", shipped_.zvw_employee);
    } else if (zvw != "none") {
      premium("zvw_employer", shipped_.zvw_employer);
    }
    if (lacking) return std::unexpected(tables_lack(period_.pay_date, *lacking));
    return {};
  }

  std::expected<std::uint64_t, ApiError> store(const FoundTable& contracts, const Row& contract, std::uint64_t run) {
    // Net counts only payments and deductions; information and employer cost lines leave it alone.
    // Payments of 3000 and deductions of 650 give 2350.
    const i128 payments = sum_lines("net", [](const ComponentFacts& f) { return f.kind == "payment"; });
    const i128 deductions = sum_lines("net", [](const ComponentFacts& f) { return f.kind == "deduction"; });
    const i128 net = figure(checked_sub(payments, deductions), "net");
    // An untaxed payment raises the net but not the gross.
    const i128 gross = sum_lines("gross", [](const ComponentFacts& f) {
      return f.kind == "payment" && (f.taxation == "table" || f.taxation == "special_rate");
    });
    const i128 employer_cost = sum_lines("employer_cost", [](const ComponentFacts& f) { return f.kind == "employer_cost"; });
    const i128 employee_premiums =
        figure(checked_add(sum_component("employee_premiums", shipped_.zvw_employee), employee_pension_), "employee_premiums");

    // The payslip takes its own copy of the first bank account found, or null when there is none.
    Value iban;
    if (auto accounts = transaction_.table_by_name("relation_bank_account")) {
      const Value key[] = {Value::Reference{employee_}};
      std::vector<Row> rows = transaction_.find_by_index(accounts->number, "relation", key);
      if (!rows.empty()) iban = cell(accounts->table, rows.front(), "iban");
    }
    Value hours;
    if (const auto* weekly = cell(contracts.table, contract, "hours_per_week").get_if<Value::Duration>()) {
      // The week's hours for the contract's days, truncated to the second.
      const std::optional<i128> yearly = checked_mul(weekly->seconds, kPayslipWeeksPerYear);
      const std::optional<i128> worked = yearly ? checked_mul(*yearly, days_) : std::nullopt;
      const std::optional<i128> periods = checked_mul(period_days_, factor_);
      auto seconds = count_or_too_large(worked && periods ? std::optional<i128>(*worked / *periods) : std::nullopt,
                                        "hours_worked");
      if (!seconds) return std::unexpected(std::move(seconds.error()));
      hours = Value::Duration{*seconds};
    }
    // The last point of refusal; from here on rows are added.
    if (too_large_) return std::unexpected(std::move(*too_large_));

    const std::uint64_t payslip = add_row(
        transaction_, tables_.payslip.number,
        make_row(tables_.payslip.table, {{"run", Value::Reference{run}},
                                         {"employee", Value::Reference{employee_}},
                                         {"contract", Value::Reference{contract.id}},
                                         {"hours_worked", std::move(hours)},
                                         {"gross", Value::Amount{gross}},
                                         {"wage_tax", Value::Amount{wage_tax_}},
                                         {"employee_premiums", Value::Amount{employee_premiums}},
                                         {"net", Value::Amount{net}},
                                         {"employer_cost", Value::Amount{employer_cost}},
                                         {"holiday_pay_reserved", Value::Amount{reserved_}},
                                         {"taxable_wage", Value::Amount{table_wage_}},
                                         {"special_wage", Value::Amount{special_wage_}},
                                         {"insured_wage", Value::Amount{insured_wage_}},
                                         {"labour_credit", Value::Amount{labour_credit_}},
                                         {"iban", std::move(iban)},
                                         {"paid", Value::Boolean{false}}}));
    // The payslip row comes first because each line refers to its id. Quantities and rates are
    // moved out, so lines_ cannot be used again afterwards.
    for (PayLine& line : lines_) {
      add_row(transaction_, tables_.line.number,
              make_row(tables_.line.table, {{"payslip", Value::Reference{payslip}},
                                            {"component", Value::Reference{line.component}},
                                            {"quantity", std::move(line.quantity)},
                                            {"rate", std::move(line.rate)},
                                            {"amount", Value::Amount{line.amount}}}));
    }
    return payslip;
  }

  WriteTransaction& transaction_;
  const PayrollTables& tables_;
  const WageTaxTables& tax_;
  std::uint64_t employee_;
  PayslipPeriod period_;
  std::string_view kind_;
  ShippedComponents shipped_;
  std::string_view period_type_;
  // Null until run() has found the employee.
  const FoundTable* relations_ = nullptr;
  const Row* employee_row_ = nullptr;

  i128 factor_ = 0;
  i128 period_days_ = 0;
  i128 days_ = 0;
  // Unset means the contract names no rate, and the rate of the tax tables applies.
  std::optional<i128> holiday_rate_;
  std::vector<PayLine> lines_;
  std::map<std::uint64_t, ComponentFacts> components_;
  // Unset means not read yet, whereas an empty list means the employee has no counted payslips.
  std::optional<std::vector<RunPayslip>> counted_;

  i128 reserved_ = 0;
  i128 employee_pension_ = 0;
  i128 table_wage_ = 0;
  i128 special_wage_ = 0;
  i128 wage_tax_ = 0;
  i128 labour_credit_ = 0;
  i128 insured_wage_ = 0;
  std::optional<ApiError> too_large_;
};

}  // namespace

std::expected<std::uint64_t, ApiError> compute_payslip(WriteTransaction& transaction, const PayrollTables& tables,
                                                       const WageTaxTables& tax_tables, std::uint64_t run,
                                                       std::uint64_t employee, const FoundTable& contracts,
                                                       const Row& contract, const PayslipPeriod& period,
                                                       std::string_view kind) {
  return PayslipComputation(transaction, tables, tax_tables, employee, period, kind).run(contracts, contract, run);
}

}  // namespace tarnivel
