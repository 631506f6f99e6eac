// Linked into test builds of the programs: makes allocations fail on demand,
// to show that a run that cannot have its memory ends as the programs'
// policy says (the line "memoria esaurita" and status 2) on whichever thread
// the failure falls. Compiled into the program rather than preloaded, so
// that it works where a sanitizer's own allocator is in place: operator new
// is replaced, and the program's own calls of malloc, calloc, realloc, mmap
// (or mmap64) and mremap go through the linker's --wrap to the functions below.
//
// It does nothing unless told by the environment:
//   ALLOC_FAULTS=k    the k-th allocation (from 1) fails;
//   ALLOC_FAULTS=k+   the k-th and every one after it fail;
//   ALLOC_FAULTS_ARM=start   count from the start, not from the first open
//                     that succeeds (the program's file, for the programs
//                     that read one: what comes before is the same for every
//                     file and every run);
//   ALLOC_FAULTS_COUNT=path  on a normal exit, write to `path` how many
//                     allocations were counted.
// Allocations are counted across all the threads, in the order the counter
// sees them.
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

extern "C" {
void *__real_malloc(std::size_t size);
void *__real_calloc(std::size_t count, std::size_t size);
void *__real_realloc(void *old, std::size_t size);
void *__real_mmap(void *address, std::size_t length, int protection, int flags, int fd,
                  off_t offset);
void *__real_mmap64(void *address, std::size_t length, int protection, int flags, int fd,
                    off_t offset);
void *__real_mremap(void *old, std::size_t oldSize, std::size_t newSize, int flags, ...);
int __real_open(const char *path, int flags, ...);
int __real_open64(const char *path, int flags, ...);
}

namespace {

std::atomic<bool> armed{false};
std::atomic<std::uint64_t> counted{0};
std::uint64_t failFrom = 0; // 0: never
bool failOnward = false;
const char *countPath = nullptr;

// True when this allocation is to fail.
bool failsNow() {
  if (!armed.load(std::memory_order_relaxed))
    return false;
  const std::uint64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  return failFrom != 0 && (n == failFrom || (failOnward && n > failFrom));
}

void writeCount() {
  if (countPath == nullptr)
    return;
  const int fd = __real_open(countPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0)
    return;
  char text[32];
  const int length =
      std::snprintf(text, sizeof text, "%llu\n", static_cast<unsigned long long>(counted.load()));
  if (length > 0)
    static_cast<void>(::write(fd, text, static_cast<std::size_t>(length)));
  ::close(fd);
}

[[gnu::constructor]] void setUp() {
  if (const char *at = std::getenv("ALLOC_FAULTS"); at != nullptr && *at != '\0') {
    char *end = nullptr;
    failFrom = std::strtoull(at, &end, 10);
    failOnward = end != nullptr && *end == '+';
  }
  countPath = std::getenv("ALLOC_FAULTS_COUNT");
  if (countPath != nullptr)
    std::atexit(writeCount);
  const char *arm = std::getenv("ALLOC_FAULTS_ARM");
  if (arm != nullptr && std::strcmp(arm, "start") == 0)
    armed = true;
}

void *allocate(std::size_t size) {
  if (failsNow())
    return nullptr;
  return __real_malloc(size == 0 ? 1 : size);
}

void *allocateAligned(std::size_t size, std::align_val_t alignment) {
  if (failsNow())
    return nullptr;
  void *p = nullptr;
  if (::posix_memalign(&p, static_cast<std::size_t>(alignment), size == 0 ? 1 : size) != 0)
    return nullptr;
  return p;
}

void *allocateOrThrow(std::size_t size) {
  if (void *p = allocate(size))
    return p;
  throw std::bad_alloc();
}

void *allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  if (void *p = allocateAligned(size, alignment))
    return p;
  throw std::bad_alloc();
}

} // namespace

extern "C" {

void *__wrap_malloc(std::size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_malloc(size);
}

void *__wrap_calloc(std::size_t count, std::size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_calloc(count, size);
}

void *__wrap_realloc(void *old, std::size_t size) {
  if (failsNow()) {
    errno = ENOMEM;
    return nullptr;
  }
  return __real_realloc(old, size);
}

void *__wrap_mmap(void *address, std::size_t length, int protection, int flags, int fd,
                  off_t offset) {
  if (failsNow()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __real_mmap(address, length, protection, flags, fd, offset);
}

// Where off_t is 64 bits wide anyway, the headers may still name mmap so.
void *__wrap_mmap64(void *address, std::size_t length, int protection, int flags, int fd,
                    off_t offset) {
  if (failsNow()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __real_mmap64(address, length, protection, flags, fd, offset);
}

void *__wrap_mremap(void *old, std::size_t oldSize, std::size_t newSize, int flags, ...) {
  void *newAddress = nullptr;
  if ((flags & MREMAP_FIXED) != 0) {
    std::va_list rest;
    va_start(rest, flags);
    newAddress = va_arg(rest, void *);
    va_end(rest);
  }
  if (failsNow()) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  return __real_mremap(old, oldSize, newSize, flags, newAddress);
}

// The open of the program's file arms the counting. Both names of open go
// through here: the mode is read only when a file is made, as open does.
#define WRAP_OPEN(name)                                                                            \
  int __wrap_##name(const char *path, int flags, ...) {                                            \
    mode_t mode = 0;                                                                               \
    if ((flags & O_CREAT) != 0) {                                                                  \
      std::va_list rest;                                                                           \
      va_start(rest, flags);                                                                       \
      mode = static_cast<mode_t>(va_arg(rest, int));                                               \
      va_end(rest);                                                                                \
    }                                                                                              \
    const int fd = __real_##name(path, flags, mode);                                               \
    if (fd >= 0)                                                                                   \
      armed = true;                                                                                \
    return fd;                                                                                     \
  }
WRAP_OPEN(open)
WRAP_OPEN(open64)
#undef WRAP_OPEN

} // extern "C"

void *operator new(std::size_t size) { return allocateOrThrow(size); }
void *operator new[](std::size_t size) { return allocateOrThrow(size); }
void *operator new(std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](std::size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrThrow(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment) {
  return allocateAlignedOrThrow(size, alignment);
}
void *operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
  return allocateAligned(size, alignment);
}
void *operator new[](std::size_t size, std::align_val_t alignment,
                     const std::nothrow_t &) noexcept {
  return allocateAligned(size, alignment);
}

void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
