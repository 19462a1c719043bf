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
#include "types/time.h"

namespace tarnivel {
namespace {

struct PayLine {
  std::uint64_t component = 0;
  Value quantity;
  Value rate;
  i128 amount = 0;
};

struct ComponentFacts {
  std::string kind;
  std::string taxation;
  bool counts_for_holiday_pay = false;
  bool counts_for_pension = false;
};

bool is_true(const Value& value) {
  const auto* flag = value.get_if<Value::Boolean>();
  return flag && flag->value;
}

bool is_false(const Value& value) {
  const auto* flag = value.get_if<Value::Boolean>();
  return flag && !flag->value;
}

bool overlaps(const Value::Validity& validity, std::int32_t first, std::int32_t last) {
  const std::int32_t from = std::max(first, validity.from);
  const std::int32_t to = validity.to ? std::min(last, *validity.to) : last;
  return from <= to;
}

ApiError tables_lack(std::int32_t pay_date, std::string_view what) {
  return set_error_column(make_invalid_error_from("the loonheffingen of " + std::to_string(civil_from_day(pay_date).year) +
                                                  " lack " + std::string(what)),
                          "period");
}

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
    if (factor == tax_.factor.end() || factor->second <= 0) return std::unexpected(tables_lack(period_.pay_date, "factor"));
    factor_ = factor->second;

    auto relations = transaction_.table_by_name("relation");
    if (!relations) return std::unexpected(missing());
    auto employee_row = transaction_.get_row(relations->number, employee_);
    if (!employee_row) return std::unexpected(missing());
    relations_ = &*relations;
    employee_row_ = &*employee_row;

    const auto* validity = cell(contracts.table, contract, "valid").get_if<Value::Validity>();
    if (validity == nullptr) return std::unexpected(missing());
    period_days_ = static_cast<i128>(period_.end) - period_.start + 1;
    if (period_days_ < 1) {
      return std::unexpected(set_error_column(make_invalid_error("the period ends before it starts"), "end"));
    }
    const std::int32_t first = std::max(period_.start, validity->from);
    const std::int32_t last = validity->to ? std::min(period_.end, *validity->to) : period_.end;
    days_ = std::max<i128>(0, static_cast<i128>(last) - first + 1);

    // Steps 1-2: gross wage and the contract's components.
    const i128 salary = cell_decimal(cell(contracts.table, contract, "salary"));
    const i128 period_salary = divide_decimal(salary * days_ * 12, period_days_ * factor_);
    if (shipped_.gross_wage) add(*shipped_.gross_wage, period_salary);
    if (auto done = add_contract_components(contract.id, period_salary); !done) return std::unexpected(std::move(done.error()));

    // Step 3: private use of a company car.
    auto private_use =
        or_too_large(compute_private_use_addition(transaction_, employee_, period_.start, period_.end), "amount");
    if (!private_use) return std::unexpected(std::move(private_use.error()));
    if (*private_use > 0 && shipped_.private_use) add(*shipped_.private_use, *private_use);

    read_components();
    add_holiday_pay();
    add_pension();
    if (auto done = add_wage_tax(); !done) return std::unexpected(std::move(done.error()));
    if (auto done = add_premiums(contracts, contract); !done) return std::unexpected(std::move(done.error()));
    return store(contracts, contract, run);
  }

 private:
  void add(std::uint64_t component, i128 amount, Value quantity = Value(), Value rate = Value()) {
    lines_.push_back(PayLine{component, std::move(quantity), std::move(rate), amount});
  }

  const Value& employee_cell(std::string_view column) const { return cell(relations_->table, *employee_row_, column); }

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
      if (component_id == shipped_.holiday_pay) {
        if (const auto* rate = cell(table, row, "percentage").get_if<Value::Percentage>()) holiday_rate_ = rate->units / 10;
        continue;
      }
      const auto basis = enum_choice_of(tables_.component.table, component->values, "basis");
      const i128 amount = cell_decimal(cell(table, row, "amount"));
      if (basis == "percentage") {
        const i128 percentage = cell_decimal(cell(table, row, "percentage"));
        add(*component_id, divide_decimal(percentage * period_salary, 1'000'000));
      } else if (basis == "per_hour" || basis == "per_day") {
        const i128 quantity = cell_decimal(cell(table, row, "quantity"));
        add(*component_id, divide_decimal(amount * quantity, 10'000'000'000), Value::Quantity{quantity},
            Value::Price{amount * 100'000'000});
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

  const ComponentFacts* facts_of(const PayLine& line) const {
    auto found = components_.find(line.component);
    return found == components_.end() ? nullptr : &found->second;
  }

  // The sum of the lines whose component passes the test.
  template <class Test>
  i128 sum_lines(Test test) const {
    i128 total = 0;
    for (const PayLine& line : lines_) {
      if (const ComponentFacts* facts = facts_of(line); facts && test(*facts)) total += line.amount;
    }
    return total;
  }

  i128 sum_component(std::optional<std::uint64_t> component) const {
    i128 total = 0;
    for (const PayLine& line : lines_) total += component && line.component == *component ? line.amount : 0;
    return total;
  }

  // The employee's payslips of the counted runs, read once and only when needed.
  const std::vector<RunPayslip>& counted_payslips() {
    if (!counted_) {
      counted_.emplace();
      for (RunPayslip& counted : counted_runs_with_payslips(transaction_, tables_)) {
        if (reference_id(cell(tables_.payslip.table, counted.payslip, "employee")) == employee_)
          counted_->push_back(std::move(counted));
      }
    }
    return *counted_;
  }

  void add_holiday_pay() {
    const i128 rate = holiday_rate_.value_or(tax_.holiday_pay);
    const i128 base = sum_lines([](const ComponentFacts& f) { return f.kind == "payment" && f.counts_for_holiday_pay; });
    reserved_ = divide_decimal(base * rate, 100'000);
    if (!shipped_.holiday_pay) return;
    if (civil_from_day(period_.pay_date).month != 6 && kind_ != "final") return;
    i128 balance = 0;
    for (const RunPayslip& earlier : counted_payslips()) {
      balance += cell_decimal(cell(tables_.payslip.table, earlier.payslip, "holiday_pay_reserved"));
      balance -= payslip_component_amount(transaction_, tables_, earlier.payslip.id, shipped_.holiday_pay);
    }
    const i128 payout = balance + reserved_;
    if (payout > 0) add(*shipped_.holiday_pay, payout);
  }

  void add_pension() {
    if (auto fund_id = reference_id(employee_cell("pension_fund"))) {
      auto funds = transaction_.table_by_name("pension_fund");
      auto fund = funds ? transaction_.get_row(funds->number, *fund_id) : std::nullopt;
      if (fund) {
        const i128 pensionable = sum_lines([](const ComponentFacts& f) { return f.kind == "payment" && f.counts_for_pension; });
        const i128 franchise = divide_decimal(cell_decimal(cell(funds->table, *fund, "franchise")), factor_);
        const i128 base = std::max<i128>(0, pensionable - franchise);
        auto part = [&](std::string_view column, std::optional<std::uint64_t> component) {
          const auto* percentage = cell(funds->table, *fund, column).get_if<Value::Percentage>();
          if (percentage == nullptr || !component) return;
          const i128 amount = divide_decimal(base * percentage->units, 1'000'000);
          if (amount > 0) add(*component, amount);
        };
        part("employee_percentage", shipped_.pension_employee);
        part("employer_percentage", shipped_.pension);
      }
    }
    employee_pension_ = sum_component(shipped_.pension_employee);
  }

  std::expected<void, ApiError> add_wage_tax() {
    table_wage_ = sum_lines([](const ComponentFacts& f) {
                    return (f.kind == "payment" || f.kind == "information") && f.taxation == "table";
                  }) -
                  employee_pension_;
    special_wage_ = sum_lines([](const ComponentFacts& f) { return f.kind == "payment" && f.taxation == "special_rate"; });

    const auto* birth = employee_cell("birth_date").get_if<Value::Date>();
    const std::string_view group =
        tax_group(tax_, birth ? std::optional(birth->day) : std::nullopt, period_.start);
    const bool green = is_choice(relations_->table, employee_row_->values, "wage_tax_table", "green");
    const std::string_view colour = green ? "green" : "white";
    const bool credit = is_true(employee_cell("wage_tax_credit"));

    auto table_tax = table_tax_of_period(tax_, group, colour, credit, table_wage_, factor_);
    if (!table_tax) return std::unexpected(tables_lack(period_.pay_date, table_tax.error()));
    i128 special = 0;
    if (special_wage_ > 0) {
      auto special_tax = special_tax_of_period(tax_, group, colour, credit, special_wage_, annual_wage_for_special_rates());
      if (!special_tax) return std::unexpected(tables_lack(period_.pay_date, special_tax.error()));
      special = *special_tax;
    }
    wage_tax_ = table_tax->tax + special;
    labour_credit_ = table_tax->labour_credit;
    if (shipped_.wage_tax) add(*shipped_.wage_tax, wage_tax_);
    if (shipped_.labour_credit && labour_credit_ > 0) add(*shipped_.labour_credit, labour_credit_);
    return {};
  }

  // The previous calendar year's counted wage of the employee, as a year's wage; without
  // payslips in that year, this period's table wage as a year's wage.
  i128 annual_wage_for_special_rates() {
    const std::int32_t previous = civil_from_day(period_.pay_date).year - 1;
    i128 wage = 0;
    i128 count = 0;
    for (const RunPayslip& earlier : counted_payslips()) {
      if (pay_year(tables_, earlier.period) != previous) continue;
      wage += cell_decimal(cell(tables_.payslip.table, earlier.payslip, "taxable_wage"));
      wage += cell_decimal(cell(tables_.payslip.table, earlier.payslip, "special_wage"));
      ++count;
    }
    return count > 0 ? wage * factor_ / count : table_wage_ * factor_;
  }

  std::expected<void, ApiError> add_premiums(const FoundTable& contracts, const Row& contract) {
    auto maximum = tax_.maximum.find(period_type_);
    if (maximum == tax_.maximum.end()) return std::unexpected(tables_lack(period_.pay_date, "maximum"));
    insured_wage_ = table_wage_ + special_wage_;
    const i128 insured = std::max<i128>(0, std::min(insured_wage_, maximum->second));
    std::optional<std::string> lacking;
    auto premium = [&](std::string_view name, std::optional<std::uint64_t> component) {
      auto rate = tax_.premium.find(name);
      if (rate == tax_.premium.end()) {
        if (!lacking) lacking = "premium " + std::string(name);
        return;
      }
      const i128 amount = divide_decimal(insured * rate->second, 100'000);
      if (component && amount > 0) add(*component, amount);
    };

    if (!is_false(employee_cell("insured_ww"))) {
      const bool permanent = is_choice(contracts.table, contract.values, "kind", "permanent");
      premium(permanent ? "awf_low" : "awf_high", shipped_.awf);
    }
    if (!is_false(employee_cell("insured_wia"))) {
      premium(is_false(payroll_setting(transaction_, "small_employer")) ? "aof_high" : "aof_low", shipped_.aof);
      premium("wko", shipped_.wko);
      const Value whk_setting = payroll_setting(transaction_, "whk_percentage");
      if (const auto* whk = whk_setting.get_if<Value::Percentage>()) {
        const i128 amount = divide_decimal(insured * (whk->units / 10), 100'000);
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
    const i128 payments = sum_lines([](const ComponentFacts& f) { return f.kind == "payment"; });
    const i128 deductions = sum_lines([](const ComponentFacts& f) { return f.kind == "deduction"; });
    const i128 gross = sum_lines([](const ComponentFacts& f) {
      return f.kind == "payment" && (f.taxation == "table" || f.taxation == "special_rate");
    });
    const i128 employer_cost = sum_lines([](const ComponentFacts& f) { return f.kind == "employer_cost"; });
    const i128 employee_premiums = sum_component(shipped_.zvw_employee) + employee_pension_;

    Value iban;
    if (auto accounts = transaction_.table_by_name("relation_bank_account")) {
      const Value key[] = {Value::Reference{employee_}};
      std::vector<Row> rows = transaction_.find_by_index(accounts->number, "relation", key);
      if (!rows.empty()) iban = cell(accounts->table, rows.front(), "iban");
    }
    Value hours;
    if (const auto* weekly = cell(contracts.table, contract, "hours_per_week").get_if<Value::Duration>()) {
      hours = Value::Duration{static_cast<std::int64_t>(static_cast<i128>(weekly->seconds) * days_ * 52 /
                                                        (period_days_ * factor_))};
    }

    const std::uint64_t payslip = add_row(
        transaction_, tables_.payslip.number,
        make_row(tables_.payslip.table, {{"run", Value::Reference{run}},
                                         {"employee", Value::Reference{employee_}},
                                         {"contract", Value::Reference{contract.id}},
                                         {"hours_worked", std::move(hours)},
                                         {"gross", Value::Amount{gross}},
                                         {"wage_tax", Value::Amount{wage_tax_}},
                                         {"employee_premiums", Value::Amount{employee_premiums}},
                                         {"net", Value::Amount{payments - deductions}},
                                         {"employer_cost", Value::Amount{employer_cost}},
                                         {"holiday_pay_reserved", Value::Amount{reserved_}},
                                         {"taxable_wage", Value::Amount{table_wage_}},
                                         {"special_wage", Value::Amount{special_wage_}},
                                         {"insured_wage", Value::Amount{insured_wage_}},
                                         {"labour_credit", Value::Amount{labour_credit_}},
                                         {"iban", std::move(iban)},
                                         {"paid", Value::Boolean{false}}}));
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
  const FoundTable* relations_ = nullptr;
  const Row* employee_row_ = nullptr;

  i128 factor_ = 0;
  i128 period_days_ = 0;
  i128 days_ = 0;
  std::optional<i128> holiday_rate_;
  std::vector<PayLine> lines_;
  std::map<std::uint64_t, ComponentFacts> components_;
  std::optional<std::vector<RunPayslip>> counted_;

  i128 reserved_ = 0;
  i128 employee_pension_ = 0;
  i128 table_wage_ = 0;
  i128 special_wage_ = 0;
  i128 wage_tax_ = 0;
  i128 labour_credit_ = 0;
  i128 insured_wage_ = 0;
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
