// The files a general practice imports: the G-standard product file (medicines by their
// article number) and the list of postcodes for which the practice may charge its
// surcharge. Both are delimited texts uploaded first as attachments and named by their
// SHA-256 in the argument `file`; records that cannot be used are skipped.
#pragma once

#include <expected>

#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

// Argument `name`: the header of the field that holds the product's name. Each record
// after the header renames the product whose `zi_number` is its ATKODE (the highest id
// among equals), or adds a product with that code. 404 "missing" without `product` or
// its `zi_number`; 400 "required" on `name`; 400 "invalid" "the file names no field
// ATKODE" (column `file`) or "the file names no field <name>" (column `name`).
std::expected<void, ApiError> import_g_standard(ActionCall& call);

// Arguments `from` (Date, default 1 January of this year) and `to` (Date, default
// open-ended). Adds a `surcharge_postcode` valid from `from` for every postcode in the
// first field of a record that no row covers on `from` yet. 404 "missing" without the
// table; 400 "invalid" "no postcode in the file" (column `file`) when no record holds one.
std::expected<void, ApiError> import_surcharge_postcodes(ActionCall& call);

}  // namespace tarnivel
