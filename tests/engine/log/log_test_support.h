// Helpers shared by the log's tests: a scratch directory, whole files, headers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/log/log_record.h"
#include "engine/log/log_segments.h"
#include "platform/files.h"
#include "platform/test_dir.h"
#include "types/hex.h"

namespace tarnivel::log_test {

inline std::string slurp(const std::string& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : std::string("<unreadable>");
}

// The segment once the records handed to the flusher are written (not flushed).
inline std::string written(LogState& state, const std::string& path) {
  auto handed = state.flusher->write_handed_over();
  EXPECT_TRUE(handed.has_value()) << handed.error();
  return slurp(path);
}

inline void spit(const std::string& path, std::string_view bytes) {
  auto f = File::open_write(path, true);
  ASSERT_TRUE(f.has_value()) << path;
  ASSERT_TRUE(f->truncate(0).has_value());
  ASSERT_TRUE(f->write_at(0, bytes).has_value());
}

// Microseconds of 00:00 UTC on the given day of 2026.
inline std::int64_t micros_2026(unsigned month, unsigned day) {
  static const int before[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  std::int64_t days = 20454 + before[month - 1] + (day - 1);  // 20454 is 2026-01-01
  return days * 86'400'000'000;
}

inline RecordHeader make_header(std::uint64_t tx, std::int64_t at, std::uint64_t account = 7,
                          std::optional<std::uint64_t> employee = std::nullopt) {
  RecordHeader h;
  h.tx = tx;
  h.at = at;
  h.account = account;
  h.employee = employee;
  h.origin = Origin::Client;
  return h;
}

inline std::string hex_of(const ChainValue& v) { return to_hex(v); }

// A log state over an existing (possibly empty) directory, as the replay would leave
// it for a log of `state.last_tx` records.
inline LogState fresh_state(const std::string& log_dir) {
  LogState s;
  s.log_dir = log_dir;
  auto names = list_segments(log_dir);
  if (names) s.segments = *names;
  return s;
}

}  // namespace tarnivel::log_test
