// Destroying a closed dossier with everything that belongs to it: its entries, their
// audiogram points and the attachments of every erased row (the copies given to the
// client among them). It is erased, not deleted: the values leave the page file and the
// log.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// The action `destroy_dossier` (allowed from `closed` only, which the runner checks).
// Refused with 409 "retention", params `until` = the date, while `retention_until` is
// today or later, unless the argument `request` is the JSON value true (the client asks
// for it). 404 "missing": no row, no table `dossier`, the dossier gone.
std::expected<void, ApiError> destroy_dossier(ActionCall& call);

}  // namespace tarnivel
