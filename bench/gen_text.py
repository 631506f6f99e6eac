#!/usr/bin/env python3
"""Writes a deterministic text of words and lines for the scanning benchmark.

Usage: gen_text.py OUTPUT [MEGABYTES]   (default 100 MB, i.e. 100,000,000 bytes)

The same arguments always give the same bytes: a fixed seed, no downloads.
Mostly ASCII words of everyday lengths drawn with a skewed frequency, some
accented Italian words, a little punctuation and a few numbers, on lines of
very different lengths (empty ones too), with the odd tab and indented line.
"""

import random
import sys

SEED = 20240611

ONSETS = ["", "b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "z",
          "br", "ch", "cr", "gl", "gr", "pr", "sc", "sp", "st", "tr"]
VOWELS = ["a", "e", "i", "o", "u", "ia", "io"]
CODAS = ["", "", "", "", "n", "r", "l", "s"]

ACCENTED = ["perché", "città", "più", "è", "così", "già", "università", "caffè",
            "però", "virtù", "lunedì", "età", "né", "poiché", "libertà", "società",
            "metà", "ciò", "può", "novità", "verità", "quantità", "qualità", "affinché"]

COMMON = ["di", "e", "il", "la", "che", "a", "in", "un", "per", "non", "si", "con",
          "le", "del", "da", "una", "i", "lo", "come", "ma", "al", "della", "sono"]

PUNCTUATION = [",", ".", ";", ":", "!", "?"]


def syllable(rng):
    return rng.choice(ONSETS) + rng.choice(VOWELS) + rng.choice(CODAS)


def vocabulary(rng, size):
    words = set()
    while len(words) < size:
        count = rng.choices([1, 2, 3, 4, 5], weights=[30, 38, 22, 8, 2])[0]
        words.add("".join(syllable(rng) for _ in range(count)))
    return sorted(words)


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    target = int(float(sys.argv[2]) * 1_000_000) if len(sys.argv) == 3 else 100_000_000
    rng = random.Random(SEED)

    # Common words are short: rank the vocabulary by a noisy length, after
    # the function words, then skew the frequencies Zipf-like.
    plain = vocabulary(rng, 20_000)
    plain.sort(key=lambda word: len(word) + rng.random() * 6)
    plain = COMMON + [word for word in plain if word not in COMMON]
    plainWeights = [1.0 / (rank + 10) for rank in range(len(plain))]
    accentedWeights = [1.0 / (rank + 2) for rank in range(len(ACCENTED))]

    # Words per line: mostly prose-like, some empty or very short lines, some
    # very long ones.
    lengths = list(range(0, 41)) + [80, 150, 400]
    lengthWeights = [6] + [3] * 4 + [8] * 12 + [4] * 12 + [1] * 12 + [0.3, 0.1, 0.02]

    written = 0
    with open(sys.argv[1], "wb") as out:
        while written < target:
            batch = 20_000
            words = rng.choices(plain, weights=plainWeights, k=batch * 12)
            extras = rng.choices(ACCENTED, weights=accentedWeights, k=batch)
            numbers = [str(rng.randrange(1, 100_000)) for _ in range(batch // 20)]
            wordCounts = rng.choices(lengths, weights=lengthWeights, k=batch)
            lines = []
            w = e = n = 0
            for count in wordCounts:
                parts = []
                for _ in range(count):
                    roll = rng.random()
                    if roll < 0.05:
                        parts.append(extras[e % batch])
                        e += 1
                    elif roll < 0.052:
                        parts.append(numbers[n % len(numbers)])
                        n += 1
                    else:
                        parts.append(words[w % len(words)])
                        w += 1
                    roll = rng.random()
                    if roll < 0.06:
                        parts[-1] += rng.choice(PUNCTUATION)
                    parts.append("\t" if roll > 0.985 else " ")
                if parts:
                    parts.pop()
                if rng.random() < 0.04:
                    parts.insert(0, "\t")
                lines.append("".join(parts))
            chunk = ("\n".join(lines) + "\n").encode("utf-8")
            if written + len(chunk) > target:
                # Cut at a line end so the text stays well formed.
                cut = chunk.rfind(b"\n", 0, target - written)
                chunk = chunk[: cut + 1] if cut >= 0 else b""
                if not chunk:
                    break
            out.write(chunk)
            written += len(chunk)


if __name__ == "__main__":
    main()
