// The release the product ships against the registry that runs it: every action can run,
// every action and report is reachable by a role, every shipped row has its key and names
// headers that exist, every registry entry of a module the release carries is declared,
// and every module the release carries finds what it looks up (module_needs.h). Each
// fault names its offender. The same checks fail, naming the offender, on a release from
// which any one of the rows, columns, conditions and declarations that the modules need
// is taken away.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logic/core/build_role_rights.h"
#include "logic/core/reference_conditions.h"
#include "logic/core/shipped_administration.h"
#include "logic/registry/module_needs.h"
#include "logic/registry/registry.h"
#include "release/release_json.h"
#include "release/release_sources.h"

namespace tarnivel::shipped_release_conformance_test {
namespace {

using module_needs::all_module_needs;
using module_needs::ModuleNeeds;

// The actions the server answers itself, before the registry.
constexpr std::string_view kServerActions[] = {"backup", "erase"};

// Copies by pointer and length, so the text need not end in a zero byte.
std::string text_of(const boost::json::string& s) { return std::string(s.data(), s.size()); }

// Gathers the differences between one release and a list of modules as lines of text. The role
// rights and the reference conditions are worked out once, at construction, and the checks then
// read them together with the release. The release is held by reference and must outlive the
// object.
class Conformance {
 public:
  Conformance(const Release& release, std::span<const Module> modules)
      : release_(release),
        modules_(modules),
        rights_(build_role_rights(release)),
        conditions_(read_reference_conditions(*release.client)) {}

  // Each check appends to the same list and none stops at its first fault, so one gap in a release
  // can give several lines. The general checks come first, then those per module.
  std::vector<std::string> faults() {
    std::vector<std::string> out = check_release(release_);
    actions_run(out);
    reachable(out);
    headers_exist(out);
    for (const ModuleNeeds& module : all_module_needs()) {
      // A module the release does not carry is passed over whole: neither its declarations nor its
      // needs count as faults.
      if (!carried(module)) continue;
      declared(module, out);
      for (std::string_view need : module.needs)
        if (!holds(need))
          out.push_back("the module " + std::string(module.module) + " needs " + std::string(need) +
                        ", which the release lacks");
    }
    return out;
  }

 private:
  // An action can run in one of three ways: the server answers it, a module has a handler for it,
  // or its rule has a target state in to.
  void actions_run(std::vector<std::string>& out) const {
    for (const auto& [name, rule] : release_.actions) {
      if (std::ranges::find(kServerActions, name) != std::end(kServerActions)) continue;
      // The handler is null both for a name no module has and for an entry that is not built, so
      // either one needs a to.
      if (!find_action_handler(modules_, name) && !rule.to)
        out.push_back("the action " + name + " has neither a handler nor a to");
    }
  }

  void reachable(std::vector<std::string>& out) const {
    for (const auto& [name, rule] : release_.actions) {
      // An action on a table is open to a role that may write that table; an action without a
      // table must be listed among the role's actions by name.
      const bool some_role = std::ranges::any_of(rights_.by_role, [&](const auto& role) {
        return rule.table ? role.second.writable.contains(*rule.table) : role.second.actions.contains(name);
      });
      if (!some_role) out.push_back("the action " + name + " is reachable by no role");
    }
    // Being declared is not enough for a report. With the screen settlement_report taken out of
    // the bookkeeping domain the report is still declared, yet no role has it any more.
    for (const std::string& name : release_.reports)
      if (std::ranges::none_of(rights_.by_role, [&](const auto& role) { return role.second.reports.contains(name); }))
        out.push_back("the report " + name + " is reachable by no role");
  }

  // Works on the raw JSON of the rows, table by table. A release without an object of rows has
  // nothing to check here, but one without an object of headers makes each header named by a row a
  // fault.
  void headers_exist(std::vector<std::string>& out) const {
    const boost::json::object* rows = release_.rows->if_object();
    const boost::json::object* headers = release_.headers->if_object();
    if (!rows) return;
    for (const auto& [table, list] : *rows) {
      if (!list.is_array()) continue;
      for (const boost::json::value& row : list.get_array()) {
        const boost::json::value* named = json_member(row, "$headers");
        // Naming headers is optional, so a row without a list of them passes.
        if (!named || !named->is_array()) continue;
        const boost::json::value* key = json_member(row, "$key");
        // A header that is not a string is a fault too. It is written as JSON, which is why a name
        // stands in quotes in the message; a row without a text key is shown as a question mark.
        for (const boost::json::value& header : named->get_array())
          if (!header.is_string() || !headers || !headers->contains(header.get_string()))
            out.push_back("the shipped row " + std::string(table) + " " +
                          (key && key->is_string() ? text_of(key->get_string()) : "?") + " names the header " +
                          boost::json::serialize(header) + ", which the release lacks");
      }
    }
  }

  // Every action and report of a carried module is one the client can ask for.
  void declared(const ModuleNeeds& needs, std::vector<std::string>& out) const {
    // The needs and the registry are matched by module name. A name the registry does not have
    // adds no fault here.
    for (const Module& module : modules_) {
      if (module.name != needs.module) continue;
      for (const ActionEntry& action : module.actions)
        if (!release_.actions.contains(action.name))
          out.push_back("the client schema lacks the action " + std::string(action.name) + " of the module " +
                        std::string(module.name));
      for (const ReportEntry& report : module.reports)
        if (std::ranges::find(release_.reports, report.name) == release_.reports.end())
          out.push_back("the client schema lacks the report " + std::string(report.name) + " of the module " +
                        std::string(module.name));
    }
  }

  // One of the module's own pieces is enough to count as carried, so a release that has half of a
  // module is held to all its needs. A module that lists no pieces of its own is never carried.
  bool carried(const ModuleNeeds& module) const {
    return std::ranges::any_of(module.own, [&](std::string_view own) { return holds(own); });
  }

  // A hidden table counts as absent, so a need for it is not met. The pointer leads into the
  // release and is good as long as that is.
  const Table* table(std::string_view name) const {
    for (const Table& t : release_.tables)
      if (t.name == name && !t.hidden) return &t;
    return nullptr;
  }
  // A hidden column is treated as absent as well, and so is a column of a hidden table.
  const Column* column(std::string_view table_name, std::string_view name) const {
    const Table* t = table(table_name);
    if (!t) return nullptr;
    for (const Column& c : t->columns)
      if (c.name == name && !c.hidden) return &c;
    return nullptr;
  }

  // Finds a row by its $key and gives null when the table ships no rows or none has the key.
  const boost::json::object* shipped_row(std::string_view table_name, std::string_view key) const {
    const boost::json::value* rows = json_member(*release_.rows, table_name);
    if (!rows || !rows->is_array()) return nullptr;
    for (const boost::json::value& row : rows->get_array()) {
      const boost::json::value* held = json_member(row, "$key");
      if (held && held->is_string() && held->get_string() == key) return &row.get_object();
    }
    return nullptr;
  }

  // Reads one need in its short notation and tells whether the release meets it. The order of the
  // branches matters: the prefixed forms come first because their names may hold dots themselves.
  // Reached later, word:tables.settings.email would be split at its first dot as if it were a
  // table and a column.
  bool holds(std::string_view need) const {
    auto after = [&](std::string_view prefix) { return need.substr(prefix.size()); };
    if (need.starts_with("action:")) return release_.actions.contains(after("action:"));
    if (need.starts_with("kind:")) return release_.kinds.contains(after("kind:"));
    if (need.starts_with("word:")) return word_everywhere(after("word:"));
    // Has to stand before the general $ form, which expects a slash between table and key; a
    // settings need names a column and has no slash.
    if (need.starts_with("$settings.")) return settings_shipped(after("$settings."));
    if (need.starts_with("$")) {
      // In $journal/DEC the slash is at 8, so the table is the 7 characters from 1 and the key
      // starts at 9. A caret adds the parent: $ledger_account/events.events_and_tickets^revenue
      // also asks that the row's parent is @revenue.
      const std::size_t slash = need.find('/');
      const std::size_t caret = need.find('^');
      const std::string_view key = need.substr(slash + 1, caret == std::string_view::npos ? caret : caret - slash - 1);
      const boost::json::object* row = shipped_row(need.substr(1, slash - 1), key);
      // Without a caret it is enough that the row exists.
      if (!row || caret == std::string_view::npos) return row != nullptr;
      const boost::json::value* parent = row->if_contains("parent");
      return parent && parent->is_string() && parent->get_string() == "@" + std::string(need.substr(caret + 1));
    }
    // An index need, with a closing exclamation mark when the index must be unique. For
    // warehouse#code! the hash is at 9 and the length is 15, so the name is 15 - 9 - 1 - 1 = 4
    // characters long: code.
    if (const std::size_t hash = need.find('#'); hash != std::string_view::npos) {
      const bool unique = need.ends_with('!');
      const std::string_view name = need.substr(hash + 1, need.size() - hash - 1 - (unique ? 1 : 0));
      const Table* t = table(need.substr(0, hash));
      if (!t) return false;
      return std::ranges::any_of(t->indexes, [&](const Index& index) {
        if (index.name != name) return false;
        const auto* ordered = std::get_if<IndexKind::Ordered>(&index.kind.v);
        // Uniqueness belongs to ordered indexes, so an index of another kind with the right name
        // meets a plain need but not a unique one.
        return !unique || (ordered && ordered->unique);
      });
    }
    const std::size_t dot = need.find('.');
    // With no dot left the need is a bare table name, such as address.
    if (dot == std::string_view::npos) return table(need) != nullptr;
    const std::string_view table_name = need.substr(0, dot);
    std::string_view rest = need.substr(dot + 1);
    // The first mark decides the form. In settings.receivables_account?group=false that is the
    // question mark, and the equals sign after it belongs to the condition.
    const std::size_t mark = rest.find_first_of("=!?");
    const Column* c = column(table_name, rest.substr(0, mark));
    // A column that is absent or hidden fails the need whatever follows the mark; without a mark
    // its presence is enough.
    if (!c || mark == std::string_view::npos) return c != nullptr;
    const std::string_view what = rest.substr(mark + 1);
    switch (rest[mark]) {
      case '=':
        // The text after the mark must be one of the values the column lists.
        return std::ranges::find(c->values, what) != c->values.end();
      case '!': {
        // Asks for a restriction of the All kind with exactly this item. A column without a
        // restriction fails, as the service number does when its restriction is taken away.
        const auto* all = c->restricted ? std::get_if<Kinds<std::string>::All>(&c->restricted->v) : nullptr;
        return all && all->item == what;
      }
      // What is left is the question mark, since the search above finds no other marks. The
      // condition group=false splits at 5 into the column group and the value false.
      default: {
        const std::size_t equals = what.find('=');
        auto found = conditions_.find({std::string(table_name), c->name});
        if (found == conditions_.end()) return false;
        // Other conditions on the same reference do no harm; one match is enough. Values are
        // compared as JSON text, so a string value would have to be written with its quotes.
        return std::ranges::any_of(found->second, [&](const ReferenceCondition& condition) {
          return condition.column == what.substr(0, equals) &&
                 boost::json::serialize(*condition.value) == what.substr(equals + 1);
        });
      }
    }
  }

  // The word must exist in each language the app's schema lists, so taking it out of English alone
  // already breaks the need. Without a list of languages the need is not met.
  bool word_everywhere(std::string_view key) const {
    const boost::json::value* words = json_member(*release_.client, "words");
    const boost::json::value* languages = json_member(json_member(json_member(*release_.client, "schema"), "app"),
                                                      "languages");
    if (!words || !languages || !languages->is_array()) return false;
    return std::ranges::all_of(languages->get_array(), [&](const boost::json::value& language) {
      return language.is_string() && json_member(json_member(words, language.get_string()), key) != nullptr;
    });
  }

  // It does not matter which settings row fills the column, as long as one does; a null cell does
  // not count. This is how a need can fail when a whole row, such as expenses, is taken away.
  bool settings_shipped(std::string_view column_name) const {
    const boost::json::value* rows = json_member(*release_.rows, "settings");
    return rows && rows->is_array() && std::ranges::any_of(rows->get_array(), [&](const boost::json::value& row) {
             const boost::json::value* cell = json_member(row, column_name);
             return cell && !cell->is_null();
           });
  }

  const Release& release_;
  std::span<const Module> modules_;
  RoleRights rights_;
  ReferenceConditions conditions_;
};

// Puts each fault on a line of its own. No faults give an empty text, so comparing with that
// prints the full list when the test fails.
std::string joined(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& fault : faults) out += fault + "\n";
  return out;
}

TEST(ShippedReleaseConformance, TheReleaseTheServerCarriesHoldsToTheRegistry) {
  EXPECT_EQ(joined(Conformance(logic_test::shipped_release(), MODULES).faults()), "");
}

// Citizen service numbers are for payroll: only the bookkeeper (and the roles that
// include it) sees or sets them.
TEST(ShippedReleaseConformance, TheServiceNumberIsTheBookkeepersAlone) {
  // The lookups assert before they are used, because the iterators are dereferenced next. The last
  // comparison is exact: another restriction, or none at all, fails it.
  const Release& release = logic_test::shipped_release();
  auto relation = std::ranges::find_if(release.tables, [](const Table& t) { return t.name == "relation"; });
  ASSERT_NE(relation, release.tables.end());
  auto bsn = std::ranges::find_if(relation->columns, [](const Column& c) { return c.name == "bsn"; });
  ASSERT_NE(bsn, relation->columns.end());
  EXPECT_TRUE(bsn->restricted == Kinds<std::string>::all("bookkeeper"));
}

// ---- The same checks on a release with one piece taken away ----

using Document = boost::json::value;
using Edit = std::function<void(Document&)>;

// Walks down from the document through nested objects and gives the last one by reference, so that
// a change lands in the document itself. A step that does not exist throws.
boost::json::object& at(Document& document, std::initializer_list<std::string_view> path) {
  boost::json::value* here = &document;
  for (std::string_view step : path) here = &here->as_object().at(step);
  return here->as_object();
}

// Takes the member away from the object at the path.
Edit without(std::initializer_list<std::string_view> path, std::string_view member) {
  // The edit runs long after this call, when the array behind the braces of the path is gone, so
  // the steps and the name are copied into strings that the lambda owns.
  std::vector<std::string> steps(path.begin(), path.end());
  std::string name(member);
  return [steps, name](Document& document) {
    boost::json::value* here = &document;
    for (const std::string& step : steps) here = &here->as_object().at(step);
    // Erase gives the number of members removed. Zero fails the test, so a case that no longer
    // takes anything away cannot go unnoticed.
    ASSERT_TRUE(here->as_object().erase(name)) << name;
  };
}

// Takes away the shipped row of the table with the key.
Edit without_row(std::string_view table, std::string_view key) {
  std::string t(table), k(key);
  return [t, k](Document& document) {
    boost::json::array& rows = at(document, {"rows"}).at(t).as_array();
    auto found = std::ranges::find_if(rows, [&](const boost::json::value& row) { return row.at("$key") == k.c_str(); });
    // Must stop here when the key is not found, as the end of an array cannot be erased.
    ASSERT_NE(found, rows.end()) << t << " " << k;
    rows.erase(found);
  };
}

// Replaces a member of the shipped row of the table with the key (a null value takes it away).
Edit with_row_member(std::string_view table, std::string_view key, std::string_view member, boost::json::value value) {
  // Copies its arguments for the same reason as the edits above: the lambda outlives them.
  std::string t(table), k(key), m(member);
  return [t, k, m, value](Document& document) {
    for (boost::json::value& row : at(document, {"rows"}).at(t).as_array()) {
      if (row.at("$key") != k.c_str()) continue;
      // Null stands for removal, so this edit cannot store a null in a row.
      if (value.is_null())
        row.as_object().erase(m);
      else
        row.as_object()[m] = value;
      // Stops at the first row with the key; getting past the loop means that no row had it, which
      // is a failure.
      return;
    }
    ADD_FAILURE() << t << " " << k;
  };
}

// The definition is parsed when the edit is made and copied into the document when it runs. An
// action that already has the name is replaced.
Edit add_action(std::string_view name, std::string_view definition) {
  std::string n(name);
  boost::json::value d = boost::json::parse(definition);
  return [n, d](Document& document) { at(document, {"client", "schema", "actions"})[n] = d; };
}

// One case: the words that name it in messages, the change to make, and the complete line that
// must then be among the faults. The two views point at text they do not own, here string
// literals.
struct Removal {
  std::string_view what;
  Edit edit;
  std::string_view fault;
};

// Built at the first call and kept. The faults are whole lines, so rewording a message in
// Conformance means changing it here as well.
const std::vector<Removal>& removals() {
  // The account cases take a column out of the client schema, which holds the condition, and not
  // out of the tables. The column itself therefore remains, and the need that breaks is the one
  // with ?group=false. The line with ledger_account[5] comes from check_release and names the row
  // by its place, having no key to name it by, so it depends on the order of the shipped accounts.
  static const std::vector<Removal> list = {
      {"the state-only action send", without({"client", "schema", "actions"}, "send"),
       "the module documents needs action:send, which the release lacks"},
      {"send's target state", without({"client", "schema", "actions", "send"}, "to"),
       "the action send has neither a handler nor a to"},
      {"an action that nothing runs", add_action("send_payslips", R"({"table": "payroll_run", "from": ["paid"]})"),
       "the action send_payslips has neither a handler nor a to"},
      {"the receivables account's condition",
       without({"client", "schema", "tables", "settings", "columns"}, "receivables_account"),
       "the module documents needs settings.receivables_account?group=false, which the release lacks"},
      {"the payables account's condition", without({"client", "schema", "tables", "settings", "columns"}, "payables_account"),
       "the module documents needs settings.payables_account?group=false, which the release lacks"},
      {"the result account's condition", without({"client", "schema", "tables", "settings", "columns"}, "result_account"),
       "the module documents needs settings.result_account?group=false, which the release lacks"},
      {"the revenue account's condition", without({"client", "schema", "tables", "settings", "columns"}, "revenue_account"),
       "the module documents needs settings.revenue_account?group=false, which the release lacks"},
      {"the expense account's condition", without({"client", "schema", "tables", "settings", "columns"}, "expense_account"),
       "the module documents needs settings.expense_account?group=false, which the release lacks"},
      {"the VAT payable account's condition",
       without({"client", "schema", "tables", "settings", "columns"}, "vat_payable_account"),
       "the module documents needs settings.vat_payable_account?group=false, which the release lacks"},
      {"the VAT receivable account's condition",
       without({"client", "schema", "tables", "settings", "columns"}, "vat_receivable_account"),
       "the module documents needs settings.vat_receivable_account?group=false, which the release lacks"},
      {"the cash payment method", without_row("pos_payment_method", "CONT"),
       "the module pos needs $pos_payment_method/CONT, which the release lacks"},
      {"the debit card payment method", without_row("pos_payment_method", "PIN"),
       "the module pos needs $pos_payment_method/PIN, which the release lacks"},
      {"the credit card payment method", without_row("pos_payment_method", "CC"),
       "the module pos needs $pos_payment_method/CC, which the release lacks"},
      {"the general expense category", without_row("expense_category", "expenses.general"),
       "the module expenses needs $expense_category/expenses.general, which the release lacks"},
      {"the mileage category", without_row("expense_category", "expenses.mileage"),
       "the module expenses needs $expense_category/expenses.mileage, which the release lacks"},
      {"the per diem category", without_row("expense_category", "expenses.per_diem"),
       "the module expenses needs $expense_category/expenses.per_diem, which the release lacks"},
      {"the advances to staff", without_row("ledger_account", "expenses.advances_to_staff"),
       "the module expenses needs $ledger_account/expenses.advances_to_staff, which the release lacks"},
      {"the expense claims payable", without_row("ledger_account", "expenses.expense_claims_payable"),
       "the module expenses needs $ledger_account/expenses.expense_claims_payable, which the release lacks"},
      {"the mileage allowances", without_row("ledger_account", "expenses.mileage_allowances"),
       "the module expenses needs $ledger_account/expenses.mileage_allowances, which the release lacks"},
      {"the per diems", without_row("ledger_account", "expenses.per_diems"),
       "the module expenses needs $ledger_account/expenses.per_diems, which the release lacks"},
      {"the expense claims journal", without_row("journal", "DEC"),
       "the module expenses needs $journal/DEC, which the release lacks"},
      {"the expenses' settings", without_row("settings", "expenses"),
       "the module expenses needs $settings.expense_journal, which the release lacks"},
      {"the payout breakdown's screen", without({"client", "schema", "domains", "bookkeeping", "screens"}, "settlement_report"),
       "the report settlement_report is reachable by no role"},
      {"the payments per method's screen",
       without({"client", "schema", "domains", "bookkeeping", "screens"}, "payments_per_method"),
       "the report payments_per_method is reachable by no role"},
      {"the voucher statement's screen", without({"client", "schema", "domains", "documents", "screens"}, "voucher_statement"),
       "the report voucher_statement is reachable by no role"},
      {"the day-work register's declaration", without({"client", "schema", "reports"}, "mandagenstaat"),
       "the client schema lacks the report mandagenstaat of the module construction"},
      {"the after-calculation's declaration", without({"client", "schema", "reports"}, "nacalculatie"),
       "the client schema lacks the report nacalculatie of the module construction"},
      {"the external worker kind", without({"client", "schema", "kinds"}, "external_worker"),
       "the module construction needs kind:external_worker, which the release lacks"},
      {"the external worker's employer", without({"tables", "relation", "columns"}, "employer"),
       "the module construction needs relation.employer, which the release lacks"},
      {"the external worker's nationality", without({"tables", "relation", "columns"}, "nationality"),
       "the module construction needs relation.nationality, which the release lacks"},
      {"the external worker's identity document", without({"tables", "relation", "columns"}, "id_document"),
       "the module construction needs relation.id_document, which the release lacks"},
      {"the external worker's document validity", without({"tables", "relation", "columns"}, "id_valid_until"),
       "the module construction needs relation.id_valid_until, which the release lacks"},
      {"the contract sum", without({"tables", "project", "columns"}, "contract_sum"),
       "the module construction needs project.contract_sum, which the release lacks"},
      {"the invoice's variation", without({"tables", "sales_document", "columns"}, "variation"),
       "the module construction needs sales_document.variation, which the release lacks"},
      {"the hour's machine", without({"tables", "hour", "columns"}, "machine"),
       "the module construction needs hour.machine, which the release lacks"},
      {"the machine's hourly rate", without({"tables", "object", "columns"}, "hourly_rate"),
       "the module construction needs object.hourly_rate, which the release lacks"},
      {"unique warehouse codes", without({"tables", "warehouse", "indexes", "code"}, "unique"),
       "the module stock needs warehouse#code!, which the release lacks"},
      {"unique location codes", without({"tables", "location", "indexes", "code"}, "unique"),
       "the module stock needs location#code!, which the release lacks"},
      {"the other income account", without_row("ledger_account", "other_income"),
       "the module property needs $ledger_account/other_income, which the release lacks"},
      {"the settings' e-mail address", without({"tables", "settings", "columns"}, "email"),
       "the module nonprofit needs settings.email, which the release lacks"},
      {"the e-mail address's word", without({"client", "words", "en"}, "tables.settings.email"),
       "the module nonprofit needs word:tables.settings.email, which the release lacks"},
      {"the sales line's unit", without({"tables", "sales_line", "columns"}, "unit"),
       "the module documents needs sales_line.unit, which the release lacks"},
      {"the labour account of production", without_row("settings", "production"),
       "the module manufacturing needs $settings.labour_account, which the release lacks"},
      {"the events revenue's group", with_row_member("ledger_account", "events.events_and_tickets", "parent", nullptr),
       "the module events needs $ledger_account/events.events_and_tickets^revenue, which the release lacks"},
      {"the address table", without({"tables"}, "address"),
       "the module pawnshop needs address, which the release lacks"},
      {"the pledge's product", without({"tables", "object", "columns"}, "product"),
       "the module pawnshop needs object.product, which the release lacks"},
      {"the pledge's serial", without({"tables", "object", "columns"}, "serial"),
       "the module pawnshop needs object.serial, which the release lacks"},
      {"the street taxi's header", with_row_member("ledger_account", "taxi.street_taxi", "$headers",
                                              boost::json::array{"transport"}),
       "the shipped row ledger_account taxi.street_taxi names the header \"transport\", which the release lacks"},
      {"a shipped row's key", with_row_member("ledger_account", "cash", "$key", nullptr),
       "the shipped row ledger_account[5] has no $key"},
      {"the service number's restriction", without({"tables", "relation", "columns", "bsn"}, "restricted"),
       "the module payroll needs relation.bsn!bookkeeper, which the release lacks"},
  };
  return list;
}

TEST(ShippedReleaseConformance, FailsOnAReleaseWithoutWhatTheModulesNeed) {
  // Builds the document from the release sources, since the edits work on JSON and not on a
  // release that has already been read.
  auto assembled = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  ASSERT_TRUE(assembled) << assembled.error();
  const Document whole = boost::json::parse(*assembled);
  for (const Removal& removal : removals()) {
    // A fresh copy for each case keeps the removals from adding up, so a fault can be traced to a
    // single change.
    Document document = whole;
    removal.edit(document);
    // The changed document goes through the reader again and must still be accepted, so the fault
    // is shown to come from Conformance and not from the reading. A document the reader refuses
    // ends the test at that case.
    auto release = read_release_document(boost::json::serialize(document), std::string(removal.what));
    ASSERT_TRUE(release) << removal.what << ": " << release.error();
    const std::vector<std::string> faults = Conformance(*release, MODULES).faults();
    // Looks for the expected line among all the faults instead of comparing the whole list,
    // because one removal may break other needs as well.
    EXPECT_NE(std::ranges::find(faults, removal.fault), faults.end())
        << "without " << removal.what << ", expected\n  " << removal.fault << "\namong\n" << joined(faults);
  }
}

}  // namespace
}  // namespace tarnivel::shipped_release_conformance_test
