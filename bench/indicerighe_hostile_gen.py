#!/usr/bin/env python3
"""Writes the two texts of the hostile-input benchmark of indicerighe, ten
words to a line:

  crafted: distinct 8-byte words chosen so that, under the unkeyed hash that
           the index once used, they all want the same slot of its table at
           every size up to 2^21 cells;
  plain:   as many distinct 8-byte words drawn at random.

Usage: indicerighe_hostile_gen.py CRAFTED PLAIN [WORDS]   (WORDS: 200000)

The same arguments always give the same bytes. No word holds a byte of white
space, nor a byte that begins a multi-byte white-space character.
"""

import random
import sys

MASK = (1 << 64) - 1
C1, C2, C3 = 0x9E3779B97F4A7C15, 0xBF58476D1CE4E5B9, 0x94D049BB133111EB
ALLOWED = set(range(0x21, 0x100)) - {0xC2, 0xE1, 0xE2, 0xE3}


def word_for(h):
    """The 8 bytes whose old hash is h: the old hash of an 8-byte word w
    (read as a little-endian number) was x = ((w ^ 8*C1) * C2) * C3, then
    x ^ (x >> 29); every step can be undone."""
    x = h ^ (h >> 29) ^ (h >> 58)
    x = x * pow(C3, -1, 1 << 64) & MASK
    x = x * pow(C2, -1, 1 << 64) & MASK
    w = x ^ (8 * C1 & MASK)
    return w.to_bytes(8, "little")


def write(path, words):
    with open(path, "wb") as out:
        for i in range(0, len(words), 10):
            out.write(b" ".join(words[i:i + 10]) + b"\n")


def main():
    crafted_path, plain_path = sys.argv[1], sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 200_000
    rng = random.Random(77)
    top = rng.getrandbits(21) << 43
    crafted = []
    low = 0
    while len(crafted) < count:
        low += 1
        w = word_for(top | (low * 0x5851F42D4C957F2D & ((1 << 43) - 1)))
        if all(b in ALLOWED for b in w):
            crafted.append(w)
    letters = b"abcdefghijklmnopqrstuvwxyz"
    plain = set()
    while len(plain) < count:
        plain.add(bytes(rng.choice(letters) for _ in range(8)))
    plain = sorted(plain)
    rng.shuffle(plain)
    write(crafted_path, crafted)
    write(plain_path, plain)


if __name__ == "__main__":
    main()
