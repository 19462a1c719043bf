// The cell a column definition's "default" gives: the JSON value read by parse_value as
// a cell of the column's type, in a context that knows no table and seals every secret
// to the empty text. The refusal is the reason text alone; the caller puts the place
// before it.
#pragma once

#include <boost/json/fwd.hpp>

#include <expected>
#include <string>
#include <vector>

#include "types/column_type.h"
#include "types/value.h"

namespace tarnivel {

std::expected<Value, std::string> read_default_cell(const ColumnType& type, const std::vector<std::string>& values,
                                                    const boost::json::value& json);

}  // namespace tarnivel
