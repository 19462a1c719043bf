// The client files of a care practice: one `dossier` per course of care of one client,
// its dated `dossier_entry` rows of many kinds, the `instrument` rows measurements are
// taken with and the `audiogram_point` rows of an audiogram entry.
//
// The dossier module's first hook numbers new dossiers (the year of `opened`, "2026-0001"),
// dates their opening, closing and consent, clears the closing data when a closed dossier
// is reopened, and keeps `retention_until` at least the retention period (the settings'
// `dossier_retention_years`, 20 when it names no positive number) after the last commit
// that changed the dossier or anything whose parent chain leads to it. A change of
// `retention_until` alone is kept as given. The hook refuses nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class RowReader;
class WriteTransaction;

std::expected<void, EngineError> dossier_derive_on_commit(WriteTransaction& transaction);

// The dossier a row belongs to: the row itself in the `dossier` table, else the dossier
// of the row its first parent Reference column points at (gone rows are read in their
// committed version through `committed`). None where the chain breaks or loops.
std::optional<std::uint64_t> owning_dossier(const RowReader& current, const RowReader& committed,
                                            const std::vector<Table>& tables, std::uint32_t dossier_table,
                                            std::uint32_t table, const Row& row);

// Today plus the years, the day clamped to the month's length (29 February plus one year
// is 28 February); years beyond 9999 end there.
std::int32_t retention_date(std::int32_t today, std::int64_t years);

}  // namespace tarnivel
