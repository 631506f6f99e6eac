/*
 * Draws a run's hash keys from the kernel without waiting, and when that falls short, hashes a
 * seed of several sources with SipHash-2-4 to derive every key anew.
 */
#include "indicerighe/word_hash.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include <sys/auxv.h>   // getauxval(AT_RANDOM), when getrandom cannot serve
#include <sys/random.h> // getrandom
#include <unistd.h>     // getpid

namespace indicerighe {

std::uint64_t sipHash24(const HashKey &key, const char *p, std::size_t n) {
  return sipHash<2, 4>(key, p, n);
}

HashKeys drawHashKeys() {
  HashKeys keys{};
  std::size_t taken = 0;
  while (taken < sizeof keys) {
    const ssize_t n = ::getrandom(reinterpret_cast<char *>(keys.data()) + taken,
                                  sizeof keys - taken, GRND_NONBLOCK);
    // A short read moves `taken` on and an interrupted call is retried; any other error, such as
    // EAGAIN from a pool not yet ready, leads to the derivation below.
    if (n > 0)
      taken += static_cast<std::size_t>(n);
    else if (n < 0 && errno != EINTR)
      break;
  }
  if (taken == sizeof keys)
    return keys;

  // Whatever getrandom gave goes in too; the buffer has the bytes a hash may
  // read past its end.
  struct {
    HashKeys drawn;
    unsigned char fromKernel[16];
    timespec realTime;
    timespec monotonic;
    pid_t pid;
    const void *stack;
    char tail[wordPadding];
  } seed{};
  // Copied before the loop below overwrites `keys`, so that every key is derived from the same
  // seed.
  seed.drawn = keys;
  if (const auto *kernelRandom = reinterpret_cast<const unsigned char *>(::getauxval(AT_RANDOM)))
    std::memcpy(seed.fromKernel, kernelRandom, sizeof seed.fromKernel);
  ::clock_gettime(CLOCK_REALTIME, &seed.realTime);
  ::clock_gettime(CLOCK_MONOTONIC, &seed.monotonic);
  seed.pid = ::getpid();
  seed.stack = &seed;
  const char *const seedBytes = reinterpret_cast<const char *>(&seed);
  const std::size_t seedLength = offsetof(decltype(seed), tail);
  for (std::size_t k = 0; k < hashKeyCount; ++k) {
    const std::uint64_t i = k;
    // Each half has its own number: k = 1 hashes the seed under {2, ~2} and {3, ~3}, so no two
    // halves share a derivation key.
    keys[k] = {sipHash24({2 * i, ~(2 * i)}, seedBytes, seedLength),
               sipHash24({2 * i + 1, ~(2 * i + 1)}, seedBytes, seedLength)};
  }
  return keys;
}

} // namespace indicerighe
