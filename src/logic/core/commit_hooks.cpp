#include "logic/core/commit_hooks.h"

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"

namespace tarnivel {
namespace {

std::optional<EngineError> run_hook(HookHandler hook, WriteTransaction& transaction) {
  if (!hook) return std::nullopt;
  if (auto done = hook(transaction); !done) return std::move(done.error());
  if (transaction.refusal()) return *transaction.refusal();
  return std::nullopt;
}

}  // namespace

std::optional<EngineError> run_commit_hooks(WriteTransaction& transaction, std::span<const Module> modules,
                                            const ReferenceCheck* check) {
  const HookPassMemo memo(transaction);
  for (const Module& module : modules) {
    if (auto refusal = run_hook(module.first_hook, transaction)) return refusal;
  }
  for (const Module& module : modules) {
    if (auto refusal = run_hook(module.second_hook, transaction)) return refusal;
  }
  if (!check || check->empty()) return std::nullopt;
  return check->check(transaction);
}

CommitHook make_commit_hook(std::shared_ptr<const ReferenceCheck> check, std::span<const Module> modules) {
  return [check = std::move(check), modules](WriteTransaction& transaction) {
    return run_commit_hooks(transaction, modules, check.get());
  };
}

}  // namespace tarnivel
