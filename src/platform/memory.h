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

// Lets each heap arena of the C library keep up to `bytes` free at its top before it
// gives them back on its own, and serves blocks of up to half that from the arenas rather
// than mapping each on its own. By default an arena shrinks as soon as 128 KiB lie free at
// its top and grows again at the next allocation, which on a thread that allocates and
// frees a few hundred KiB for each unit of work (a commit's page copies and pending rows)
// costs a system call and fresh page faults each time. What an arena keeps free at its top
// is bounded by `bytes`; return_free_memory gives back that and the free pages below it.
// Under jemalloc (the server's allocator), which otherwise hands freed pages back bit by
// bit over some seconds, every arena keeps them until return_free_memory.
void keep_free_heap_up_to(std::size_t bytes);

// Has the system back the whole pages within [data, data + size) at once, for a buffer
// about to be written through: fresh memory (a block mapped on its own, an arena's new
// top) would otherwise take a page fault for each of its pages as they are first written.
// Pages already backed are left as they are. Does nothing where the system cannot.
void populate_for_writing(void* data, std::size_t size);

// The bytes the heap has taken from the system and holds free, in every arena (under
// jemalloc: its pages not in use and not yet given back).
std::size_t free_heap_bytes();

// The bytes of the process's memory resident now; 0 when the system does not say.
std::size_t resident_bytes();

}  // namespace tarnivel
