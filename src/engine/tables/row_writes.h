// Row writes of a write transaction: add, change and remove, with the refusals that the
// table definition and the row's stored version decide. Everything else (required
// values, unique keys, references, kinds, business rules) is checked at commit.
//
// A refusal is kept, not returned: the first one wins, and every later write of the
// transaction does nothing. An accepted write goes into the page write at once (so the
// transaction's own reads see it) and into the pending operations, merged with an
// earlier write of the same row so that the log gets at most one operation per row, in
// the place of its first write, whose prev is the version from before the transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"
#include "engine/log/log_ops.h"
#include "engine/pages/page_store.h"
#include "engine/tables/pending_ops.h"

namespace tarnivel {

// What the row writes need of a write transaction. The engine's WriteTransaction owns
// one and adds its locks, hooks and commit around it.
struct TableWrite {
  PageWrite pages;                     // with the catalogue in force in pages.catalogue
  PendingOps pending;                  // in the order they arose; the commit logs them so
  std::optional<EngineError> refusal;  // the first refusal; empty while none
  std::uint64_t tx = 0;                // the transaction's number, carried by its versions
};

// Keeps `error` when no refusal is kept yet; true when it was kept.
bool keep_refusal(TableWrite& write, EngineError error);

// Inserts a new row and answers its id; 0 when refused or already refused. Null cells
// take their column's default (the kind cell first, with the row kind unknown).
// Refusals: a hidden table or the wrong number of values, Other(T + ": the row does not
// have the table's columns"); a second row in a single table, Single.
std::uint64_t add_row(TableWrite& write, std::uint32_t table, std::vector<Value> values);
// Replaces the row's values when its stored version has tx `expected`; the values are
// stored as given. Refusals: Missing, Moved, Other("the row does not have the table's
// columns").
void change_row(TableWrite& write, std::uint32_t table, std::uint64_t id, std::uint64_t expected,
                std::vector<Value> values);
// Deletes the row when its stored version has tx `expected`. Refusals: Missing, Moved.
void remove_row(TableWrite& write, std::uint32_t table, std::uint64_t id, std::uint64_t expected);
// Carries one accepted write (none: a delete) into the pages and the pending operations,
// without any check.
void record_row_write(TableWrite& write, std::uint32_t table, std::uint64_t id, std::optional<Row> new_row);

}  // namespace tarnivel
