#!/usr/bin/env python3
"""The discriminants whose eta-quotient class polynomials the ECPP prover
computes at run time (factor/modern/class_poly_eta.cpp), beyond the tables
of tools/class_polys.py and tools/eta_class_polys.py.

At some 1,900 digits the tables' 5,145 discriminants no longer give a step:
4N = t^2 + |D| s^2 is solvable for about one D in 2h of those with
(D/N) = 1, so larger class numbers are needed. Their polynomials would make
a table of tens of megabytes; the prover computes the few it uses instead.
This list holds what it needs to choose them: {D, h, N} for every
fundamental D < 0 with
  - |D| <= --max-d and class number h <= --max-h,
  - not in the tables (h > 40 or |D| > 40,000, and not a Hilbert entry),
  - a level N in (13, 7, 5, 3, 2) with (D/N) != -1 (the first such, as
    tools/eta_class_polys.py chooses it),
  - every odd prime factor below --max-prime, so that the square roots of
    its prime discriminants modulo N are mostly those the table's groups
    took already (each new one costs a power modulo N),
sorted by (h, |D|).

The class numbers come from counting reduced forms (a, b, c), |b| <= a <= c,
b >= 0 when |b| = a or a = c, over all 4ac - b^2 <= --max-d at once (for a
fundamental D every form is primitive); the check recounts a sample of them
form by form with class_polys.reduced_forms.

    python3 tools/computed_class_polys.py > factor/modern/class_polys_computed.inc
"""
import argparse
import random
import sys

from class_polys import is_fundamental, reduced_forms
from eta_class_polys import level_for


def class_numbers(max_d):
    counts = [0] * (max_d + 1)
    a = 1
    while 3 * a * a <= max_d:
        for b in range(-a + 1, a + 1):
            # c >= a, and 4ac - b^2 <= max_d.
            c = a
            step = 4 * a
            d = 4 * a * c - b * b
            if b < 0:   # a = c with b < 0 is not reduced
                c += 1
                d += step
            while d <= max_d:
                counts[d] += 1
                d += step
        a += 1
    return counts


def odd_primes(n):
    out = []
    f = 2
    while f * f <= n:
        while n % f == 0:
            if f != 2:
                out.append(f)
            n //= f
        f += 1
    if n > 2:
        out.append(n)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-d", type=int, default=500000)
    parser.add_argument("--max-h", type=int, default=100)
    parser.add_argument("--max-prime", type=int, default=40000)
    parser.add_argument("--table-h", type=int, default=40)
    parser.add_argument("--table-d", type=int, default=40000)
    args = parser.parse_args()
    counts = class_numbers(args.max_d)
    entries = []
    for n in range(3, args.max_d + 1):
        h = counts[n]
        if h == 0 or h > args.max_h:
            continue
        if h <= args.table_h and n <= args.table_d:
            continue
        if not is_fundamental(-n):
            continue
        if any(p >= args.max_prime for p in odd_primes(n)):
            continue
        level = level_for(-n)
        if level is None:
            continue
        entries.append((h, n, level))
    entries.sort()
    rng = random.Random(19)
    for h, n, _ in rng.sample(entries, min(200, len(entries))):
        if len(reduced_forms(-n)) != h:
            raise SystemExit(f"D=-{n}: counted {h} forms, recount gives {len(reduced_forms(-n))}")
    out = sys.stdout
    out.write("// Discriminants whose eta-quotient class polynomials are computed at run\n")
    out.write(f"// time, generated and checked by tools/computed_class_polys.py (--max-d {args.max_d}\n")
    out.write(f"// --max-h {args.max_h} --max-prime {args.max_prime}); do not edit. {{D, h, N}}.\n")
    for h, n, level in entries:
        out.write(f"{{-{n}, {h}, {level}}},\n")
    sys.stderr.write(f"{len(entries)} discriminants\n")


if __name__ == "__main__":
    main()
