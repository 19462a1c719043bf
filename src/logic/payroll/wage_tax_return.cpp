/*
 * Turns the counted payslips of one period into the XML text of a wage return, in two passes. The
 * first pass reads payslips and their lines and sums them per employee in memory; the second
 * prints the totals over all employees and then one block per employee from those same sums.
 * Period bounds, tables, component ids and the employer's size must be loaded before the first
 * pass, because both passes rely on them. Arithmetic that leaves the range is recorded as a shared
 * refusal rather than returned, so it is tested after each pass and the text is dropped if one is
 * set.
 */
#include "logic/payroll/wage_tax_return.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "logic/core/lookups.h"
#include "logic/payroll/payroll_figures.h"
#include "logic/payroll/payroll_texts.h"
#include "logic/common/rounding.h"
#include "logic/common/xml_text.h"
#include "types/checked_decimal.h"
#include "types/decimal.h"
#include "types/time.h"

namespace tarnivel {
namespace {

// One employee's sums of the period, in cents (paid_hours in whole hours).
struct IncomeRelationshipFigures {
  // The special wage is already part of wage_for_wage_tax; special_wage repeats that part so it
  // can be printed separately.
  i128 wage_for_wage_tax = 0, special_wage = 0, insured_wage = 0, wage_tax_withheld = 0, labour_credit = 0;
  // Of each low/high pair, one payslip fills only one side; the base in the matching pair below
  // must follow the same choice as the premium.
  i128 awf_premium_low = 0, awf_premium_high = 0, aof_premium_low = 0, aof_premium_high = 0;
  i128 wko_surcharge = 0, whk_premium = 0, zvw_contribution_withheld = 0, zvw_employer_levy = 0;
  i128 private_use = 0, holiday_pay = 0;
  // The bases are insured wage again, but only from payslips that carry a line of the premium
  // concerned, so they can be lower than insured_wage.
  i128 awf_base_low = 0, awf_base_high = 0, aof_base_low = 0, aof_base_high = 0, whk_base = 0;
  std::int64_t paid_hours = 0;
  // The cells of the first counted payslip found for the employee; its contract supplies the dates
  // and the contract kind in write_employee.
  std::vector<Value> first_payslip;
};

// `content` goes in as it stands, so free text must pass through escape_xml first; formatted
// numbers, dates and fixed codes need no escaping.
void element(std::string& xml, std::string_view name, std::string_view content) {
  xml += '<';
  xml += name;
  xml += '>';
  xml += content;
  xml += "</";
  xml += name;
  xml += '>';
}

std::string money(i128 cents) { return format_decimal(cents, 2, 2); }

// Serves a single write: employees_ and refusal_ are not reset, so a second call would add to the
// sums of the first. The source and the tables are held by reference and must outlive the writer.
class ReturnWriter {
 public:
  ReturnWriter(const RowSource& source, const PayrollTables& tables) : source_(source), tables_(tables) {}

  std::expected<std::string, ApiError> write(std::uint64_t period_id) {
    auto period = source_.get_row(tables_.period.number, period_id);
    if (!period) return std::unexpected(missing());
    const auto* start = cell(tables_.period.table, *period, "start").get_if<Value::Date>();
    const auto* end = cell(tables_.period.table, *period, "end").get_if<Value::Date>();
    if (start == nullptr || end == nullptr) return std::unexpected(missing());
    start_ = start->day;
    end_ = end->day;

    const Value number_cell = payroll_setting(source_, "wage_tax_number");
    const std::string wage_tax_number = remove_whitespace(cell_text(number_cell));
    if (cell_text(number_cell).empty()) return std::unexpected(build_required_error("wage_tax_number"));
    auto settings = settings_row_of(source_);
    if (!settings) return std::unexpected(missing());
    const std::string phone = phone_digits(cell_text(cell(settings->table.table, settings->row, "phone")));
    if (phone.empty()) return std::unexpected(build_required_error("phone"));
    const std::string company(cell_text(cell(settings->table.table, settings->row, "name")));
    relations_ = source_.table_by_name("relation");
    contracts_ = source_.table_by_name("contract");
    if (!relations_ || !contracts_) return std::unexpected(missing());

    period_type_ = payroll_period_type(source_);
    shipped_ = shipped_payroll_components(source_);
    // Only a stored false makes the employer a large one; an empty setting or one that is not a
    // Boolean counts as small.
    small_employer_ = [&] {
      const Value small = payroll_setting(source_, "small_employer");
      const auto* flag = small.get_if<Value::Boolean>();
      return !(flag && !flag->value);
    }();
    // Needs the fields set above. A refusal stops here because add skips everything after the
    // first overflow, which leaves the sums incomplete.
    gather(period_id);
    if (refusal_) return std::unexpected(std::move(*refusal_));

    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Loonaangifte xmlns=\"";
    xml += kWageReturnNamespace;
    xml += "\" version=\"2.0\"><Bericht>";
    // Cutting before escaping keeps an entity such as &amp; from being split in the middle. The id
    // depends only on the tax number and the period's end, so writing the same period again gives
    // the same id.
    element(xml, "IdBer", escape_xml(first_chars(wage_tax_number + "-" + format_date(end_), 32)));
    element(xml, "DatTdAanm", utc_seconds_text(now_value().get<Value::Timestamp>().micros));
    element(xml, "ContPers", escape_xml(first_chars(company, 35)));
    element(xml, "TelNr", escape_xml(first_chars(phone, 25)));
    element(xml, "RelNr", "SWO00000");
    element(xml, "GebrSwPakket", "Tarnivel");
    xml += "</Bericht><AdministratieveEenheid>";
    element(xml, "LhNr", escape_xml(wage_tax_number));
    element(xml, "NmIP", escape_xml(first_chars(company, 200)));
    xml += "<TijdvakAangifte>";
    element(xml, "DatAanvTv", format_date(start_));
    element(xml, "DatEindTv", format_date(end_));
    xml += "<VolledigeAangifte>";
    write_collective(xml);
    for (const auto& [employee, figures] : employees_) write_employee(xml, employee, figures);
    // The second test is needed because the totals over all employees and the wage in money are
    // computed during the output, and each can overflow although every employee's own sums fitted.
    if (refusal_) return std::unexpected(std::move(*refusal_));
    xml += "</VolledigeAangifte></TijdvakAangifte></AdministratieveEenheid></Loonaangifte>";
    return xml;
  }

 private:
  // A payslip without a contract, or whose contract row cannot be found, counts as not permanent
  // and so falls under the high AWF premium.
  bool is_permanent_contract(const Row& payslip) const {
    auto contract_id = reference_id(cell(tables_.payslip.table, payslip, "contract"));
    auto contract = contract_id ? source_.get_row(contracts_->number, *contract_id) : std::nullopt;
    return contract && is_choice(contracts_->table, contract->values, "kind", "permanent");
  }

  // `total` += `value`; the first sum to leave the range is kept as the refusal ("too
  // large" on the payslip's column) and later sums are skipped.
  void add(i128& total, i128 value, std::string_view column) {
    // Nothing is returned, so a caller learns of an overflow only from refusal_; write tests it
    // before any text leaves the class.
    if (refusal_) return;
    if (auto added = add_or_too_large(total, value, column); !added) refusal_ = std::move(added.error());
  }

  // Groups by employee, not by payslip: when an employee has payslips in several counted runs of
  // the period, they all add to one entry. A payslip without an employee is passed over.
  void gather(std::uint64_t period_id) {
    const Table& payslips = tables_.payslip.table;
    for (const RunPayslip& counted : counted_runs_with_payslips(source_, tables_)) {
      if (counted.period.id != period_id) continue;
      auto employee = reference_id(cell(payslips, counted.payslip, "employee"));
      if (!employee) continue;
      // try_emplace creates a zeroed entry only the first time an employee is met and otherwise
      // returns the existing one, so first_payslip is not overwritten by later payslips.
      auto [entry, made] = employees_.try_emplace(*employee);
      IncomeRelationshipFigures& f = entry->second;
      if (made) f.first_payslip = counted.payslip.values;
      const Row& payslip = counted.payslip;
      const i128 special = cell_decimal(cell(payslips, payslip, "special_wage"));
      const i128 insured = cell_decimal(cell(payslips, payslip, "insured_wage"));
      // Taxable and special wage together form the wage for wage tax: 300000 and 50000 cents give
      // 350000, while special_wage receives the 50000 as well.
      add(f.wage_for_wage_tax, cell_decimal(cell(payslips, payslip, "taxable_wage")), "taxable_wage");
      add(f.wage_for_wage_tax, special, "special_wage");
      add(f.special_wage, special, "special_wage");
      add(f.insured_wage, insured, "insured_wage");
      add(f.labour_credit, cell_decimal(cell(payslips, payslip, "labour_credit")), "labour_credit");
      // Part hours are dropped per payslip, before adding: 5400 seconds count as 1 hour, and two
      // such payslips as 2. The refusal_ test keeps a later overflow from replacing the first one.
      if (const auto* hours = cell(payslips, payslip, "hours_worked").get_if<Value::Duration>(); hours && !refusal_) {
        auto added = count_or_too_large(checked_count_add(f.paid_hours, hours->seconds / 3600), "hours_worked");
        if (added) f.paid_hours = *added;
        else refusal_ = std::move(added.error());
      }
      // Looked up per payslip, so an employee who moves to a permanent contract within the period
      // can have amounts in both the low and the high AWF sums.
      const bool permanent = is_permanent_contract(payslip);

      const Value key[] = {Value::Reference{payslip.id}};
      for (const Row& line : source_.find_by_index(tables_.line.number, "payslip", key)) {
        auto component = reference_id(cell(tables_.line.table, line, "component"));
        if (!component) continue;
        const i128 amount = cell_decimal(cell(tables_.line.table, line, "amount"));
        // The component id alone decides where an amount goes; a line of a component not named in
        // this chain adds nothing to the return.
        if (component == shipped_.wage_tax) {
          add(f.wage_tax_withheld, amount, "amount");
        } else if (component == shipped_.zvw_employee) {
          add(f.zvw_contribution_withheld, amount, "amount");
        } else if (component == shipped_.zvw_employer) {
          add(f.zvw_employer_levy, amount, "amount");
        } else if (component == shipped_.wko) {
          add(f.wko_surcharge, amount, "amount");
        } else if (component == shipped_.whk) {
          add(f.whk_premium, amount, "amount");
          // The payslip's whole insured wage is added for each matching line, so the base relies
          // on a payslip having at most one line of this component. The same holds for the AWF and
          // AOF bases below.
          add(f.whk_base, insured, "insured_wage");
        } else if (component == shipped_.private_use) {
          add(f.private_use, amount, "amount");
        } else if (component == shipped_.holiday_pay) {
          add(f.holiday_pay, amount, "amount");
        } else if (component == shipped_.awf) {
          add(permanent ? f.awf_premium_low : f.awf_premium_high, amount, "amount");
          add(permanent ? f.awf_base_low : f.awf_base_high, insured, "insured_wage");
        } else if (component == shipped_.aof) {
          // The size of the employer is fixed for the whole return, so one side of the AOF pairs
          // stays 0 for every employee.
          add(small_employer_ ? f.aof_premium_low : f.aof_premium_high, amount, "amount");
          add(small_employer_ ? f.aof_base_low : f.aof_base_high, insured, "insured_wage");
        }
      }
    }
  }

  // Driven by the table below: each row is summed over the employees, rounded and printed, and the
  // payable rows are also collected into the closing total.
  void write_collective(std::string& xml) {
    using Field = i128 IncomeRelationshipFigures::*;
    struct Total {
      std::string_view element;
      Field field;  // null: always 0
      // Whether the rounded total counts towards TotTeBet and TotGen; wages and bases are printed
      // but not owed.
      bool payable;
      std::string_view column;  // of the payslip or its lines, named when the sum leaves the range
    };
    // The order of the rows is the order of the elements in the message. The array size must match
    // the rows: with fewer rows than 24 the remainder would be zero-initialised and printed as
    // elements without a name.
    static constexpr std::array<Total, 24> kTotals = {{
        {"TotLnLbPh", &IncomeRelationshipFigures::wage_for_wage_tax, false, "taxable_wage"},
        {"TotLnSV", &IncomeRelationshipFigures::insured_wage, false, "insured_wage"},
        {"TotPrlnAofAnwLg", &IncomeRelationshipFigures::aof_base_low, false, "insured_wage"},
        {"TotPrlnAofAnwHg", &IncomeRelationshipFigures::aof_base_high, false, "insured_wage"},
        {"TotPrlnAofAnwUit", nullptr, false, ""},
        {"TotPrlnWhkAnw", &IncomeRelationshipFigures::whk_base, false, "insured_wage"},
        {"TotPrlnAwfAnwLg", &IncomeRelationshipFigures::awf_base_low, false, "insured_wage"},
        {"TotPrlnAwfAnwHg", &IncomeRelationshipFigures::awf_base_high, false, "insured_wage"},
        {"TotPrlnAwfAnwHz", nullptr, false, ""},
        {"TotPrlnAwfAnwUit", nullptr, false, ""},
        {"PrLnUFO", nullptr, false, ""},
        {"IngLbPh", &IncomeRelationshipFigures::wage_tax_withheld, true, "amount"},
        {"TotPrAofLg", &IncomeRelationshipFigures::aof_premium_low, true, "amount"},
        {"TotPrAofHg", &IncomeRelationshipFigures::aof_premium_high, true, "amount"},
        {"TotPrAofUit", nullptr, true, ""},
        {"TotOpslWko", &IncomeRelationshipFigures::wko_surcharge, true, "amount"},
        {"TotPrGediffWhk", &IncomeRelationshipFigures::whk_premium, true, "amount"},
        {"TotPrAwfLg", &IncomeRelationshipFigures::awf_premium_low, true, "amount"},
        {"TotPrAwfHg", &IncomeRelationshipFigures::awf_premium_high, true, "amount"},
        {"TotPrAwfHz", nullptr, true, ""},
        {"TotPrAwfUit", nullptr, true, ""},
        {"PrUFO", nullptr, true, ""},
        {"IngBijdrZvw", &IncomeRelationshipFigures::zvw_contribution_withheld, true, "amount"},
        {"TotWghZvw", &IncomeRelationshipFigures::zvw_employer_levy, true, "amount"},
    }};
    xml += "<CollectieveAangifte>";
    i128 payable = 0;
    for (const Total& total : kTotals) {
      i128 cents = 0;
      if (total.field != nullptr) {
        // Cents are summed first and rounded once: two employees with 1040 cents each give 2080,
        // printed as 21, where rounding each would give 20.
        for (const auto& [employee, figures] : employees_) add(cents, figures.*total.field, total.column);
      }
      const i128 rounded = divide_decimal(cents, 100);
      // Adds the rounded euros, not the cents, so that the closing total equals the sum of the
      // printed rows: two rows of 1040 cents count as 10 + 10 = 20, not 21.
      if (total.payable) add(payable, rounded, total.column);
      element(xml, total.element, format_decimal(rounded, 0, 0));
    }
    element(xml, "TotTeBet", format_decimal(payable, 0, 0));
    element(xml, "TotGen", format_decimal(payable, 0, 0));
    xml += "</CollectieveAangifte>";
  }

  // Prints one employee from the finished sums plus the relation row and the contract of the first
  // payslip. Optional elements are left out when their cell is empty or of another type, while
  // figures are printed even when 0.
  void write_employee(std::string& xml, std::uint64_t employee, const IncomeRelationshipFigures& f) {
    auto relation = source_.get_row(relations_->number, employee);
    if (!relation) return;
    const Table& people = relations_->table;
    auto person = [&](std::string_view column) -> const Value& { return cell(people, *relation, column); };

    std::optional<Row> contract;
    if (auto id = reference_id(cell(tables_.payslip.table, f.first_payslip, "contract")))
      contract = source_.get_row(contracts_->number, *id);
    // Points into `contract`, which therefore has to stay alive and unchanged for the rest of the
    // method.
    const Value::Validity* validity =
        contract ? cell(contracts_->table, *contract, "valid").get_if<Value::Validity>() : nullptr;
    // Without a contract or a validity, the relationship is reported as starting with the period.
    const std::int32_t relationship_start = validity ? validity->from : start_;

    xml += "<InkomstenverhoudingInitieel>";
    const auto* number = person("income_relationship").get_if<Value::Integer>();
    element(xml, "NumIV", std::to_string(number ? number->value : 1));
    element(xml, "DatAanv", format_date(relationship_start));
    // An end date is reported only once it falls on or before the period's end: for a period
    // ending 31 January, an end on 31 January is written and one on 28 February is not.
    if (validity && validity->to && *validity->to <= end_) element(xml, "DatEind", format_date(*validity->to));
    if (const auto* staff_number = person("employee_number").get_if<Value::Code>())
      element(xml, "PersNr", escape_xml(staff_number->text));

    xml += "<NatuurlijkPersoon>";
    if (const auto* bsn = person("bsn").get_if<Value::Checked>()) element(xml, "SofiNr", escape_xml(bsn->text));
    const auto* first_name = person("first_name").get_if<Value::Text>();
    const std::string initials = initials_of(first_name ? std::string_view(first_name->text) : std::string_view(), 6);
    if (!initials.empty()) element(xml, "Voorl", escape_xml(initials));
    const auto* last_name = person("last_name").get_if<Value::Text>();
    // An absent or empty last name falls back to the relation's name, since SignNm is written for
    // every employee.
    const std::string_view sign_name =
        last_name && !last_name->text.empty() ? std::string_view(last_name->text) : cell_text(person("name"));
    element(xml, "SignNm", escape_xml(first_chars(sign_name, 200)));
    if (const auto* born = person("birth_date").get_if<Value::Date>()) element(xml, "Gebdat", format_date(born->day));
    xml += "</NatuurlijkPersoon>";

    // The second argument settles what an empty cell means: with true only a stored false gives
    // "N", with false only a stored true gives "J". So the insurances hold unless switched off,
    // and the tax credit must be switched on.
    auto flag = [&](std::string_view column, bool when_not_false) {
      const auto* held = person(column).get_if<Value::Boolean>();
      const bool is_false = held && !held->value;
      return (when_not_false ? !is_false : (held && held->value)) ? "J" : "N";
    };
    xml += "<Inkomstenperiode>";
    // The later of the two dates: for a period from 1 January, a relationship begun years ago
    // gives 1 January and one begun on 15 January gives the 15th.
    element(xml, "DatAanv", format_date(std::max(start_, relationship_start)));
    element(xml, "SrtIV", "15");
    // Judged by the first payslip's contract only, whereas the AWF split was judged payslip by
    // payslip.
    element(xml, "IndArbovOnbepTd",
            contract && is_choice(contracts_->table, contract->values, "kind", "permanent") ? "J" : "N");
    element(xml, "IndSchriftArbov", "J");
    element(xml, "IndLhKort", flag("wage_tax_credit", false));
    // Three digits: a fixed 0, then 2 for green or 1 otherwise, then 3 for a week, 4 for four
    // weeks or 2 for any other period type. White with weekly pay gives "013", green with four
    // weeks "024".
    std::string table_code = "0";
    table_code += is_choice(people, relation->values, "wage_tax_table", "green") ? '2' : '1';
    table_code += period_type_ == "week" ? '3' : period_type_ == "four_weeks" ? '4' : '2';
    element(xml, "LbTab", table_code);
    element(xml, "IndWAO", flag("insured_wia", true));
    element(xml, "IndWW", flag("insured_ww", true));
    element(xml, "IndZW", flag("insured_zw", true));
    const auto zvw = enum_choice_of(people, relation->values, "zvw");
    // An empty or any other choice falls to "K", so a new choice in the zvw column needs its own
    // case here.
    element(xml, "CdZvw", zvw == "employee" ? "M" : zvw == "none" ? "A" : "K");
    xml += "</Inkomstenperiode>";

    // The wage paid in money: the wage less the private use of a car.
    std::optional<i128> wage_in_money = checked_sub(f.wage_for_wage_tax, f.private_use);
    // An earlier refusal is kept. The 0 printed below in place of a failed subtraction does not
    // get out, because write tests refusal_ after the last employee.
    if (!wage_in_money && !refusal_) refusal_ = or_too_large(wage_in_money, "amount").error();
    // The order is the order of the elements. Unlike the collective totals, these amounts keep
    // their cents, so they need not add up to the rounded totals.
    const std::pair<std::string_view, i128> figures[] = {
        {"LnLbPh", f.wage_for_wage_tax},
        {"LnSV", f.insured_wage},
        {"PrlnAofAnwLg", f.aof_base_low},
        {"PrlnAofAnwHg", f.aof_base_high},
        {"PrlnAofAnwUit", 0},
        {"PrlnWhkAnw", f.whk_base},
        {"PrlnAwfAnwLg", f.awf_base_low},
        {"PrlnAwfAnwHg", f.awf_base_high},
        {"PrlnAwfAnwHz", 0},
        {"PrlnAwfAnwUit", 0},
        {"PrLnUfo", 0},
        {"LnTabBB", f.special_wage},
        {"VakBsl", f.holiday_pay},
        {"OpgRchtVakBsl", 0},
        {"OpnAvwb", 0},
        {"OpbAvwb", 0},
        {"LnInGld", wage_in_money.value_or(0)},
        {"WrdLn", f.private_use},
        {"LnOwrk", 0},
        {"VerstrAanv", 0},
        {"IngLbPh", f.wage_tax_withheld},
        {"PrAofLg", f.aof_premium_low},
        {"PrAofHg", f.aof_premium_high},
        {"PrAofUit", 0},
        {"OpslWko", f.wko_surcharge},
        {"PrGediffWhk", f.whk_premium},
        {"PrAwfLg", f.awf_premium_low},
        {"PrAwfHg", f.awf_premium_high},
        {"PrAwfHz", 0},
        {"PrAwfUit", 0},
        {"PrUFO", 0},
        {"BijdrZvw", f.zvw_contribution_withheld},
        {"WghZvw", f.zvw_employer_levy},
        {"WrdPrGebrAut", f.private_use},
        {"WrknBijdrAut", 0},
        {"Reisk", 0},
        {"VerrArbKrt", f.labour_credit},
    };
    xml += "<Werknemersgegevens>";
    for (const auto& [name, amount] : figures) element(xml, name, money(amount));
    // Kept out of the list above because money would read the hours as cents.
    element(xml, "AantVerlU", std::to_string(f.paid_hours));
    element(xml, "BedrRntKstvPersl", money(0));
    xml += "</Werknemersgegevens></InkomstenverhoudingInitieel>";
  }

  const RowSource& source_;
  const PayrollTables& tables_;
  // Both tables are set by write before gather starts; is_permanent_contract and write_employee
  // dereference them without a test.
  std::optional<FoundTable> relations_;
  std::optional<FoundTable> contracts_;
  std::string_view period_type_;
  ShippedComponents shipped_;
  bool small_employer_ = true;
  std::int32_t start_ = 0;
  std::int32_t end_ = 0;
  // Ordered by employee id, which makes the order of the employee blocks independent of the order
  // in which payslips are read.
  std::map<std::uint64_t, IncomeRelationshipFigures> employees_;
  std::optional<ApiError> refusal_;  // the first sum that left the range
};

}  // namespace

// A fresh writer per call gives each return empty sums and no refusal.
std::expected<std::string, ApiError> write_wage_tax_return(const RowSource& source, const PayrollTables& tables,
                                                           std::uint64_t period) {
  return ReturnWriter(source, tables).write(period);
}

}  // namespace tarnivel
