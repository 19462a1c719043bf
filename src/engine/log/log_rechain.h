// Rechaining: rewriting a log of the older chain form into the present one.
//
// Old form: value = SHA-256(previous old value || body), from 32 zero bytes; its records
// have no employee. The present form also covers account and employee (log_record.h).
// The rechain checks every record against the old form, builds every new segment in
// memory, writes them, flushed, into `<log>.rechained`, swaps that directory with the
// log in one step and moves the old log to the backup directory, then verifies the
// result. A crash leaves the old log in place (the rechain runs again from the start)
// or the new one (the old one then waits in `<log>.rechained`, and the next rechain
// moves it to the backup). A file system that cannot swap two names in one step gets
// two renames (log to the backup, then the new log into place); a crash between them
// leaves no log, and finish_interrupted_rechain, which the rechain and every opening of
// an engine run first, puts the right one back. At engine level the page file is moved aside to
// `pages.before-rechain`, so that the next opening rebuilds it from the new log.
//
// REQUIRES: no server has the engine open (the caller holds the server directory's lock).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace tarnivel {

// None when the log already verifies (nothing is done), else the number of records
// rewritten. Failures found while checking leave everything as it was.
std::expected<std::optional<std::uint64_t>, std::string> rechain_log(const std::string& log_dir,
                                                                     const std::string& backup_dir);

// The engine directory's log into `log.before-rechain`, `pages` to `pages.before-rechain`.
std::expected<std::optional<std::uint64_t>, std::string> rechain(const std::string& engine_dir);

// When the engine directory has no `log` but `log.rechained` or `log.before-rechain`, a
// rechain was cut between its two renames: the new log (`log.rechained`) is put in
// place when it verifies, else the old one (`log.before-rechain`), and the directory is
// flushed. Nothing is done when `log` is there or neither is.
std::expected<void, std::string> finish_interrupted_rechain(const std::string& engine_dir);

// Where the new log is made before it takes the old one's place.
std::string rechained_log_path(const std::string& log_dir);

// Renames durably, retrying every 250 ms, 21 attempts in all; the error is from + ": " +
// error.
std::expected<void, std::string> rename_with_retry(const std::string& from, const std::string& to);

}  // namespace tarnivel
