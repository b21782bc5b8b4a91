// Test and benchmark support: random primes of a given size, made by GMP as
// the next prime after a random number of that many decimal digits (below
// 9 * 10^(digits-1), so the next prime keeps the size).
#pragma once
#include <gmp.h>

#include <string>

namespace vtest {

inline std::string RandomPrimeDecimal(gmp_randstate_t state, int digits) {
    mpz_t low, x;
    mpz_inits(low, x, nullptr);
    mpz_ui_pow_ui(low, 10, static_cast<unsigned long>(digits - 1));
    mpz_urandomm(x, state, low);
    mpz_mul_ui(x, x, 8);
    mpz_add(x, x, low);
    mpz_nextprime(x, x);
    std::string figures(mpz_sizeinbase(x, 10) + 2, '\0');
    mpz_get_str(figures.data(), 10, x);
    figures.resize(figures.find('\0'));
    mpz_clears(low, x, nullptr);
    return figures;
}

}  // namespace vtest
