/*
 * Tells errno values that mean "not ready yet" from failures, and blocks in poll until a retry
 * makes sense.
 */
#include "ready.h"

#include <cerrno>
#include <poll.h>

namespace console::detail {

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool waitUntilReady(int fd, short events) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, -1);
    if (ready > 0)
      return true;
    // EINTR only means a signal cut the wait short, so poll is called again.
    if (ready < 0 && errno != EINTR)
      return false;
  }
}

} // namespace console::detail
