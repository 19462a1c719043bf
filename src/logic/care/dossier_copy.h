// A client's copy of a dossier: one self-contained UTF-8 HTML page (no scripts, links or
// external resources) with the dossier's fields and its shared entries, in the
// administration's language, stored as an attachment "dossier-<number>.html" of the
// dossier. The page shows what the caller may see: columns restricted to a role the
// caller lacks are left out.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The action `give_copy` on a `dossier` in any state. 404 "missing": no row, no table
// `dossier` or `dossier_entry`, the dossier gone, no table `attachment`.
std::expected<void, ApiError> give_copy(ActionCall& call);

// The text the page shows for one cell: empty for Null; an Enum choice's word
// ("tables.<table>.<column>.<choice>"); for a Reference the first non-empty label of the
// referenced row's `name`, `number`, `code`; any other cell its client JSON (a string's
// text, or the compact JSON of a number or a boolean).
std::string format_reference_label(const ActionCall& call, const Table& table, const std::vector<Value>& values,
                                   std::string_view column);

}  // namespace tarnivel
