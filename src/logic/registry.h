// The fixed, ordered registry of the 78 business modules.
//
// The order is behaviour: a name is served by the first module, index 0 to 77, whose
// list holds it, and the commit-hook pass calls every first hook in this order before
// every second hook in this order. The table is compiled in, the same for every product;
// the release in force decides which names are reachable. It is read-only and read by
// every thread without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "logic/module.h"

namespace tarnivel {

inline constexpr std::size_t kModuleCount = 78;
extern const std::array<Module, kModuleCount> MODULES;

// Where a name was found: the module's index and the entry.
template <class Entry>
struct FoundEntry {
  std::size_t module = 0;
  const Entry* entry = nullptr;
};

// The first entry of that name (exact bytes), modules in index order and each module's
// list in order; none when no module registers the name. The entry's handler may still
// be null (a module not built yet).
std::optional<FoundEntry<ActionEntry>> find_action_entry(std::span<const Module> modules, std::string_view name);
std::optional<FoundEntry<ReportEntry>> find_report_entry(std::span<const Module> modules, std::string_view name);

// The handler of the first entry of that name in `modules`; null when there is none or
// it is not built.
ActionHandler find_action_handler(std::span<const Module> modules, std::string_view name);
ReportHandler find_report_handler(std::span<const Module> modules, std::string_view name);

}  // namespace tarnivel
