#include "engine/pages/page_buffer_pool.h"

#include <utility>

namespace tarnivel {

void PageBufferPool::give_back(std::vector<std::unique_ptr<PageBytes>>& given) {
  std::lock_guard lock(mutex);
  // A page write gives back every spare it took (the whole pool, up to kMost), and the
  // buffers a commit's overlay let go may have come back meanwhile: the longer of the
  // two lists is kept whole (no buffer given is null) and the shorter moved onto it, so
  // that the cost is the shorter's.
  if (given.size() > buffers.size()) buffers.swap(given);
  if (buffers.size() > kMost) buffers.resize(kMost);
  for (auto& buffer : given) {
    if (buffers.size() >= kMost) break;
    if (buffer) buffers.push_back(std::move(buffer));
  }
  given.clear();
}

std::vector<std::unique_ptr<PageBytes>> PageBufferPool::take_all() {
  std::lock_guard lock(mutex);
  return std::exchange(buffers, {});
}

}  // namespace tarnivel
