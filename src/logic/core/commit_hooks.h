// The commit-hook pass of an administration: run by its engine's commit before the
// commit's own checks. In order: the first hook of every module in registry order, then
// the second hook of every module in registry order, then the reference conditions of
// the rows the transaction touched. A module's hooks are left out while the transaction
// has written no row of the tables they react to (HookTables), so that a commit costs
// the hooks of what it writes, not those of every module. The first refusal stops the
// pass, and the commit writes nothing; a hook's row write that the engine refused (kept
// in the transaction) counts as that hook's refusal. The server's own engine has no hooks.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include "engine/db/engine.h"
#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "logic/core/reference_conditions.h"

namespace tarnivel {

class WriteTransaction;

// The pass over `modules`; `check` may be null (no conditions installed).
std::optional<EngineError> run_commit_hooks(WriteTransaction& transaction, std::span<const Module> modules,
                                            const ReferenceCheck* check);

// The hook to install on every administration's engine when it is opened: the pass over
// the registry with the release's reference conditions, fixed for the engine's life.
CommitHook make_commit_hook(std::shared_ptr<const ReferenceCheck> check,
                            std::span<const Module> modules);

}  // namespace tarnivel
