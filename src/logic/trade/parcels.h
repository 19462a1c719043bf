// A farm's land: parcels, the crop grown on a parcel in a year (`parcel_crop`: parcel,
// crop, year, area; index `year`) and the operations on such a crop (`parcel_operation`:
// crop, kind, yield, area; index `crop`; the kind "harvest" yields).
//
// The hook fills the area of a crop written without one from its parcel, and then that
// of an operation written without one from its crop (so an operation entered with a new
// crop takes the area the crop has just taken). Copies are taken when a row is written:
// a later change of the parcel or the crop reaches nothing. It needs all three tables
// (`parcel`, `parcel_crop`, `parcel_operation`) and never refuses of its own accord.
//
// Report `yield_per_crop` (year: required Integer): per crop, ascending id, the number of
// the year's cultivations, their area, their harvests and the harvest per hectare
// (yield * 10000 / area in square metres; Null when the area is 0). A figure out of
// range: 400 "invalid" "too large" on the column that shows it.
#pragma once

#include <expected>

#include "engine/catalogue/engine_error.h"
#include "logic/core/module.h"
#include "types/api_error.h"

namespace tarnivel {

class WriteTransaction;

std::expected<void, EngineError> parcels_derive_on_commit(WriteTransaction& transaction);
std::expected<ReportResult, ApiError> yield_per_crop(const ReportCall& call);

}  // namespace tarnivel
