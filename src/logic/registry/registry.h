// logic/registry holds the one place that wires the modules: this table and its
// definition in registry.cpp, which includes each module folder's own header
// (logic/<folder>/<folder>.h names the folder's modules). Invariant: the registry
// includes the module folders and no module includes the registry.
//
// The fixed, ordered registry of the 78 business modules.
//
// The order is behaviour: a name is served by the first module, index 0 to 77, whose
// list holds it, and the commit-hook pass calls every first hook in this order before
// every second hook in this order (of the modules whose tables the commit wrote rows of:
// each declares them in registry.cpp). The table is compiled in, the same for every product;
// the release in force decides which names are reachable. It is read-only and read by
// every thread without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "logic/core/module.h"
#include "logic/registry/registry.h"

namespace tarnivel {

inline constexpr std::size_t kModuleCount = 78;
extern const std::array<Module, kModuleCount> MODULES;


}  // namespace tarnivel
