/*
 * Reads the system clock as whole microseconds since the Unix epoch, giving 0 for a time before
 * it.
 */
#include "types/value_context.h"

#include <chrono>

namespace tarnivel {

std::int64_t TablelessValueContext::now_micros() const {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch).count();
  return micros < 0 ? 0 : static_cast<std::int64_t>(micros);
}

}  // namespace tarnivel
