#!/usr/bin/env python3
"""Writes a text of about 100 MB for timing indicerighe: some 14 million words
drawn from a vocabulary of pseudo-Italian words with a Zipf-like frequency, so
that about a million of them occur, accented, capitalised and punctuated forms
among them, in lines of varied length (empty ones too).

Usage: indicerighe_gen.py OUTPUT [WORDS]

The same arguments always give the same bytes: the seed is fixed, and nothing
depends on the order of a set or on string hashing.
"""

import itertools
import random
import sys

SEED = 20240521
VOCABULARY = 1_350_000  # drawn from; about a million of them turn up
ZIPF = 1.0

CONSONANTS = ["b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "z",
              "ch", "gl", "gn", "sc", "st", "tr", "pr", "br", "cr", "gr", "sp"]
VOWELS = ["a", "e", "i", "o", "u", "ia", "io", "ie", "uo"]
ACCENTED = ["à", "è", "é", "ì", "ò", "ù"]
PUNCTUATION = [",", ".", ";", ":", "!", "?", "\u00bb", ")"]


def make_word(rng, syllables):
    parts = []
    for _ in range(syllables):
        if rng.random() < 0.85:
            parts.append(rng.choice(CONSONANTS))
        parts.append(rng.choice(VOWELS))
    word = "".join(parts)
    roll = rng.random()
    if roll < 0.08:
        word += rng.choice(ACCENTED)  # città, perché
    elif roll < 0.12:
        word = word[:-1] + rng.choice(ACCENTED) + word[-1:]
    roll = rng.random()
    if roll < 0.10:
        word = word[0].upper() + word[1:]
    elif roll < 0.11:
        word = word.upper()
    if rng.random() < 0.12:
        word += rng.choice(PUNCTUATION)
    elif rng.random() < 0.01:
        word = "\u00ab" + word
    return word


def vocabulary(rng):
    """Distinct words, the short ones first: the likeliest words get them."""
    seen = {}
    syllables = 1
    while len(seen) < VOCABULARY:
        # Each length adds words until it runs dry, as short words do.
        target = min(VOCABULARY, len(seen) + 60 * 9 ** syllables)
        misses = 0
        while len(seen) < target and misses < 2000:
            word = make_word(rng, syllables)
            if word in seen:
                misses += 1
            else:
                seen[word] = None
        syllables += 1
    return list(seen)


def line_lengths(rng):
    """Words per line: mostly prose-like lines, some empty, a few very long."""
    while True:
        roll = rng.random()
        if roll < 0.04:
            yield 0
        elif roll < 0.995:
            yield rng.randint(1, 24)
        else:
            yield rng.randint(200, 2000)


def main():
    output = sys.argv[1]
    total = int(sys.argv[2]) if len(sys.argv) > 2 else 14_000_000
    rng = random.Random(SEED)
    words = vocabulary(rng)
    weights = list(itertools.accumulate(1.0 / (rank + 1) ** ZIPF for rank in range(len(words))))
    lengths = line_lengths(rng)
    written = 0
    with open(output, "w", encoding="utf-8", newline="\n") as out:
        while written < total:
            batch = rng.choices(words, cum_weights=weights, k=min(1_000_000, total - written))
            written += len(batch)
            lines = []
            position = 0
            while position < len(batch):
                count = next(lengths)
                lines.append(" ".join(batch[position:position + count]))
                position += count
            out.write("\n".join(lines))
            out.write("\n")


if __name__ == "__main__":
    main()
