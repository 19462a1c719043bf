// libsodium must be initialised once before its first use (it picks the fastest
// implementations for this processor). Include only from .cpp files.
#pragma once

#include <sodium.h>

#include "types/stop.h"

namespace tarnivel {

inline void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) throw Stop("libsodium could not be initialised");
}

}  // namespace tarnivel
