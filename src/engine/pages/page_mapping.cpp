/*
 * Maps a page file read-only and ties the mapping's life to a shared pointer: the last holder to
 * let go unmaps it, after which pointers taken from data() are invalid.
 */
#include "engine/pages/page_mapping.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/files.h"

namespace tarnivel {

std::expected<std::shared_ptr<const PageMapping>, std::string> PageMapping::map(int fd, std::uint64_t length) {
  void* p = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(errno_text(errno));
  // The constructor is private, so make_shared could not call it.
  return std::shared_ptr<const PageMapping>(new PageMapping(static_cast<const std::uint8_t*>(p), length));
}

void PageMapping::release_resident() const {
  (void)::madvise(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_), MADV_DONTNEED);
}

PageMapping::~PageMapping() { ::munmap(const_cast<std::uint8_t*>(data_), static_cast<std::size_t>(size_)); }

}  // namespace tarnivel
