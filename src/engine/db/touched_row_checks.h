// The checks a commit makes of the rows its transaction touched, before anything is
// logged: cell types, kinds, required columns, references, unique indexes, and the kinds
// the rows that refer to a touched row require of it. A refusal here writes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "engine/catalogue/engine_error.h"

namespace tarnivel {

class PageWrite;

// One touched row: (table, id).
using TouchedRow = std::pair<std::uint32_t, std::uint64_t>;

// Checks the rows of `touched`, which is in (table, id) order with each row once, as the
// page write holds them under `catalogue`; the first refusal, or none. A row that is no
// longer there is refused only when other rows still refer to it.
std::optional<EngineError> check_touched_rows(const PageWrite& pages, const SharedCatalogue& catalogue,
                                              const std::vector<TouchedRow>& touched);

}  // namespace tarnivel
