// Oracles for the prover's tests, on GMP and gp: points multiplied on a
// curve over F_p, whether a j-invariant's curve (or its twist) has a given
// number of points, and gp's verdict on a certificate in its own form.
//
// The curve checks work in affine coordinates with GMP's own arithmetic, so
// they share nothing with the prover's Montgomery code they judge; a random
// point killed by one of p + 1 -+ t on each of two tries is strong evidence
// for that order (a wrong j gives it with probability about 1/p).
#pragma once

#include <gmp.h>

#include <string>
#include <vector>

namespace vtest {

// [k] P on y^2 = x^3 + a x + b over F_p in affine coordinates; false when
// the result is the point at infinity.
inline bool MultiplyIsFinite(const mpz_t k, const mpz_t px, const mpz_t py, const mpz_t a, const mpz_t p) {
    mpz_t rx, ry, qx, qy, lam, t, u;
    mpz_inits(rx, ry, qx, qy, lam, t, u, nullptr);
    bool r_finite = false;
    mpz_set(qx, px);
    mpz_set(qy, py);
    bool q_finite = true;
    // Adds (x2, y2) into (x1, y1); finite flags by reference.
    auto add = [&](mpz_t x1, mpz_t y1, bool& f1, const mpz_t x2, const mpz_t y2, bool f2) {
        if (!f2) return;
        if (!f1) {
            mpz_set(x1, x2);
            mpz_set(y1, y2);
            f1 = true;
            return;
        }
        if (mpz_cmp(x1, x2) == 0) {
            mpz_add(t, y1, y2);
            mpz_mod(t, t, p);
            if (mpz_sgn(t) == 0) {
                f1 = false;
                return;
            }
            mpz_mul(lam, x1, x1);
            mpz_mul_ui(lam, lam, 3);
            mpz_add(lam, lam, a);
            mpz_mul_ui(u, y1, 2);
        } else {
            mpz_sub(lam, y2, y1);
            mpz_sub(u, x2, x1);
        }
        mpz_mod(u, u, p);
        mpz_invert(u, u, p);
        mpz_mul(lam, lam, u);
        mpz_mod(lam, lam, p);
        mpz_mul(t, lam, lam);
        mpz_sub(t, t, x1);
        mpz_sub(t, t, x2);
        mpz_mod(t, t, p);   // x3
        mpz_sub(u, x1, t);
        mpz_mul(u, u, lam);
        mpz_sub(y1, u, y1);
        mpz_mod(y1, y1, p);
        mpz_set(x1, t);
    };
    for (mp_bitcnt_t bit = 0; bit < mpz_sizeinbase(k, 2); ++bit) {
        if (mpz_tstbit(k, bit)) add(rx, ry, r_finite, qx, qy, q_finite);
        mpz_t dx, dy;
        mpz_init_set(dx, qx);
        mpz_init_set(dy, qy);
        add(qx, qy, q_finite, dx, dy, q_finite);
        mpz_clears(dx, dy, nullptr);
    }
    mpz_clears(rx, ry, qx, qy, lam, t, u, nullptr);
    return r_finite;
}

// True when the curve of j-invariant j over F_p, or its quadratic twist, has
// p + 1 - t or p + 1 + t points, by two random points (both must be killed
// by one of the two orders).
inline bool CurveHasOrder(const std::string& j_text, const mpz_t p, const mpz_t t, gmp_randstate_t state) {
    mpz_t j, u, a0, b0, x0, g, a, px, py, order_minus, order_plus;
    mpz_inits(j, u, a0, b0, x0, g, a, px, py, order_minus, order_plus, nullptr);
    mpz_set_str(j, j_text.c_str(), 10);
    mpz_ui_sub(u, 1728, j);
    mpz_mul(a0, j, u);
    mpz_mul_ui(a0, a0, 3);
    mpz_mod(a0, a0, p);
    mpz_mul(b0, j, u);
    mpz_mul(b0, b0, u);
    mpz_mul_ui(b0, b0, 2);
    mpz_mod(b0, b0, p);
    mpz_add_ui(order_minus, p, 1);
    mpz_add(order_plus, order_minus, t);
    mpz_sub(order_minus, order_minus, t);
    bool all = true;
    for (int point = 0; point < 2; ++point) {
        // The twist by g = x0^3 + a0 x0 + b0 holds (x0 g, g^2).
        mpz_urandomm(x0, state, p);
        mpz_mul(g, x0, x0);
        mpz_add(g, g, a0);
        mpz_mul(g, g, x0);
        mpz_add(g, g, b0);
        mpz_mod(g, g, p);
        if (mpz_sgn(g) == 0) continue;
        mpz_mul(a, g, g);
        mpz_mul(a, a, a0);
        mpz_mod(a, a, p);
        mpz_mul(px, x0, g);
        mpz_mod(px, px, p);
        mpz_mul(py, g, g);
        mpz_mod(py, py, p);
        const bool killed = !MultiplyIsFinite(order_minus, px, py, a, p) || !MultiplyIsFinite(order_plus, px, py, a, p);
        all = all && killed;
    }
    mpz_clears(j, u, a0, b0, x0, g, a, px, py, order_minus, order_plus, nullptr);
    return all;
}

// A prime p = (t^2 + |D| s^2) / 4 of about t_bits * 2 bits, so that p splits
// into principal ideals of discriminant D and D's class polynomial has roots
// modulo p (t grows from 2^t_bits + start; s = 2 when |D| = 7 mod 8, where
// (t^2 + |D|)/4 is always even); t set too.
inline std::string SplitPrime(int d, unsigned t_bits, unsigned long start, mpz_t t) {
    const unsigned long s = (-d) % 8 == 7 ? 2 : 1;
    mpz_t p, v;
    mpz_inits(p, v, nullptr);
    mpz_set_ui(t, 1);
    mpz_mul_2exp(t, t, t_bits);
    mpz_add_ui(t, t, start);
    if (mpz_odd_p(t) != static_cast<int>((s * s * static_cast<unsigned long>(-d)) & 1)) mpz_add_ui(t, t, 1);
    for (;;) {
        mpz_mul(p, t, t);
        mpz_add_ui(p, p, s * s * static_cast<unsigned long>(-d));
        if (mpz_divisible_2exp_p(p, 2)) {
            mpz_tdiv_q_2exp(v, p, 2);
            if (mpz_probab_prime_p(v, 30)) break;
        }
        mpz_add_ui(t, t, 2);
    }
    std::vector<char> buffer(mpz_sizeinbase(v, 10) + 2);
    mpz_get_str(buffer.data(), 10, v);
    mpz_clears(p, v, nullptr);
    return buffer.data();
}

// True when gp is on the PATH.
bool GpInstalled();

// gp's output for a script (quiet, no start-up file, stack to 1 GB), trailing
// blanks and newlines removed; empty when gp cannot be run.
std::string RunGp(const std::string& script);

// gp's verdict on a PARI-form certificate: "1" valid, "0" invalid.
std::string GpVerdict(const std::string& certificate);

}  // namespace vtest
