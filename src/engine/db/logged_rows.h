// The rows of one table as an engine's log holds them, read from the log alone: no page
// file, no lock, no release. For a reader beside a running server or without one (the
// console's verify), which must not open the engine.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalogue/catalogue.h"
#include "types/value.h"

namespace tarnivel {

struct LoggedTable {
  Table table;  // as the last catalogue in the log defines it
  std::map<std::uint64_t, std::vector<Value>> rows;  // id -> the cells as last written
};

// Walks every record from the first, following the catalogues and schema changes the log
// holds, up to the first record that is not whole (a torn end). None when no catalogue
// of the log has the table. The error is a segment's or a body's that cannot be read.
std::expected<std::optional<LoggedTable>, std::string> read_logged_table(const std::string& log_dir,
                                                                         std::string_view name);

}  // namespace tarnivel
