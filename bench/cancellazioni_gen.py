#!/usr/bin/env python3
"""Writes a deterministic file of words for timing cancellazioni.

Usage: cancellazioni_gen.py OUTPUT [BYTES]   (BYTES defaults to 20,000,000)

Ordinary Italian words, some with accented letters, in lines of varying length,
with number words sprinkled in: mostly small counts, some negative ones, signed
and zero-padded forms, words that only look like numbers, and the extreme
64-bit values. An extreme count placed right after a positive count falls
inside the stretch that count removes, so it does not end the walk early; the
one count that does end it stands just before the last word.
"""
import random
import sys

WORDS = (
    "il la lo un una di da in con su per tra fra che non come quando dove "
    "casa cane gatto albero fiume monte strada libro lettera parola numero "
    "tempo giorno notte mattina sera anno mese settimana ora minuto "
    "città perché così però più già virtù caffè università società "
    "grande piccolo rosso verde azzurro bianco nero vecchio nuovo bello "
    "andare venire fare dire vedere sapere potere volere dovere stare "
    "lentamente velocemente insieme sempre spesso qualche volta ancora "
    "programma funzione elenco cancellazione conteggio risultato"
).split()

LOOKALIKES = ["1_000", "3,5", "0x1F", "+", "-", "+-2", "99999999999999999999", "1e3"]
EXTREMES = ["9223372036854775807", "-9223372036854775808", "+9223372036854775806"]


def number_word(rng):
    r = rng.random()
    if r < 0.55:
        return str(rng.randint(0, 5))
    if r < 0.80:
        return str(-rng.randint(1, 6))
    if r < 0.90:
        return rng.choice(["+1", "+3", "007", "010", "-0", "00"])
    return None  # an extreme count, inside a removed stretch


def main():
    out_path = sys.argv[1]
    target = int(sys.argv[2]) if len(sys.argv) > 2 else 20_000_000
    rng = random.Random(20240406)
    size = 0
    lines = []
    since_number = 0  # ordinary words since the last number word
    while size < target:
        line = []
        for _ in range(rng.randint(1, 16)):
            r = rng.random()
            if r < 0.04:
                word = number_word(rng)
                if word is None:
                    # No earlier count reaches this far (the largest count
                    # here is ten), so the count before the extreme one acts.
                    if since_number <= 10:
                        continue
                    line.append(str(rng.randint(1, 3)))
                    word = rng.choice(EXTREMES)
                line.append(word)
                since_number = 0
                continue
            if r < 0.045:
                line.append(rng.choice(LOOKALIKES))
            else:
                line.append(rng.choice(WORDS))
            since_number += 1
        text = ("\t" if rng.random() < 0.05 else " ").join(line) + "\n"
        lines.append(text)
        size += len(text.encode())
    lines.append("9223372036854775807 fine\n")
    with open(out_path, "w", encoding="utf-8", newline="") as f:
        f.writelines(lines)


if __name__ == "__main__":
    main()
