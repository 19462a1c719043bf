// What the process holds in memory beyond what it uses.
#pragma once

#include <cstddef>

namespace tarnivel {

// Hands the heap's free pages back to the system: after work that allocated much and
// freed most of it (the opening of many administrations at start, on several threads,
// each with a heap arena of its own; a burst of connections), so that the resident memory
// at rest is what the process keeps. Takes a while on a large heap: not for a thread that
// serves connections.
void return_free_memory();

// The bytes the heap has taken from the system and holds free, in every arena.
std::size_t free_heap_bytes();

// The bytes of the process's memory resident now; 0 when the system does not say.
std::size_t resident_bytes();

}  // namespace tarnivel
