/*
 * Passes both questions straight to the Linux scheduler, keeping no state.
 */
#include "platform/processor.h"

#include <sched.h>

namespace tarnivel {

int current_processor() { return sched_getcpu(); }

void yield_processor() { sched_yield(); }

}  // namespace tarnivel
