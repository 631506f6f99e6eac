// File: console/src/ready.h
// Waiting on a non-blocking descriptor that has nothing to give or no room to
// take: EAGAIN is not a failure, only a request to come back later.
#ifndef CONSOLE_READY_H
#define CONSOLE_READY_H

namespace console::detail {

/// Whether the last failed read or write of a descriptor only found it not
/// ready (EAGAIN, or EWOULDBLOCK where that is another number).
bool wouldBlock(int error);

/// Waits with poll(2), as long as it takes, until `fd` is ready for `events`
/// (POLLIN or POLLOUT) or reports an error or a hang-up, which the next read
/// or write then meets. False when poll itself fails.
[[nodiscard]] bool waitUntilReady(int fd, short events);

} // namespace console::detail

#endif // CONSOLE_READY_H
