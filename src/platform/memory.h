// What the process holds in memory beyond what it uses.
#pragma once

namespace tarnivel {

// Hands the heap's free pages back to the system: after work that allocated much and
// freed most of it (the opening of many administrations at start, on several threads,
// each with a heap arena of its own), so that the resident memory at rest is what the
// process keeps.
void return_free_memory();

}  // namespace tarnivel
