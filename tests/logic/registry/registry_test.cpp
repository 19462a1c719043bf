/*
 * Pins the module table to literal counts, names and positions, and checks how names are looked up
 * in it. The lookups run on the real table and then on a small one made by hand, where duplicate
 * names and null handlers can be set up at will. Because the expected numbers are literals,
 * adding, removing or moving a module, action or report makes these tests fail until the numbers
 * are changed along with it.
 */
#include "logic/registry/registry.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace tarnivel::registry_test {
namespace {

// Gives the size of the table for an unknown name, an index no module has, so a comparison with a
// real place fails instead of matching by accident.
std::size_t index_of(std::string_view module) {
  for (std::size_t i = 0; i < MODULES.size(); ++i) {
    if (MODULES[i].name == module) return i;
  }
  return MODULES.size();
}

TEST(RegistryTable, CountsNamesAndHooks) {
  ASSERT_EQ(MODULES.size(), 78u);
  // The sets drop duplicates while the counters do not, so equal totals prove that no name occurs
  // twice across the modules.
  std::set<std::string_view> actions, reports, modules;
  std::size_t action_count = 0, report_count = 0, first = 0, second = 0;
  std::vector<std::string_view> with_second;
  for (const Module& module : MODULES) {
    modules.insert(module.name);
    for (const ActionEntry& entry : module.actions) {
      actions.insert(entry.name);
      ++action_count;
    }
    for (const ReportEntry& entry : module.reports) {
      reports.insert(entry.name);
      ++report_count;
    }
    if (module.first_hook) ++first;
    // The comma joins both steps under the one if: the name is recorded and the count goes up
    // together. The names are kept in table order, which the comparison below also checks.
    if (module.second_hook) with_second.push_back(module.name), ++second;
    // A module with neither actions, reports nor hooks does not occur.
    EXPECT_TRUE(!module.actions.empty() || !module.reports.empty() || module.first_hook || module.second_hook)
        << module.name;
  }
  EXPECT_EQ(modules.size(), 78u);
  EXPECT_EQ(action_count, 195u);
  EXPECT_EQ(actions.size(), 195u);  // no action name twice
  EXPECT_EQ(report_count, 116u);
  EXPECT_EQ(reports.size(), 116u);
  EXPECT_EQ(first, 59u);
  EXPECT_EQ(second, 6u);
  EXPECT_EQ(with_second,
            (std::vector<std::string_view>{"documents", "periods", "ledger", "fixed_assets", "payroll", "expenses"}));
}

// A module with hooks says which tables they react to, so that a commit runs only the
// hooks of what it writes; a module without hooks declares none.
TEST(RegistryTable, HooksDeclareTheTablesTheyReactTo) {
  for (const Module& module : MODULES) {
    SCOPED_TRACE(std::string(module.name));
    const bool hooks = module.first_hook || module.second_hook;
    // The two fields go together: with hooks, every_commit is off and at least one table is named;
    // without hooks, every_commit is on and the list is empty.
    EXPECT_EQ(module.hook_tables.every_commit, !hooks);
    EXPECT_EQ(module.hook_tables.names.empty(), !hooks);
    // A table named twice would shrink the set below the length of the list.
    const std::set<std::string_view> distinct(module.hook_tables.names.begin(), module.hook_tables.names.end());
    EXPECT_EQ(distinct.size(), module.hook_tables.names.size());
  }
}

TEST(RegistryTable, PlacesAndOrderOfKnownModules) {
  EXPECT_EQ(MODULES[0].name, "bank");
  EXPECT_EQ(MODULES[1].name, "documents");
  EXPECT_EQ(MODULES[2].name, "periods");
  EXPECT_EQ(MODULES[3].name, "ledger");
  // Places count from 0, so 77 is the last of the 78 modules. A module put in earlier shifts the
  // places of those after it.
  EXPECT_EQ(MODULES[77].name, "stock");
  EXPECT_EQ(index_of("orders"), 59u);
  EXPECT_EQ(index_of("municipal"), 52u);

  // These two modules have a hook and nothing else, one the second hook and the other the first,
  // so neither hook may be taken to imply the other.
  const Module& periods = MODULES[2];
  EXPECT_TRUE(periods.actions.empty() && periods.reports.empty());
  EXPECT_FALSE(periods.first_hook);
  EXPECT_TRUE(periods.second_hook);
  const Module& municipal = MODULES[52];
  EXPECT_TRUE(municipal.actions.empty() && municipal.reports.empty());
  EXPECT_TRUE(municipal.first_hook);
  EXPECT_FALSE(municipal.second_hook);

  const Module& ledger = MODULES[3];
  std::vector<std::string_view> names;
  for (const ActionEntry& entry : ledger.actions) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string_view>{"reverse", "close_period", "reopen_period", "close_year"}));
}

TEST(RegistryLookup, FindsTheModuleOfEachName) {
  // A found entry carries the place of its module in the table, here the place of orders.
  auto send = find_action_entry(MODULES, "send_order");
  auto confirm = find_action_entry(MODULES, "confirm_order");
  ASSERT_TRUE(send && confirm);
  EXPECT_EQ(send->module, 59u);
  EXPECT_EQ(confirm->module, 59u);

  auto trace = find_report_entry(MODULES, "trace_lot");
  ASSERT_TRUE(trace);
  EXPECT_EQ(MODULES[trace->module].name, "trace");

  // Actions and reports are separate name spaces.
  EXPECT_FALSE(find_action_entry(MODULES, "vat_return"));
  EXPECT_FALSE(find_report_entry(MODULES, "reverse"));
  // Names no module registers, and near misses of registered ones.
  for (std::string_view name : {"", "send", "Reverse", "reverse ", "revers", "periods", "municipal"}) {
    EXPECT_FALSE(find_action_entry(MODULES, name)) << name;
    EXPECT_FALSE(find_report_entry(MODULES, name)) << name;
    EXPECT_EQ(find_action_handler(MODULES, name), nullptr);
    EXPECT_EQ(find_report_handler(MODULES, name), nullptr);
  }
}

// Handlers that do nothing but have different addresses, by which the test below tells which entry
// was chosen.
std::expected<void, ApiError> handler_a(ActionCall&) { return {}; }
std::expected<void, ApiError> handler_b(ActionCall&) { return {}; }
std::expected<void, ApiError> handler_c(ActionCall&) { return {}; }
std::expected<ReportResult, ApiError> report_a(const ReportCall&) { return ReportResult{}; }
std::expected<ReportResult, ApiError> report_b(const ReportCall&) { return ReportResult{}; }

TEST(RegistryLookup, FirstMatchInIndexOrderWins) {
  // The name shared stands twice in the first module and once more in the second, each time with
  // another handler than the first, so a wrong choice shows.
  static constexpr ActionEntry first_actions[] = {{"other", handler_c}, {"shared", handler_a}, {"shared", handler_c}};
  static constexpr ActionEntry second_actions[] = {{"shared", handler_b}, {"late", handler_b}};
  static constexpr ActionEntry unbuilt_actions[] = {{"unbuilt", nullptr}};
  static constexpr ActionEntry built_actions[] = {{"unbuilt", handler_a}};
  static constexpr ReportEntry first_reports[] = {{"sheet", nullptr}};
  static constexpr ReportEntry second_reports[] = {{"sheet", report_b}, {"list", report_a}};
  const Module modules[] = {
      {"one", first_actions, first_reports, nullptr, nullptr},
      {"two", second_actions, second_reports, nullptr, nullptr},
      {"three", unbuilt_actions, {}, nullptr, nullptr},
      {"four", built_actions, {}, nullptr, nullptr},
  };
  auto shared = find_action_entry(modules, "shared");
  ASSERT_TRUE(shared);
  EXPECT_EQ(shared->module, 0u);
  // The address is compared, not the contents: the lookup must point into the module's own array
  // and not at a copy.
  EXPECT_EQ(shared->entry, &first_actions[1]);
  EXPECT_EQ(find_action_handler(modules, "shared"), &handler_a);
  EXPECT_EQ(find_action_handler(modules, "late"), &handler_b);

  // The first entry of a name decides even when it is not built: later modules of the
  // same name are not consulted.
  EXPECT_EQ(find_action_handler(modules, "unbuilt"), nullptr);
  // The entry itself is still found, in module 2, though its handler is null; a null handler alone
  // does not tell an unknown name from an unbuilt one.
  auto unbuilt = find_action_entry(modules, "unbuilt");
  ASSERT_TRUE(unbuilt);
  EXPECT_EQ(unbuilt->module, 2u);
  EXPECT_EQ(find_report_handler(modules, "sheet"), nullptr);
  EXPECT_EQ(find_report_handler(modules, "list"), &report_a);
}

}  // namespace
}  // namespace tarnivel
