// Verification of a whole log: every frame whole, every header readable, every record's
// chain value right (log_record.h) and the transaction numbers 1, 2, 3 ... without a gap.
#pragma once

#include <expected>
#include <string>

namespace tarnivel {

// True when the whole log holds, false at the first record that does not; an error when
// the directory or a segment cannot be read. An empty log holds. Changes nothing.
std::expected<bool, std::string> verify_log(const std::string& log_dir);

}  // namespace tarnivel
