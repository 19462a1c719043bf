#include "engine/pages/page_buffer_pool.h"

#include <utility>

namespace tarnivel {

void PageBufferPool::give_back(std::vector<std::unique_ptr<PageBytes>>& given) {
  std::lock_guard lock(mutex);
  // A page write gives back every spare it took (the pool was empty since), none of
  // them null: they are handed on whole, not one at a time.
  if (buffers.empty() && given.size() <= kMost) {
    buffers.swap(given);
    given.clear();
    return;
  }
  for (auto& buffer : given)
    if (buffer && buffers.size() < kMost) buffers.push_back(std::move(buffer));
  given.clear();
}

std::vector<std::unique_ptr<PageBytes>> PageBufferPool::take_all() {
  std::lock_guard lock(mutex);
  return std::exchange(buffers, {});
}

}  // namespace tarnivel
