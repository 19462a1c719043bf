// The page buffers a page store keeps to fill again. Internal to the page-file code.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/pages/page_file.h"

namespace tarnivel {

// Page buffers to fill again. Allocating a fresh one for every changed page costs more
// than the page's edit: the allocator grows and trims its heap over and over.
struct PageBufferPool {
  // Most of what a checkpoint at the policy's page bound lets go: the commits after it
  // take their buffers back from here, as the overlay held them, instead of from the
  // allocator, which after a checkpoint freed thousands of 4 KiB blocks sorts them at
  // the next allocation and trims and faults its heap again (the committing thread's
  // page faults halved from 2,048 kept; 9,216 gained nothing more). Bulk writes allocate
  // the rest. An idle engine lets go of them (release_idle_memory).
  static constexpr std::size_t kMost = 5120;
  std::mutex mutex;
  std::vector<std::unique_ptr<PageBytes>> buffers;

  // Keeps the buffers of `given` (up to kMost in all) and leaves it empty.
  void give_back(std::vector<std::unique_ptr<PageBytes>>& given);
  std::vector<std::unique_ptr<PageBytes>> take_all();
};

}  // namespace tarnivel
