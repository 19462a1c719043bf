// Zeroing the free pages of a page file, so that row values a transaction replaced or
// erased do not live on in pages nobody uses any more (nor in backups copied from them).
//
// A page of the free list recorded under tx t may still be read by a snapshot below t,
// or belong to the page file's last checkpoint when that is below t; such pages are left
// alone until no such snapshot is open and a later checkpoint is durable. Pages already
// zero are not written again.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace tarnivel {

struct Engine;

// Zeroes every free page of the engine's page file that neither an open snapshot nor
// the last checkpoint can read. Pages freed by transactions up to `through` must all be
// zeroed (those freed later were never part of a state that held erased values): when
// some of them had to be left, or could not be written, engine.scrub_through keeps
// `through` for the next commit to try again; otherwise it becomes 0.
// REQUIRES: the log lock is held, so that no page write commits meanwhile.
void scrub_free_pages(Engine& engine, std::uint64_t through);

// Zeroes every free page of a page file that nothing has open (a backup's copy).
std::expected<void, std::string> scrub_free_pages_of_file(const std::string& path);

}  // namespace tarnivel
