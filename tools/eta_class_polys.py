#!/usr/bin/env python3
"""Class polynomials of eta quotients for the ECPP prover: the discriminants
the Hilbert table (tools/class_polys.py) leaves out.

For a level N in (13, 7, 5, 3, 2) with (D/N) != -1, the simple eta quotient
w(tau) = (eta(tau/N) / eta(tau))^s, s = 24 / gcd(24, N - 1), takes at the
points of an N-system of forms values that are conjugate over Q(sqrt D) and
generate the Hilbert class field: the forms [A, B, C] of discriminant D, one
per class, with gcd(A, N) = 1, N | C and B = B0 (mod 2N) for one fixed B0
with B0^2 = D (mod 4N). From a reduced form [a, b, c] with N not dividing a,
[a, b + 2ak, ...] for the k with b + 2ak = B0 (mod 2N) is such a form (then
4aC = B^2 - D = 0 mod 4N); otherwise an equivalent form [c, -b, a] or
[a + b + c, b + 2c, c] is shifted the same way. The class polynomial
W(x) = prod (x - w(tau_Q)), tau_Q = (-B + sqrt D) / (2A), has coefficients
in the ring of integers of Q(sqrt D), written (u + v sqrt D) / 2 with u, v
whole numbers; v = 0 when N ramifies.

w is a root of a polynomial of degree 1 in j: j(tau) = F_N(w(tau)) with
  F_2  = (w + 16)^3 / w
  F_3  = (w + 27) (w + 3)^3 / w
  F_5  = (w^2 + 10 w + 5)^3 / w
  F_7  = (w^2 + 13 w + 49) (w^2 + 5 w + 1)^3 / w
  F_13 = (w^2 + 5 w + 13) (w^4 + 7 w^3 + 20 w^2 + 19 w + 1)^3 / w,
so the prover takes a root w of W modulo its number and j = F_N(w). The
coefficients are about 1 / (deg F_N) the size of the Hilbert polynomial's
(14 times smaller at level 13), which is what makes large class numbers
affordable. The level chosen is the first of 13, 7, 5, 3, 2 that applies.

Checked before anything is written:
  - F_N(w(tau)) = j(tau) at a point tau off the imaginary axis, every level;
  - every u, v within 1e-20 of a whole number;
  - modulo a prime p = (t^2 + |D| s^2) / 4 = 3 (mod 4), where sqrt D is
    r = D^((p+1)/4): W (with sqrt D -> r) has h distinct roots (gcd with
    x^p - x), and for a root w the curve of j = F_N(w) (or its twist) has
    p + 1 - t or p + 1 + t points: [order] P = O for random points P.

Output: a C++ table, {D, h, "u0 u1 ... | v0 v1 ...", N} for the coefficients
of x^0 .. x^(h-1) (monic), sorted by (h, |D|).

    python3 tools/eta_class_polys.py --max-h 64 --max-d 60000 -j 4 > factor/modern/class_polys_eta.inc
"""
import argparse
import math
import multiprocessing
import random
import sys

import mpmath

from class_polys import is_fundamental, is_prime, reduced_forms

LEVELS = (13, 7, 5, 3, 2)
# F_N as (numerator coefficients low degree first); the denominator is w.
def _pmul(a, b):
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return out


def _ppow(a, e):
    out = [1]
    for _ in range(e):
        out = _pmul(out, a)
    return out


NUMERATORS = {
    2: _ppow([16, 1], 3),
    3: _pmul([27, 1], _ppow([3, 1], 3)),
    5: _ppow([5, 10, 1], 3),
    7: _pmul([49, 13, 1], _ppow([1, 5, 1], 3)),
    13: _pmul([13, 5, 1], _ppow([1, 19, 20, 7, 1], 3)),
}
EXPONENT = {2: 24, 3: 12, 5: 6, 7: 4, 13: 2}
REDUCTION = {2: 3, 3: 4, 5: 6, 7: 8, 13: 14}


def eta(tau):
    """Dedekind eta by the pentagonal series."""
    mp = mpmath.mp
    q = mpmath.exp(2j * mp.pi * tau)
    eps = mpmath.mpf(10) ** (-mp.dps - 5)
    s = mpmath.mpc(1)
    n = 1
    while True:
        t1 = q ** (n * (3 * n - 1) // 2)
        s += (-1) ** n * (t1 + t1 * q ** n)
        if abs(t1) < eps:
            break
        n += 1
    return mpmath.exp(2j * mp.pi * tau / 24) * s


def quotient(tau, level):
    return (eta(tau / level) / eta(tau)) ** EXPONENT[level]


def f_level(w, level):
    num = 0
    for c in reversed(NUMERATORS[level]):
        num = num * w + c
    return num / w


def check_levels():
    mpmath.mp.dps = 40
    tau = mpmath.mpc("0.1234", "0.9")
    j = 1728 * mpmath.kleinj(tau)
    for level in LEVELS:
        v = f_level(quotient(tau, level), level)
        if abs(v - j) > abs(j) * mpmath.mpf(10) ** -30:
            raise SystemExit(f"level {level}: F_N(w(tau)) != j(tau)")


def kronecker(d, n):
    if n == 2:
        if d % 2 == 0:
            return 0
        return 1 if d % 8 in (1, 7) else -1
    r = d % n
    if r == 0:
        return 0
    return 1 if pow(r, (n - 1) // 2, n) == 1 else -1


def level_for(d):
    for level in LEVELS:
        if kronecker(d, level) != -1:
            return level
    return None


def b0_for(d, level):
    for b in range(2 * level):
        if (b * b - d) % (4 * level) == 0:
            return b
    raise SystemExit(f"D={d}: no B0 for level {level}")


def system_form(form, d, level, b0):
    a, b, c = form
    for A, B in ((a, b), (c, -b), (a + b + c, b + 2 * c), (a - b + c, b - 2 * c)):
        if math.gcd(A, level) != 1:
            continue
        # b + 2Ak = b0 (mod 2N): k = (b0 - B)/2 * A^-1 (mod N).
        k = ((b0 - B) // 2) * pow(A, -1, level) % level
        B2 = B + 2 * A * k
        C2 = (B2 * B2 - d) // (4 * A)
        assert (B2 * B2 - d) % (4 * A) == 0 and C2 % level == 0 and (B2 - b0) % (2 * level) == 0
        return A, B2, C2
    raise SystemExit(f"D={d}: no {level}-system form for {form}")


def eta_poly(d, forms, level):
    digits = sum(math.pi * math.sqrt(-d) / a for a, _, _ in forms) / math.log(10) / REDUCTION[level]
    digits += len(forms) * math.log10(2) + 40
    mpmath.mp.dps = int(digits) + 10
    b0 = b0_for(d, level)
    sq = mpmath.sqrt(mpmath.mpf(-d)) * 1j
    poly = [mpmath.mpc(1)]
    for form in forms:
        A, B, _ = system_form(form, d, level, b0)
        w = quotient((-B + sq) / (2 * A), level)
        out = [mpmath.mpc(0)] * (len(poly) + 1)
        for i, c in enumerate(poly):
            out[i + 1] += c
            out[i] -= c * w
        poly = out
    us, vs = [], []
    tol = mpmath.mpf(10) ** -20
    root_d = mpmath.sqrt(mpmath.mpf(-d))
    for c in poly:
        u_real = 2 * c.real
        v_real = 2 * c.imag / root_d
        u, v = int(mpmath.nint(u_real)), int(mpmath.nint(v_real))
        if abs(u_real - u) > tol or abs(v_real - v) > tol:
            return None
        us.append(u)
        vs.append(v)
    if us[-1] != 2 or vs[-1] != 0:
        raise SystemExit(f"D={d}: not monic")
    return us, vs


# --- the check modulo a split prime -------------------------------------

def split_prime(d):
    for s in range(1, 200):
        for t in range(1, 20000):
            v = t * t - d * s * s
            if v % 4:
                continue
            p = v // 4
            if p > 10 ** 7 and is_prime(p):
                return p, t
    raise SystemExit(f"D={d}: no split prime")


def sqrt_mod(a, p):
    """Tonelli-Shanks; a a square modulo the odd prime p."""
    a %= p
    if a == 0:
        return 0
    q, e = p - 1, 0
    while q % 2 == 0:
        q //= 2
        e += 1
    z = 2
    while pow(z, (p - 1) // 2, p) != p - 1:
        z += 1
    x, b, c, m = pow(a, (q + 1) // 2, p), pow(a, q, p), pow(z, q, p), e
    while b != 1:
        i, t = 0, b
        while t != 1:
            t = t * t % p
            i += 1
        s = pow(c, 1 << (m - i - 1), p)
        x, c = x * s % p, s * s % p
        b, m = b * c % p, i
    return x


def ptrim(a):
    while a and a[-1] == 0:
        a.pop()
    return a


def pmod(a, m, p):
    a = [x % p for x in a]
    inv = pow(m[-1], -1, p)
    while len(a) >= len(m):
        lead = a[-1] * inv % p
        shift = len(a) - len(m)
        for i in range(len(m)):
            a[shift + i] = (a[shift + i] - lead * m[i]) % p
        ptrim(a)
        if len(a) >= len(m) and a[-1] == 0:
            a.pop()
    return ptrim(a)


def pmulmod(a, b, m, p):
    if not a or not b:
        return []
    out = [0] * (len(a) + len(b) - 1)
    for i, x in enumerate(a):
        for j, y in enumerate(b):
            out[i + j] += x * y
    return pmod(out, m, p)


def ppowmod(base, e, m, p):
    result = [1]
    while e:
        if e & 1:
            result = pmulmod(result, base, m, p)
        base = pmulmod(base, base, m, p)
        e >>= 1
    return result


def pgcd(a, b, p):
    a, b = ptrim([x % p for x in a]), ptrim([x % p for x in b])
    while b:
        a, b = b, pmod(a, b, p)
    inv = pow(a[-1], -1, p)
    return [x * inv % p for x in a]


def pdiv(f, g, p):
    f = list(f)
    inv = pow(g[-1], -1, p)
    q = [0] * (len(f) - len(g) + 1)
    for k in range(len(f) - len(g), -1, -1):
        lead = f[k + len(g) - 1] * inv % p
        q[k] = lead
        for i in range(len(g)):
            f[k + i] = (f[k + i] - lead * g[i]) % p
    return q


def one_root(f, p, rng):
    while len(f) > 2:
        delta = rng.randrange(p)
        g = ppowmod([delta, 1], (p - 1) // 2, f, p)
        g = g + [0] * max(0, 1 - len(g))
        g[0] = (g[0] - 1) % p
        g = ptrim(g)
        if not g:
            continue
        d = pgcd(f, g, p)
        if 1 < len(d) < len(f):
            other = pdiv(f, d, p)
            f = d if len(d) <= len(other) else other
    return -f[0] * pow(f[1], -1, p) % p


def ec_mul(k, point, a, p):
    """k P on y^2 = x^3 + a x + b, affine; None is O."""
    def add(P, Q):
        if P is None:
            return Q
        if Q is None:
            return P
        if P[0] == Q[0]:
            if (P[1] + Q[1]) % p == 0:
                return None
            lam = (3 * P[0] * P[0] + a) * pow(2 * P[1], -1, p) % p
        else:
            lam = (Q[1] - P[1]) * pow(Q[0] - P[0], -1, p) % p
        x = (lam * lam - P[0] - Q[0]) % p
        return x, (lam * (P[0] - x) - P[1]) % p
    result = None
    while k:
        if k & 1:
            result = add(result, point)
        point = add(point, point)
        k >>= 1
    return result


def check_split(d, level, us, vs, rng):
    h = len(us) - 1
    p, t = split_prime(d)
    r = sqrt_mod(d, p)
    assert r * r % p == d % p
    inv2 = pow(2, -1, p)
    poly = [(u + v * r) * inv2 % p for u, v in zip(us, vs)]
    xp = ppowmod([0, 1], p, poly, p)
    xp = xp + [0] * max(0, 2 - len(xp))
    xp[1] = (xp[1] - 1) % p
    xp = ptrim(xp)
    roots = h if not xp else len(pgcd(poly, xp, p)) - 1
    if roots != h:
        raise SystemExit(f"D={d}: W mod {p} has {roots} roots, expected {h}")
    w = one_root(poly, p, rng)
    num = 0
    for c in reversed(NUMERATORS[level]):
        num = (num * w + c) % p
    j = num * pow(w, -1, p) % p
    u = (1728 - j) % p
    a0, b0 = 3 * j * u % p, 2 * j * u * u % p
    for _ in range(3):
        while True:
            x0 = rng.randrange(1, p)
            g = (x0 ** 3 + a0 * x0 + b0) % p
            if g:
                break
        a = a0 * g * g % p
        point = (x0 * g % p, g * g % p)
        if ec_mul(p + 1 - t, point, a, p) is not None and ec_mul(p + 1 + t, point, a, p) is not None:
            raise SystemExit(f"D={d}: the curve of a root mod {p} has neither order")


def work(task):
    n, max_h, hilbert_h, hilbert_d = task
    d = -n
    forms = reduced_forms(d)
    if len(forms) > max_h or (len(forms) <= hilbert_h and n <= hilbert_d):
        return None
    level = level_for(d)
    if level is None:
        return None
    result = eta_poly(d, forms, level)
    if result is None:
        return ("fail", n, level)
    us, vs = result
    check_split(d, level, us, vs, random.Random(n))
    return (len(forms), n, level, us, vs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--max-h", type=int, default=64)
    parser.add_argument("--max-d", type=int, default=60000)
    parser.add_argument("--hilbert-h", type=int, default=16, help="class numbers the Hilbert table covers")
    parser.add_argument("--hilbert-d", type=int, default=12000, help="|D| the Hilbert table covers")
    parser.add_argument("-j", type=int, default=1)
    args = parser.parse_args()
    check_levels()
    ns = []
    for n in range(5, args.max_d + 1):
        if is_fundamental(-n):
            ns.append((n, args.max_h, args.hilbert_h, args.hilbert_d))
    with multiprocessing.Pool(args.j) as pool:
        results = pool.map(work, ns, chunksize=16)
    entries = []
    for r in results:
        if r is None:
            continue
        if r[0] == "fail":
            sys.stderr.write(f"D=-{r[1]}: level {r[2]} gives no integral polynomial; left out\n")
            continue
        entries.append(r)
    entries.sort()
    out = sys.stdout
    out.write("// Class polynomials of eta quotients, generated and checked by\n")
    out.write(f"// tools/eta_class_polys.py (--max-h {args.max_h} --max-d {args.max_d}); do not edit.\n")
    out.write("// {D, h, \"u_0 .. u_(h-1) | v_0 .. v_(h-1)\", N}: coefficient i is (u_i + v_i sqrt D) / 2.\n")
    for h, n, level, us, vs in entries:
        text = " ".join(str(u) for u in us[:-1])
        if any(vs):
            text += " | " + " ".join(str(v) for v in vs[:-1])
        out.write(f"{{-{n}, {h}, \"{text}\", {level}}},\n")
    sys.stderr.write(f"{len(entries)} polynomials\n")


if __name__ == "__main__":
    main()
