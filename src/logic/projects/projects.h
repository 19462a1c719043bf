// Projects and their hours: a `project` row with the people `assignment`-ed to it and
// the `hour` rows written on it. The rows are plain rows of the release's tables; the
// approval of hours moves through the release's state-only actions.
//
// projects_derive_on_commit (first hook) ties the bookkeeping to projects, so that the
// ledger's sum index per project and account shows what each project earned and cost:
// an `entry` added in the transaction whose `source` is a sales or purchase document
// gives its ledger lines without a project the document's project; a document without
// one gives the one project that its lines name, when they name exactly one. Entries
// that only changed, lines that name a project already and sources of other tables are
// left alone. It never refuses: without its tables or columns it does nothing.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> projects_derive_on_commit(WriteTransaction& transaction);

}  // namespace tarnivel
