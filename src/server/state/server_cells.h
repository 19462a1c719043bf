// Small reads and writes of server-table cells beside the accessors of logic/accessors.h
// (cell, set_cell, enum_choice_of), which the server's code uses too.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/catalogue/catalogue.h"
#include "logic/core/accessors.h"  // reference_id
#include "types/value.h"

namespace tarnivel {

// The Enum cell of the named choice of the column; the release defines it, so a missing
// column or choice is a stop with table + "." + column + " " + choice.
Value choice_value(const Table& table, std::string_view column, std::string_view choice);

}  // namespace tarnivel
