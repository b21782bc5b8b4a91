/* A few checks for the C programs that test the installed library: each
 * CHECK counts, a failed one says where and why, and Finish prints the
 * closing line "N passed, N failed" and gives the exit status. */
#ifndef VEXOLAN_TEST_CHECK_H
#define VEXOLAN_TEST_CHECK_H
#include <stdio.h>
#include <string.h>

static int checks_passed = 0, checks_failed = 0;

#define CHECK(condition, ...)                                              \
    do {                                                                   \
        if (condition) {                                                   \
            ++checks_passed;                                               \
        } else {                                                           \
            ++checks_failed;                                               \
            fprintf(stderr, "%s:%d: failed: %s: ", __FILE__, __LINE__, #condition); \
            fprintf(stderr, __VA_ARGS__);                                  \
            fputc('\n', stderr);                                           \
        }                                                                  \
    } while (0)

#define CHECK_STR(actual, expected) \
    CHECK(strcmp((actual), (expected)) == 0, "'%s' != '%s'", (actual), (expected))

static int Finish(const char *name) {
    printf("%s: %d passed, %d failed\n", name, checks_passed, checks_failed);
    return checks_failed == 0 ? 0 : 1;
}

#endif
