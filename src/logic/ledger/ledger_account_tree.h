// The chart of accounts as a tree: every `ledger_account` may name the account it is
// part of in `parent`.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

// The ledger module's first commit hook. An account the transaction touched that names
// no parent gets the account whose code is the longest proper prefix of its own (the
// later account on a tie); then an empty `type` or `side` is copied from its parent. A
// parent already named is kept, and only touched accounts are visited. It never refuses:
// a type or side that nothing supplies is left to the commit's required-column check.
// Does nothing when `ledger_account` lacks code, group, parent, type or side.
std::expected<void, EngineError> ledger_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
