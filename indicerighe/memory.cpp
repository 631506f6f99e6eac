/*
 * Maps, moves, trims and unmaps pages for the index; each arena block is one such region. Sizes
 * round to the page size in force, and a refused mapping throws std::bad_alloc.
 */
#include "indicerighe/memory.h"

#include <atomic>
#include <new>

#include <sys/mman.h> // mmap, mremap, munmap
#include <unistd.h>   // sysconf

namespace indicerighe {

namespace {

// Set before the workers start, read by them: relaxed loads serve, since
// starting a thread orders what was written before it.
std::atomic<std::size_t> assumedPageSize{0};

std::size_t systemPageSize() {
  static const std::size_t size = [] {
    const long s = ::sysconf(_SC_PAGESIZE);
    return s > 0 ? static_cast<std::size_t>(s) : std::size_t{4096};
  }();
  return size;
}

} // namespace

std::size_t pageSize() {
  const std::size_t assumed = assumedPageSize.load(std::memory_order_relaxed);
  return assumed != 0 ? assumed : systemPageSize();
}

void assumePageSize(std::size_t bytes) { assumedPageSize.store(bytes, std::memory_order_relaxed); }

std::size_t roundUpToPages(std::size_t n) {
  const std::size_t page = pageSize();
  // Keeps the sum below from wrapping; with 4096-byte pages, 5000 becomes 8192 and 0 stays 0.
  if (n > SIZE_MAX - page)
    throw std::bad_alloc();
  return (n + page - 1) / page * page;
}

PageRegion::PageRegion(std::size_t bytes, bool populate) : bytes_(bytes) {
  // mmap refuses a length of 0, so an empty region keeps a null data_, which the destructor skips.
  if (bytes_ == 0)
    return;
  void *mapped = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | (populate ? MAP_POPULATE : 0), -1, 0);
  if (mapped == MAP_FAILED)
    throw std::bad_alloc();
  data_ = static_cast<std::byte *>(mapped);
}

void PageRegion::unmap() noexcept { ::munmap(data_, bytes_); }

void PageRegion::resize(std::size_t bytes) {
  void *moved = ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE);
  // On failure the old mapping stands and neither member has changed.
  if (moved == MAP_FAILED)
    throw std::bad_alloc();
  data_ = static_cast<std::byte *>(moved);
  bytes_ = bytes;
}

void PageRegion::shrinkTo(std::size_t bytes) {
  const std::size_t kept = roundUpToPages(bytes);
  if (kept >= bytes_)
    return;
  ::munmap(data_ + kept, bytes_ - kept);
  bytes_ = kept;
  // Nothing is mapped any more; a null data_ stops the destructor from unmapping again.
  if (bytes_ == 0)
    data_ = nullptr;
}

void BlockArena::addBlock() {
  if (blocks_.size() >= maxBlocks_)
    throw std::bad_alloc();
  // Growing the vector moves only the handles, so addresses from at() stay valid.
  blocks_.push_back({PageRegion(blockBytes), 0});
}

} // namespace indicerighe
