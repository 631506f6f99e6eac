#!/usr/bin/env python3
"""Writes the texts of the bench scripts: words on lines, the same bytes for
the same arguments on every run and every machine (fixed seeds, nothing that
depends on the order of a set or on string hashing, no downloads), so that
the figures of two runs are figures of one text.

Usage: gen.py MODE OUTPUT... [SIZE]

  scan OUTPUT [MEGABYTES]      (100)  run_scan_bench.sh: mostly ASCII words of
      everyday lengths with a skewed frequency, some accented Italian words, a
      little punctuation and a few numbers, on lines of very different lengths
      (empty ones too), with the odd tab and indented line.
  zipf OUTPUT [WORDS]   (14,000,000)  indicerighe_bench.sh: pseudo-Italian
      words with a Zipf-like frequency, about a million of them distinct,
      accented, capitalised and punctuated forms among them, on lines of varied
      length (empty ones too): about 100 MB.
  prose OUTPUT FILE...                indicerighe_bench.sh: the lines of the
      given fortune files, without the "%" lines that part them, shuffled and
      repeated up to 100 MB.
  distinct OUTPUT [WORDS] (10,000,000) indicerighe_bench.sh: distinct 8-letter
      words, ten to a line; word i is i * A + B modulo 26^8 in base 26, another
      word for every i since A is prime to 26.
  ten OUTPUT [LINES]     (5,000,000)  indicerighe_bench.sh: the ten one-letter
      words a to j on every line.
  hostile CRAFTED PLAIN [WORDS] (200,000)  indicerighe_hostile.sh, ten words
      to a line: CRAFTED holds distinct 8-byte words that all want the same
      slot, at every table size up to 2^21 cells, under the unkeyed hash that
      the index once used; PLAIN as many distinct random 8-letter words. No
      word holds a byte of white space, nor a byte that begins a multi-byte
      white-space character.
  cancellazioni OUTPUT [BYTES] (20,000,000)  cancellazioni_bench.sh: ordinary
      Italian words, some accented, in lines of varying length, with number
      words sprinkled in: mostly small counts, some negative, signed and
      zero-padded forms, words that only look like numbers, and the extreme
      64-bit values. An extreme count placed right after a positive count falls
      inside the stretch that count removes, so it does not end the walk
      early; the one count that does end it stands just before the last word.

Each mode draws from a generator of its own seed in the order it always has:
a change to one mode's drawing changes that text's bytes, and its figures
stop being comparable with earlier runs.
"""

import itertools
import random
import sys


def write_text(path, text):
    with open(path, "wb") as out:
        out.write(text)


def write_rows(path, words, per_line):
    """`per_line` words to a line, parted by one space."""
    with open(path, "wb") as out:
        for i in range(0, len(words), per_line):
            out.write(b" ".join(words[i:i + per_line]) + b"\n")


# scan -----------------------------------------------------------------------

SCAN_SEED = 20240611
SCAN_ONSETS = ["", "b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "z",
               "br", "ch", "cr", "gl", "gr", "pr", "sc", "sp", "st", "tr"]
SCAN_VOWELS = ["a", "e", "i", "o", "u", "ia", "io"]
SCAN_CODAS = ["", "", "", "", "n", "r", "l", "s"]
SCAN_ACCENTED = ["perché", "città", "più", "è", "così", "già", "università", "caffè",
                 "però", "virtù", "lunedì", "età", "né", "poiché", "libertà", "società",
                 "metà", "ciò", "può", "novità", "verità", "quantità", "qualità", "affinché"]
SCAN_COMMON = ["di", "e", "il", "la", "che", "a", "in", "un", "per", "non", "si", "con",
               "le", "del", "da", "una", "i", "lo", "come", "ma", "al", "della", "sono"]
SCAN_PUNCTUATION = [",", ".", ";", ":", "!", "?"]


def scan(output, megabytes="100"):
    target = int(float(megabytes) * 1_000_000)
    rng = random.Random(SCAN_SEED)

    def syllable():
        return rng.choice(SCAN_ONSETS) + rng.choice(SCAN_VOWELS) + rng.choice(SCAN_CODAS)

    words = set()
    while len(words) < 20_000:
        count = rng.choices([1, 2, 3, 4, 5], weights=[30, 38, 22, 8, 2])[0]
        words.add("".join(syllable() for _ in range(count)))
    plain = sorted(words)
    # Common words are short: rank the vocabulary by a noisy length, after
    # the function words, then skew the frequencies Zipf-like.
    plain.sort(key=lambda word: len(word) + rng.random() * 6)
    plain = SCAN_COMMON + [word for word in plain if word not in SCAN_COMMON]
    plainWeights = [1.0 / (rank + 10) for rank in range(len(plain))]
    accentedWeights = [1.0 / (rank + 2) for rank in range(len(SCAN_ACCENTED))]

    # Words per line: mostly prose-like, some empty or very short lines, some
    # very long ones.
    lengths = list(range(0, 41)) + [80, 150, 400]
    lengthWeights = [6] + [3] * 4 + [8] * 12 + [4] * 12 + [1] * 12 + [0.3, 0.1, 0.02]

    written = 0
    with open(output, "wb") as out:
        while written < target:
            batch = 20_000
            words = rng.choices(plain, weights=plainWeights, k=batch * 12)
            extras = rng.choices(SCAN_ACCENTED, weights=accentedWeights, k=batch)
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
                        parts[-1] += rng.choice(SCAN_PUNCTUATION)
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


# zipf -----------------------------------------------------------------------

ZIPF_SEED = 20240521
ZIPF_VOCABULARY = 1_350_000  # drawn from; about a million of them turn up
ZIPF_EXPONENT = 1.0
ZIPF_CONSONANTS = ["b", "c", "d", "f", "g", "l", "m", "n", "p", "r", "s", "t", "v", "z",
                   "ch", "gl", "gn", "sc", "st", "tr", "pr", "br", "cr", "gr", "sp"]
ZIPF_VOWELS = ["a", "e", "i", "o", "u", "ia", "io", "ie", "uo"]
ZIPF_ACCENTED = ["à", "è", "é", "ì", "ò", "ù"]
ZIPF_PUNCTUATION = [",", ".", ";", ":", "!", "?", "\u00bb", ")"]


def zipf(output, total="14000000"):
    total = int(total)
    rng = random.Random(ZIPF_SEED)

    def make_word(syllables):
        parts = []
        for _ in range(syllables):
            if rng.random() < 0.85:
                parts.append(rng.choice(ZIPF_CONSONANTS))
            parts.append(rng.choice(ZIPF_VOWELS))
        word = "".join(parts)
        roll = rng.random()
        if roll < 0.08:
            word += rng.choice(ZIPF_ACCENTED)  # città, perché
        elif roll < 0.12:
            word = word[:-1] + rng.choice(ZIPF_ACCENTED) + word[-1:]
        roll = rng.random()
        if roll < 0.10:
            word = word[0].upper() + word[1:]
        elif roll < 0.11:
            word = word.upper()
        if rng.random() < 0.12:
            word += rng.choice(ZIPF_PUNCTUATION)
        elif rng.random() < 0.01:
            word = "\u00ab" + word
        return word

    # Distinct words, the short ones first: the likeliest words get them. A
    # dict keeps the order they came in.
    seen = {}
    syllables = 1
    while len(seen) < ZIPF_VOCABULARY:
        # Each length adds words until it runs dry, as short words do.
        target = min(ZIPF_VOCABULARY, len(seen) + 60 * 9 ** syllables)
        misses = 0
        while len(seen) < target and misses < 2000:
            word = make_word(syllables)
            if word in seen:
                misses += 1
            else:
                seen[word] = None
        syllables += 1
    words = list(seen)

    def line_lengths():
        """Words per line: mostly prose-like lines, some empty, a few very long."""
        while True:
            roll = rng.random()
            if roll < 0.04:
                yield 0
            elif roll < 0.995:
                yield rng.randint(1, 24)
            else:
                yield rng.randint(200, 2000)

    weights = list(itertools.accumulate(1.0 / (rank + 1) ** ZIPF_EXPONENT for rank in range(len(words))))
    lengths = line_lengths()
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


# prose, distinct, ten -------------------------------------------------------

def prose(output, *sources):
    lines = []
    for path in sources:
        with open(path, "rb") as f:
            lines += [line for line in f.read().split(b"\n") if line != b"%"]
    rng = random.Random(4)
    size = 0
    with open(output, "wb") as out:
        while size < 100_000_000:
            rng.shuffle(lines)
            chunk = b"\n".join(lines) + b"\n"
            out.write(chunk)
            size += len(chunk)


def distinct(output, total="10000000"):
    modulus, a, b = 26 ** 8, 2654435761, 12345
    letters = b"abcdefghijklmnopqrstuvwxyz"
    words = []
    for i in range(int(total)):
        v = (i * a + b) % modulus
        word = bytearray(8)
        for k in range(8):
            word[k] = letters[v % 26]
            v //= 26
        words.append(bytes(word))
    write_rows(output, words, 10)


def ten(output, lines="5000000"):
    write_text(output, b"a b c d e f g h i j\n" * int(lines))


# hostile --------------------------------------------------------------------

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


def hostile(crafted_path, plain_path, count="200000"):
    count = int(count)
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
    write_rows(crafted_path, crafted, 10)
    write_rows(plain_path, plain, 10)


# cancellazioni --------------------------------------------------------------

CANC_WORDS = (
    "il la lo un una di da in con su per tra fra che non come quando dove "
    "casa cane gatto albero fiume monte strada libro lettera parola numero "
    "tempo giorno notte mattina sera anno mese settimana ora minuto "
    "città perché così però più già virtù caffè università società "
    "grande piccolo rosso verde azzurro bianco nero vecchio nuovo bello "
    "andare venire fare dire vedere sapere potere volere dovere stare "
    "lentamente velocemente insieme sempre spesso qualche volta ancora "
    "programma funzione elenco cancellazione conteggio risultato"
).split()
CANC_LOOKALIKES = ["1_000", "3,5", "0x1F", "+", "-", "+-2", "99999999999999999999", "1e3"]
CANC_EXTREMES = ["9223372036854775807", "-9223372036854775808", "+9223372036854775806"]


def cancellazioni(output, target="20000000"):
    target = int(target)
    rng = random.Random(20240406)

    def number_word():
        r = rng.random()
        if r < 0.55:
            return str(rng.randint(0, 5))
        if r < 0.80:
            return str(-rng.randint(1, 6))
        if r < 0.90:
            return rng.choice(["+1", "+3", "007", "010", "-0", "00"])
        return None  # an extreme count, inside a removed stretch

    size = 0
    lines = []
    since_number = 0  # ordinary words since the last number word
    while size < target:
        line = []
        for _ in range(rng.randint(1, 16)):
            r = rng.random()
            if r < 0.04:
                word = number_word()
                if word is None:
                    # No earlier count reaches this far (the largest count
                    # here is ten), so the count before the extreme one acts.
                    if since_number <= 10:
                        continue
                    line.append(str(rng.randint(1, 3)))
                    word = rng.choice(CANC_EXTREMES)
                line.append(word)
                since_number = 0
                continue
            if r < 0.045:
                line.append(rng.choice(CANC_LOOKALIKES))
            else:
                line.append(rng.choice(CANC_WORDS))
            since_number += 1
        text = ("\t" if rng.random() < 0.05 else " ").join(line) + "\n"
        lines.append(text)
        size += len(text.encode())
    lines.append("9223372036854775807 fine\n")
    with open(output, "w", encoding="utf-8", newline="") as f:
        f.writelines(lines)


# The outputs each mode needs, then the optional size.
MODES = {
    "scan": (scan, 1, 1),
    "zipf": (zipf, 1, 1),
    "prose": (prose, 1, None),
    "distinct": (distinct, 1, 1),
    "ten": (ten, 1, 1),
    "hostile": (hostile, 2, 1),
    "cancellazioni": (cancellazioni, 1, 1),
}


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in MODES:
        sys.exit(__doc__)
    function, outputs, optional = MODES[sys.argv[1]]
    arguments = sys.argv[2:]
    if len(arguments) < outputs or (optional is not None and len(arguments) > outputs + optional):
        sys.exit(__doc__)
    function(*arguments)


if __name__ == "__main__":
    main()
