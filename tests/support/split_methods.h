/* One number per splitting method of the pipeline's table (and the table
 * division before it), which that method splits first, for the tests that
 * check that the event of a factor found names the method, as each front
 * end receives it: the pipeline's receiver and the prompt's lines
 * (tests/factor), the command line's -v (tests/e2e), the library's callback
 * (tests/lib, in C: this header is plain C as well as C++).
 *
 * The numbers are above 2^64, where every front end runs the methods. */
#ifndef VEXOLAN_TESTS_SPLIT_METHODS_H
#define VEXOLAN_TESTS_SPLIT_METHODS_H

struct SplitMethodCase {
    const char *name;    /* the case, as a test's name */
    const char *value;   /* decimal figures */
    const char *method;  /* the event's method: the table's row */
    const char *how;     /* how -v names it: "found D (N digits) by HOW" */
};

static const struct SplitMethodCase kSplitMethodCases[] = {
    /* 2^64 * 3^41: the table's primes, then nothing is left. */
    {"TrialDivision", "672808029771005150108072916419239477248", "Trial division", "trial division"},
    /* The cube of a 50-digit prime. */
    {"PerfectPower",
     "1000000000000000000000000000000000000000000000002700000000000000000000000000000000000000000000002"
     "430000000000000000000000000000000000000000000000729",
     "Perfect power", "perfect power"},
    /* Two factors near 3.2 * 10^19, close together. */
    {"SquareSearch", "1024000000000079012928000001524180368893", "Square search", "square search"},
    /* 2^67 - 1 = 193707721 * 761838257287. */
    {"Rho", "147573952589676412927", "Pollard rho", "Pollard rho"},
    /* 10^12 + 39 times 2^127 - 1: rho's short run misses the 13-digit
     * factor, the curves find it. */
    {"Ecm", "170141183467104737886645603753419910571919480123353", "ECM", "ECM (curve "},
    /* 2^128 + 1: the curves' short run for 39 digits misses 17 and 22
     * digits, the sieve splits it. */
    {"Siqs", "340282366920938463463374607431768211457", "SIQS", "SIQS"},
};

#define SPLIT_METHOD_CASES (sizeof kSplitMethodCases / sizeof kSplitMethodCases[0])

#endif
