// File: tests/support/faulty_read.h
// Rules for the reads of one descriptor: short reads, a read failure from a
// chosen offset on, and what the code under test asked for. The targets that
// link faulty_read.cpp get them through read(2) itself, so the library runs
// unchanged.
#ifndef TESTS_SUPPORT_FAULTY_READ_H
#define TESTS_SUPPORT_FAULTY_READ_H

#include <cstddef>
#include <cstdint>
#include <limits>

namespace fuzz {

inline constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

struct ReadPlan {
  // Rules; reads of every other descriptor pass straight to the system.
  int fd = -1;
  std::size_t offset = 0; ///< where the descriptor stands; only reads move it
  std::size_t most = 0;   ///< the most bytes one read returns; 0: all that is asked
  std::uint32_t vary = 0; ///< nonzero: each read returns 1 to `most` bytes, drawn from this seed
  std::size_t failAt = never; ///< a read at or past this offset fails with EIO ...
  bool failOnce = false;      ///< ... only the first time, or every time

  // What the code under test did.
  std::size_t reads = 0;    ///< read calls on the descriptor
  std::size_t failures = 0; ///< of which failed
  std::size_t largest = 0;  ///< the largest count asked for
  std::size_t reach = 0;    ///< the furthest offset a read asked to fill up to
};

/// The plan in force; reset it (= {}) at the start of every run.
extern ReadPlan readPlan;

} // namespace fuzz

#endif // TESTS_SUPPORT_FAULTY_READ_H
