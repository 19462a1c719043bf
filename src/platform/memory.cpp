#include "platform/memory.h"

#include <malloc.h>

namespace tarnivel {

void return_free_memory() { ::malloc_trim(0); }

}  // namespace tarnivel
