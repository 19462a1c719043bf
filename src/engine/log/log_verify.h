// Verification of a whole log: every frame whole, every header readable, every record's
// chain value right (log_record.h) and the transaction numbers 1, 2, 3 ... without a gap.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarnivel {

// True when the whole log holds, false at the first record that does not; an error when
// the directory or a segment cannot be read. An empty log holds. Changes nothing. When
// it holds and `last_tx` is given, that gets the last record's transaction (0: none).
std::expected<bool, std::string> verify_log(const std::string& log_dir, std::uint64_t* last_tx = nullptr);

}  // namespace tarnivel
