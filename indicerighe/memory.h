// The memory the index lives in: the size of the system's pages, regions of
// pages mapped straight from the system (`PageRegion`), and an arena that
// hands out bytes in order from blocks that never move (`BlockArena`).
#ifndef INDICERIGHE_MEMORY_H
#define INDICERIGHE_MEMORY_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace indicerighe {

/// The size of the pages that mappings are made and given back in: the
/// system's, unless `assumePageSize` has said otherwise.
std::size_t pageSize();

/// For tests: takes pages to be `bytes` long, a power of two and a multiple
/// of the system's page (as some kernels make them 64 KiB), or the system's
/// again for 0. Set before the index makes its first mapping.
void assumePageSize(std::size_t bytes);

/// `n` rounded up to whole pages; fails as memory does when that overflows.
std::size_t roundUpToPages(std::size_t n);

/// Zeroed memory mapped straight from the system, and unmapped when it goes:
/// the heap may keep what is freed, and the peak of a run would then hold
/// the index and all it was built from at once. Pages never written to take
/// no memory.
class PageRegion {
public:
  PageRegion() = default;
  /// `populate`: all of it is going to be written, so its pages are made at
  /// once, in one request, rather than at one fault each.
  explicit PageRegion(std::size_t bytes, bool populate = false);
  PageRegion(PageRegion &&other) noexcept
      : data_(std::exchange(other.data_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
  PageRegion &operator=(PageRegion &&other) noexcept {
    PageRegion(std::move(other)).swap(*this);
    return *this;
  }
  ~PageRegion() {
    if (data_ != nullptr)
      unmap();
  }

  std::byte *data() const { return data_; }
  template <typename T> T *as() const { return reinterpret_cast<T *>(data_); }
  std::size_t size() const { return bytes_; }

  /// Makes the region `bytes` long, where it is or moved by the system, its
  /// contents kept without a copy.
  void resize(std::size_t bytes);

  /// Gives back all but the first `bytes` (rounded up to whole pages).
  void shrinkTo(std::size_t bytes);

private:
  void swap(PageRegion &other) noexcept {
    std::swap(data_, other.data_);
    std::swap(bytes_, other.bytes_);
  }
  void unmap() noexcept;

  std::byte *data_ = nullptr;
  std::size_t bytes_ = 0;
};

/// Memory handed out in order from blocks that never move, a new block begun
/// when the last has no room left. Each block keeps how much of it has been
/// handed out, so that what it holds can be walked. Every part of the index
/// has a last block of entries and one of line lists that are partly handed
/// out, and there is a part per worker: blocks of 2 MiB made those a fifth
/// of the address space of a run on 15 CPUs.
class BlockArena {
public:
  static constexpr std::size_t blockBytes = std::size_t{512} << 10;

  /// Where bytes handed out lie: the number of their block, from 0, and
  /// their offset in it.
  struct Location {
    std::size_t block;
    std::size_t offset;
  };

  /// No more than `maxBlocks` blocks; one more fails as memory does.
  explicit BlockArena(std::size_t maxBlocks = SIZE_MAX) : maxBlocks_(maxBlocks) {}

  /// `n` zeroed bytes, and `slack` bytes after them that can be read, all in
  /// one block: `n + slack` must not pass `blockBytes`.
  Location take(std::size_t n, std::size_t slack = 0) {
    if (blocks_.empty() || blockBytes - blocks_.back().used < n + slack)
      addBlock();
    OwnedBlock &last = blocks_.back();
    const Location location{blocks_.size() - 1, last.used};
    last.used += n;
    return location;
  }

  std::byte *at(Location location) const {
    return blocks_[location.block].region.data() + location.offset;
  }
  std::size_t size() const { return blocks_.size(); }
  /// How many bytes of `block` have been handed out.
  std::size_t used(std::size_t block) const { return blocks_[block].used; }

private:
  struct OwnedBlock {
    PageRegion region;
    std::size_t used;
  };
  void addBlock();

  std::vector<OwnedBlock> blocks_;
  std::size_t maxBlocks_;
};

} // namespace indicerighe

#endif // INDICERIGHE_MEMORY_H
