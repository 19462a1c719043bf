/*
 * Turns a poisoned lock into a Stop carrying its name.
 */
#include "engine/db/named_mutex.h"

#include "types/stop.h"

namespace tarnivel {

void stop_on_poisoned_lock(std::string_view name) { throw Stop(std::string(name)); }

}  // namespace tarnivel
