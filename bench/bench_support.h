// What the benchmarks on the shipped release share: stopping with a message, numbers
// from the environment, a scratch directory, the system's transaction context, the
// release as the build assembles it from release/, a table by name, and books named and
// given the rows the release ships.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

#include "engine/db/commit.h"
#include "engine/db/engine.h"
#include "engine/db/transactions.h"
#include "logic/core/accessors.h"
#include "release/release_document.h"
#include "release/release_sources.h"
#include "release/shipped_rows.h"

namespace tarnivel::bench_support {

[[noreturn]] inline void fail(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  std::exit(1);
}

// The positive number the variable holds, else the fallback.
inline int env_number(const char* name, int fallback) {
  const char* text = std::getenv(name);
  int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

// A new directory under $TARNIVEL_BENCH_TMP, else /var/tmp: a disk, so that every flush
// costs what it costs.
inline std::string scratch_dir(std::string_view stem) {
  const char* base = std::getenv("TARNIVEL_BENCH_TMP");
  std::string pattern = std::string(base ? base : "/var/tmp") + "/" + std::string(stem) + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) fail("mkdtemp failed");
  return pattern;
}

// The bytes of a file, or of the files under a directory, its subdirectories' included.
inline std::uintmax_t bytes_under(const std::filesystem::path& path) {
  if (std::filesystem::is_regular_file(path)) return std::filesystem::file_size(path);
  std::uintmax_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path))
    if (entry.is_regular_file()) total += entry.file_size();
  return total;
}

// The CPU time of the whole process (every thread) so far, in microseconds: unlike the
// wall clock it holds on a machine that other work keeps busy.
inline double process_cpu_micros() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Of that, the time spent in the system on the process's behalf (file writes, flushes).
inline double process_system_micros() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) * 1e6 + static_cast<double>(usage.ru_stime.tv_usec);
}

inline TransactionContext system_context() {
  TransactionContext context;
  context.origin = Origin::System;
  return context;
}

inline Release shipped_release() {
  auto text = assemble_release(std::string(TARNIVEL_SOURCE_DIR) + "/release");
  if (!text) fail(text.error());
  auto release = read_release_document(*text, "the product release");
  if (!release) fail(release.error());
  return std::move(*release);
}

inline FoundTable table_of(Engine& engine, std::string_view name) {
  auto found = find_table(begin_read(engine, system_context()).catalogue().tables, name);
  if (!found) fail("no table " + std::string(name));
  return *found;
}

// Names the administration (its settings row) and ships it the release's rows, as a new
// administration of that name gets them.
inline void name_and_ship(Engine& engine, const Release& release, std::string_view name) {
  FoundTable settings = table_of(engine, "settings");
  auto w = begin_write(engine, system_context());
  if (w.get_row(settings.number, 1))
    set_row_column(w, settings, 1, "name", Value::Text{std::string(name)});
  else
    add_row(w, settings.number, make_row(settings.table, {{"name", Value::Text{std::string(name)}}}));
  if (auto committed = commit(std::move(w)); !committed) fail(engine_error_text(committed.error(), &release.tables));
  auto shipped = add_shipped_rows(release, SealingKey{}, engine, "nl", false, std::nullopt, {});
  if (!shipped) fail(shipped.error());
}

}  // namespace tarnivel::bench_support
