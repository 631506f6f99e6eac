// Stands in for read(2) in the fuzz targets and the tests of the readers: the
// definition in the executable comes before the C library's (and the sanitizer
// runtime's weak one), so the library under test reads through it without
// knowing.
#include "faulty_read.h"

#include <algorithm>
#include <cerrno>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace fuzz {
ReadPlan readPlan;
} // namespace fuzz

static ssize_t systemRead(int fd, void *buffer, std::size_t count) {
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

extern "C" ssize_t read(int fd, void *buffer, std::size_t count) {
  fuzz::ReadPlan &plan = fuzz::readPlan;
  if (plan.fd < 0 || fd != plan.fd)
    return systemRead(fd, buffer, count);
  ++plan.reads;
  plan.largest = std::max(plan.largest, count);
  const std::size_t offset = plan.offset;
  plan.reach = std::max(plan.reach, offset + count);
  if (offset >= plan.failAt && !(plan.failOnce && plan.failures > 0)) {
    ++plan.failures;
    errno = EIO;
    return -1;
  }
  std::size_t allowed = count;
  if (offset < plan.failAt)
    allowed = std::min(allowed, plan.failAt - offset);
  if (plan.most > 0) {
    std::size_t step = plan.most;
    if (plan.vary != 0) {
      // xorshift32: any fixed sequence will do, as long as a run repeats.
      plan.vary ^= plan.vary << 13;
      plan.vary ^= plan.vary >> 17;
      plan.vary ^= plan.vary << 5;
      step = 1 + plan.vary % plan.most;
    }
    allowed = std::min(allowed, step);
  }
  const ssize_t got = systemRead(fd, buffer, allowed);
  if (got > 0)
    plan.offset += static_cast<std::size_t>(got);
  return got;
}
