// Scan steps over the server's own tables: each advances a table scan (ascending id)
// until a row meets its condition, and answers that row, a value made of it, or whether
// one exists. Columns are read by name (the first visible column of that name); a
// column the table lacks or hides reads as Null. Masked steps see rows as the reader of
// their scan may see them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include "engine/catalogue/catalogue.h"
#include "engine/tables/row_fetch.h"
#include "engine/tables/row_masking.h"
#include "types/value.h"

namespace tarnivel {

// The cell of the table's first visible column of that name; Null when there is none.
const Value& cell_by_name(const Table& table, const Row& row, std::string_view column);

// Filter, masked: `administration` rows whose `active` is true.
std::optional<Row> next_row_for_active_rows(MaskedRowScan& scan);
// Any, masked: whether some `account` row is both `administrator` and `active`.
bool next_row_for_active_administrators(MaskedRowScan& scan);
// Filter-map: for `access` rows whose `role` equals `role`, the id their
// `administration` refers to; rows without such a reference yield nothing.
std::optional<std::uint64_t> next_row_for_enrol_access(RowScan& scan, const Value& role);
// Filter-map: the ids of `administration` rows that are not in `owned`.
std::optional<std::uint64_t> next_row_for_enrol_administrations(RowScan& scan, const std::set<std::uint64_t>& owned);
// Filter: `session` rows whose `device` refers to the device.
std::optional<Row> next_row_for_device_sessions(RowScan& scan, std::uint64_t device);
// Filter: `onboarding_answer` rows whose `administration` refers to the administration.
std::optional<Row> next_row_for_onboarding_answers(RowScan& scan, std::uint64_t administration);
// Filter, masked: `account` rows whose `administrator` is true.
std::optional<Row> next_row_for_seed_administrators(MaskedRowScan& scan);
// Filter: `account` rows whose `administrator` is true.
std::optional<Row> next_row_for_relist_administrators(RowScan& scan);

}  // namespace tarnivel
