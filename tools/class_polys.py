#!/usr/bin/env python3
"""Hilbert class polynomials H_D(x) for the discriminants the ECPP prover uses.

H_D(x) = prod over the reduced primitive forms (a, b, c) of discriminant D
of (x - j(tau)), tau = (-b + sqrt(D)) / (2a). Its coefficients are integers;
j(tau) is evaluated by floating point at a precision chosen from the size of
the result: |j(tau)| is about exp(pi sqrt|D| / a), so the coefficients have at
most sum(pi sqrt|D| / a) / ln 10 + h log10 2 digits, and 40 guard digits
beyond that make the rounding safe.

Each polynomial is checked before it is written:
  - every coefficient is within 1e-20 of an integer and the imaginary parts
    vanish (a wrong precision or form list shows here at once);
  - modulo a prime p = (t^2 + |D| s^2) / 4 (p splits into principal ideals, so
    H_D splits into h distinct linear factors mod p when p does not divide
    its discriminant) gcd(x^p - x, H_D) has degree h;
  - the known small cases: H_-3 = x, H_-4 = x - 1728, H_-7 = x + 3375.

Output: a C++ table, one entry per fundamental discriminant D with
|D| <= --max-d and class number h <= --max-h, sorted by (h, |D|); the
coefficients of x^0 .. x^(h-1) in decimal (the polynomial is monic).

    python3 tools/class_polys.py --max-h 12 --max-d 3000 > factor/modern/class_polys.inc
"""
import argparse
import math
import sys

import mpmath


def is_fundamental(d):
    """Fundamental discriminant d < 0."""
    if d % 4 == 1:
        m = -d
        f = 2
        while f * f <= m:
            if m % (f * f) == 0:
                return False
            f += 1
        return True
    if d % 4 == 0:
        m = d // 4
        if m % 4 not in (2, 3):
            return False
        m = -m
        f = 2
        while f * f <= m:
            if m % (f * f) == 0:
                return False
            f += 1
        return True
    return False


def reduced_forms(d):
    """Reduced primitive forms (a, b, c), b^2 - 4ac = d < 0."""
    forms = []
    a = 1
    while 3 * a * a <= -d:
        for b in range(-a + 1, a + 1):
            if (b * b - d) % (4 * a):
                continue
            c = (b * b - d) // (4 * a)
            if c < a:
                continue
            if b < 0 and (a == c):
                continue
            if math.gcd(math.gcd(a, abs(b)), c) != 1:
                continue
            forms.append((a, b, c))
        a += 1
    return forms


def poly_mul_linear(poly, root):
    """poly * (x - root); poly low degree first."""
    out = [mpmath.mpc(0)] * (len(poly) + 1)
    for i, c in enumerate(poly):
        out[i + 1] += c
        out[i] -= c * root
    return out


def hilbert(d, forms):
    digits = sum(math.pi * math.sqrt(-d) / a for a, _, _ in forms) / math.log(10)
    digits += len(forms) * math.log10(2) + 40
    mpmath.mp.dps = int(digits) + 10
    sq = mpmath.sqrt(mpmath.mpf(-d)) * 1j
    poly = [mpmath.mpc(1)]
    for a, b, _ in forms:
        tau = (-b + sq) / (2 * a)
        j = 1728 * mpmath.kleinj(tau)
        poly = poly_mul_linear(poly, j)
    coeffs = []
    for c in poly:
        r = int(mpmath.nint(c.real))
        if abs(c.real - r) > mpmath.mpf(10) ** -20 or abs(c.imag) > mpmath.mpf(10) ** -20:
            raise SystemExit(f"D={d}: coefficient not an integer ({c})")
        coeffs.append(r)
    if coeffs[-1] != 1:
        raise SystemExit(f"D={d}: not monic")
    return coeffs


def split_prime(d):
    """A prime p = (t^2 + |D| s^2)/4 above 10^6."""
    for s in range(1, 10000):
        for t in range(1, 10000):
            v = t * t - d * s * s
            if v % 4:
                continue
            p = v // 4
            if p > 10 ** 6 and is_prime(p):
                return p
    raise SystemExit(f"D={d}: no split prime")


def is_prime(n):
    if n < 2:
        return False
    for q in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % q == 0:
            return n == q
    e, s = n - 1, 0
    while e % 2 == 0:
        e //= 2
        s += 1
    for a in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        x = pow(a, e, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def pmod(a, m, p):
    """a mod m over F_p, m monic; lists low degree first."""
    a = [x % p for x in a]
    while len(a) >= len(m):
        lead = a[-1]
        shift = len(a) - len(m)
        for i in range(len(m)):
            a[shift + i] = (a[shift + i] - lead * m[i]) % p
        a.pop()
    while a and a[-1] == 0:
        a.pop()
    return a


def pmulmod(a, b, m, p):
    if not a or not b:
        return []
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return pmod(out, m, p)


def pgcd_degree(a, b, p):
    a = pmod(a, [1], p) if False else [x % p for x in a]
    while a and a[-1] == 0:
        a.pop()
    while b:
        inv = pow(b[-1], p - 2, p)
        bm = [x * inv % p for x in b]
        a, b = b, pmod(a, bm, p)
        a = [x * pow(a[-1], p - 2, p) % p for x in a] if a else a
    return len(a) - 1


def check_split(d, coeffs):
    h = len(coeffs) - 1
    p = split_prime(d)
    m = [c % p for c in coeffs]
    # x^p mod H by repeated squaring.
    result, base, e = [1], [0, 1], p
    while e:
        if e & 1:
            result = pmulmod(result, base, m, p)
        base = pmulmod(base, base, m, p)
        e >>= 1
    xp_minus_x = result + [0] * max(0, 2 - len(result))
    xp_minus_x[1] = (xp_minus_x[1] - 1) % p
    while xp_minus_x and xp_minus_x[-1] == 0:
        xp_minus_x.pop()
    deg = h if not xp_minus_x else pgcd_degree(m, xp_minus_x, p)
    # Distinct roots unless p divides the discriminant of H (then the degree is smaller).
    if deg != h:
        raise SystemExit(f"D={d}: H mod {p} has {deg} roots, expected {h}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-h", type=int, default=12)
    parser.add_argument("--max-d", type=int, default=3000)
    args = parser.parse_args()
    entries = []
    for n in range(3, args.max_d + 1):
        d = -n
        if not is_fundamental(d):
            continue
        forms = reduced_forms(d)
        if len(forms) > args.max_h:
            continue
        coeffs = hilbert(d, forms)
        check_split(d, coeffs)
        entries.append((len(forms), n, coeffs))
    known = {3: [0, 1], 4: [-1728, 1], 7: [3375, 1]}
    for h, n, coeffs in entries:
        if n in known and coeffs != known[n]:
            raise SystemExit(f"D=-{n}: expected {known[n]}")
    entries.sort()
    out = sys.stdout
    out.write("// Hilbert class polynomials, generated and checked by tools/class_polys.py\n")
    out.write(f"// (--max-h {args.max_h} --max-d {args.max_d}); do not edit. One entry per\n")
    out.write("// fundamental discriminant: {D, h, coefficients of x^0 .. x^(h-1)}, monic.\n")
    for h, n, coeffs in entries:
        text = " ".join(str(c) for c in coeffs[:-1])
        out.write(f"{{-{n}, {h}, \"{text}\"}},\n")
    sys.stderr.write(f"{len(entries)} polynomials\n")


if __name__ == "__main__":
    main()
