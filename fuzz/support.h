// File: fuzz/support.h
// What the fuzz targets share: a check that aborts so that libFuzzer reports
// the input, an in-memory file to hand to the readers, and the cursor over the
// leading bytes of an input that choose how a run goes.
#ifndef FUZZ_SUPPORT_H
#define FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

// Unlike assert, it stays on in every build type, and it says which property
// broke before the sanitizer's report of the abort.
#define FUZZ_CHECK(condition)                                                                      \
  do {                                                                                             \
    if (!(condition))                                                                              \
      ::fuzz::fail(__FILE__, __LINE__, #condition);                                                \
  } while (false)

namespace fuzz {

[[noreturn]] inline void fail(const char *file, int line, const char *condition) {
  std::fprintf(stderr, "%s:%d: property broken: %s\n", file, line, condition);
  std::abort();
}

/// A file in memory holding `bytes`, read from its start. A pipe would block
/// the writer beyond 64 KiB, and a file on disk would cost a path per run.
class MemoryFile {
public:
  explicit MemoryFile(std::string_view bytes) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    FUZZ_CHECK(fd_ >= 0);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t written = ::write(fd_, bytes.data() + done, bytes.size() - done);
      FUZZ_CHECK(written > 0);
      done += static_cast<std::size_t>(written);
    }
    FUZZ_CHECK(::lseek(fd_, 0, SEEK_SET) == 0);
  }
  MemoryFile(const MemoryFile &) = delete;
  MemoryFile &operator=(const MemoryFile &) = delete;
  ~MemoryFile() { ::close(fd_); }

  int fd() const { return fd_; }
  /// How many bytes the readers have taken so far.
  std::size_t offset() const {
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    FUZZ_CHECK(at >= 0);
    return static_cast<std::size_t>(at);
  }

private:
  int fd_;
};

/// Hands out the leading bytes of an input one at a time, zero once they run
/// out, so that every input, even an empty one, gives a complete run.
class Choices {
public:
  Choices(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return taken_ < size_ ? data_[taken_++] : 0; }
  std::uint16_t word() {
    const std::uint16_t low = byte();
    return static_cast<std::uint16_t>(low | (byte() << 8));
  }
  /// The bytes not handed out yet.
  std::string_view rest() const {
    return taken_ < size_
               ? std::string_view(reinterpret_cast<const char *>(data_) + taken_, size_ - taken_)
               : std::string_view();
  }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t taken_ = 0;
};

} // namespace fuzz

#endif // FUZZ_SUPPORT_H
