// A read-only shared memory mapping of a whole page file. Mappings are shared by
// reference counting between the store, its snapshots and its write; a commit that
// grows the file publishes a new one, and an old one stays valid for as long as any
// holder keeps it. The file never shrinks while mapped.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tarnivel {

class PageMapping {
 public:
  // Maps the first `length` bytes of the open file descriptor (length above 0).
  static std::expected<std::shared_ptr<const PageMapping>, std::string> map(int fd, std::uint64_t length);

  PageMapping(const PageMapping&) = delete;
  PageMapping& operator=(const PageMapping&) = delete;
  ~PageMapping();

  const std::uint8_t* data() const { return data_; }
  // Lets the system take back the memory this process holds for the mapped pages read
  // so far; they stay in the system's file cache and are mapped again when read.
  void release_resident() const;
  std::uint64_t size() const { return size_; }

 private:
  PageMapping(const std::uint8_t* data, std::uint64_t size) : data_(data), size_(size) {}
  const std::uint8_t* data_;
  std::uint64_t size_;
};

}  // namespace tarnivel
