// The processor a thread runs on, and giving it up: for spinning waiters, which must not
// keep the thread they wait for from running on the same processor.
#pragma once

namespace tarnivel {

// The processor the calling thread runs on now (it may move at any time); -1 when the
// system does not tell.
int current_processor();

// Lets another thread ready on this processor run first, if one is.
void yield_processor();

}  // namespace tarnivel
