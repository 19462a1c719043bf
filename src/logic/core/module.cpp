/*
 * Finds an action or a report by name through one shared linear search over the modules; the
 * handler look-ups build on the entry look-ups.
 */
#include "logic/core/module.h"

namespace tarnivel {

namespace {

// The member pointer chooses which list of a module is searched, so a name registered in two
// modules resolves to the earlier one for actions and reports alike.
template <class Entry>
std::optional<FoundEntry<Entry>> find_entry(std::span<const Module> modules, std::string_view name,
                                            std::span<const Entry> Module::*list) {
  for (std::size_t i = 0; i < modules.size(); ++i) {
    for (const Entry& entry : modules[i].*list) {
      // The entry pointer leads into the module's own list, which must outlive the result.
      if (entry.name == name) return FoundEntry<Entry>{i, &entry};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FoundEntry<ActionEntry>> find_action_entry(std::span<const Module> modules, std::string_view name) {
  return find_entry(modules, name, &Module::actions);
}

std::optional<FoundEntry<ReportEntry>> find_report_entry(std::span<const Module> modules, std::string_view name) {
  return find_entry(modules, name, &Module::reports);
}

ActionHandler find_action_handler(std::span<const Module> modules, std::string_view name) {
  auto found = find_action_entry(modules, name);
  return found ? found->entry->handler : nullptr;
}

ReportHandler find_report_handler(std::span<const Module> modules, std::string_view name) {
  auto found = find_report_entry(modules, name);
  return found ? found->entry->handler : nullptr;
}

}  // namespace tarnivel
