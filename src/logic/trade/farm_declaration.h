// The farm's combined declaration: `fill_declaration` (combined_declaration) rebuilds the
// declaration's lines (`combined_declaration_line`: declaration, cultivation, area; index
// `declaration`) from the parcel crops of its `year` (through the `parcel_crop` index
// `year`), one line per crop in ascending id with the crop's area (0 when it has none).
// The old lines are removed in the same transaction, so a failed commit keeps them.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

std::expected<void, ApiError> fill_declaration(ActionCall& call);

}  // namespace tarnivel
