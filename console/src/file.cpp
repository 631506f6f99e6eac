#include "console/file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace console {

OwnedFile OwnedFile::openForReading(const char *path) {
  int fd;
  do
    fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
  while (fd < 0 && errno == EINTR);
  return OwnedFile(fd);
}

OwnedFile &OwnedFile::operator=(OwnedFile &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

// close() is not retried: on Linux the descriptor is gone even when it reports
// EINTR, and a retry could close a descriptor opened meanwhile.
OwnedFile::~OwnedFile() {
  if (fd_ >= 0)
    ::close(fd_);
}

} // namespace console
