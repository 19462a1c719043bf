#include "logic/core/commit_hooks.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "engine/catalogue/per_catalogue.h"

namespace tarnivel {
namespace {

// Of each module, the numbers of the catalogue's tables its hooks react to, worked out
// once per catalogue; `every_commit` for a module that declares none.
struct HookReach {
  std::vector<std::vector<std::uint32_t>> tables;  // by module
  std::vector<bool> every_commit;                  // by module

  HookReach(const Catalogue& catalogue, std::span<const Module> modules) {
    const std::vector<Table>& all = catalogue.tables;
    tables.resize(modules.size());
    every_commit.resize(modules.size());
    for (std::size_t i = 0; i < modules.size(); ++i) {
      const HookTables& declared = modules[i].hook_tables;
      every_commit[i] = declared.every_commit;
      // Hidden tables too: what counts is the rows written, whatever the hooks then read.
      std::vector<std::uint32_t> named;
      for (std::string_view name : declared.names)
        for (std::uint32_t t = 0; t < all.size(); ++t)
          if (all[t].name == name) named.push_back(t);
      if (!declared.with_descendants) {
        tables[i] = std::move(named);
        continue;
      }
      for (std::uint32_t t = 0; t < all.size(); ++t)
        if (std::any_of(named.begin(), named.end(), [&](std::uint32_t top) { return parents_reach(all, t, top); }))
          tables[i].push_back(t);
    }
  }
};

std::optional<EngineError> run_hook(HookHandler hook, WriteTransaction& transaction) {
  if (!hook) return std::nullopt;
  if (auto done = hook(transaction); !done) return std::move(done.error());
  if (transaction.refusal()) return *transaction.refusal();
  return std::nullopt;
}

// The tables a transaction has written rows of so far, followed as the hooks write more.
// A table stays marked once seen, even when its only row's write is dropped again: at
// worst a hook then runs and finds nothing to do.
class WrittenTables {
 public:
  explicit WrittenTables(const WriteTransaction& transaction) : transaction_(transaction) {}

  bool any_of(std::span<const std::uint32_t> tables) {
    catch_up();
    for (std::uint32_t table : tables)
      if (table < marked_.size() && marked_[table]) return true;
    return false;
  }

 private:
  // The touched rows only grow at their end, except that dropping a row's write takes it
  // out of the list: when the last row seen no longer stands where it stood, the list is
  // read again from its start.
  void catch_up() {
    const TouchedRows touched = transaction_.touched_rows();
    std::size_t from = seen_;
    if (seen_ > 0 && (touched.size() < seen_ || !(touched[seen_ - 1] == last_))) from = 0;
    for (std::size_t i = from; i < touched.size(); ++i) {
      const std::uint32_t table = touched[i].table;
      if (table >= marked_.size()) marked_.resize(table + 1, false);
      marked_[table] = true;
    }
    seen_ = touched.size();
    if (seen_ > 0) last_ = touched[seen_ - 1];
  }

  const WriteTransaction& transaction_;
  std::vector<bool> marked_;  // by table number
  std::size_t seen_ = 0;
  TableRowId last_;
};

std::optional<EngineError> run_pass(WriteTransaction& transaction, std::span<const Module> modules,
                                    const ReferenceCheck* check, const HookReach& reach) {
  const HookPassMemo memo(transaction);
  WrittenTables written(transaction);
  auto runs = [&](std::size_t i) { return reach.every_commit[i] || written.any_of(reach.tables[i]); };
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!modules[i].first_hook || !runs(i)) continue;
    if (auto refusal = run_hook(modules[i].first_hook, transaction)) return refusal;
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    if (!modules[i].second_hook || !runs(i)) continue;
    if (auto refusal = run_hook(modules[i].second_hook, transaction)) return refusal;
  }
  if (!check || check->empty()) return std::nullopt;
  return check->check(transaction);
}

}  // namespace

std::optional<EngineError> run_commit_hooks(WriteTransaction& transaction, std::span<const Module> modules,
                                            const ReferenceCheck* check) {
  return run_pass(transaction, modules, check, HookReach(transaction.catalogue(), modules));
}

CommitHook make_commit_hook(std::shared_ptr<const ReferenceCheck> check, std::span<const Module> modules) {
  auto reach = std::make_shared<PerCatalogue<HookReach>>();
  return [check = std::move(check), modules, reach = std::move(reach)](WriteTransaction& transaction) {
    const std::shared_ptr<const HookReach> found = reach->get(
        transaction.shared_catalogue(), [&](const Catalogue& catalogue) { return HookReach(catalogue, modules); });
    return run_pass(transaction, modules, check.get(), *found);
  };
}

}  // namespace tarnivel
