/* The library as a program sees it: numbers in every form factored, with
 * their certainty, proof, sign and value; the one-factor mode, the classic
 * methods, the prime test and the events. */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <vexolan.h>

#include "check.h"
#include "../support/split_methods.h"

/* 60 digits, two primes of 30 digits far apart (no square search, no rho):
 * ECM or the quadratic sieve must split it. The sanitizer build, several
 * times slower, takes a 40-digit one. */
#ifdef VEXOLAN_SANITIZED
static const char *kSemiprime = "1181728897392074149148467765869860760197";
static const char *kSmaller = "29034207958950154789";
static const char *kLarger = "40701261734532405473";
#else
static const char *kSemiprime = "210401950731976658785493338234759730023860688657577264685649";
static const char *kSmaller = "297597784979007729199840551061";
static const char *kLarger = "707001064362149794174659420109";
#endif

struct Expected {
    const char *value;
    int exponent;
    vexolan_certainty certainty;
};

static vexolan_job *NewJob(int one, vexolan_methods methods) {
    vexolan_options options;
    vexolan_options_init(&options);
    options.threads = 2;
    options.one_factor = one;
    options.methods = methods;
    vexolan_job *job = NULL;
    vexolan_status status = vexolan_job_create(&options, &job);
    CHECK(status == VEXOLAN_OK && job != NULL, "job_create: %s", vexolan_strerror(status));
    return job;
}

/* Factors input and compares the parts with the table. */
static void Expect(vexolan_job *job, const char *input, vexolan_form form, const char *value,
                   int sign, const struct Expected *parts, size_t count, int complete) {
    vexolan_result *result = NULL;
    vexolan_status status = vexolan_factor(job, input, form, &result);
    CHECK(status == VEXOLAN_OK, "%s: %s (%s)", input, vexolan_strerror(status), vexolan_job_message(job));
    if (result == NULL) return;
    CHECK_STR(vexolan_result_value(result), value);
    CHECK(vexolan_result_sign(result) == sign, "%s: sign %d", input, vexolan_result_sign(result));
    CHECK(vexolan_result_complete(result) == complete, "%s: complete %d", input, vexolan_result_complete(result));
    CHECK(vexolan_result_count(result) == count, "%s: %zu parts, %zu expected", input,
          vexolan_result_count(result), count);
    for (size_t i = 0; i < count && i < vexolan_result_count(result); ++i) {
        const vexolan_part *part = vexolan_result_part(result, i);
        CHECK_STR(part->value, parts[i].value);
        CHECK(part->exponent == parts[i].exponent, "%s: part %zu exponent %d", input, i, part->exponent);
        CHECK(part->certainty == parts[i].certainty, "%s: part %zu is %s", input, i,
              vexolan_certainty_name(part->certainty));
        if (part->certainty == VEXOLAN_PROVEN)
            CHECK(part->proof[0] != '\0', "%s: part %zu proven without a proof's name", input, i);
        else
            CHECK_STR(part->proof, "");
    }
    CHECK(vexolan_result_part(result, count) == NULL, "%s: a part past the end", input);
    vexolan_result_free(result);
}

static void Mersenne67(void) {
    vexolan_job *job = NewJob(0, VEXOLAN_MODERN);
    const struct Expected parts[] = {{"193707721", 1, VEXOLAN_PROVEN},
                                     {"761838257287", 1, VEXOLAN_PROVEN}};
    Expect(job, "2^67-1", VEXOLAN_EXPRESSION, "147573952589676412927", 1, parts, 2, 1);
    Expect(job, "2p67-1", VEXOLAN_EXPRESSION, "147573952589676412927", 1, parts, 2, 1);
    Expect(job, "147573952589676412927", VEXOLAN_DECIMAL, "147573952589676412927", 1, parts, 2, 1);
    Expect(job, "7ffffffffffffffff", VEXOLAN_HEXADECIMAL, "147573952589676412927", 1, parts, 2, 1);
    Expect(job, "-147573952589676412927", VEXOLAN_DECIMAL, "-147573952589676412927", -1, parts, 2, 1);
    vexolan_job_destroy(job);
}

static void Semiprime(void) {
    vexolan_job *job = NewJob(0, VEXOLAN_MODERN);
    const struct Expected parts[] = {{kSmaller, 1, VEXOLAN_PROVEN}, {kLarger, 1, VEXOLAN_PROVEN}};
    Expect(job, kSemiprime, VEXOLAN_DECIMAL, kSemiprime, 1, parts, 2, 1);
    vexolan_job_destroy(job);
}

static void SmallCases(void) {
    vexolan_job *job = NewJob(0, VEXOLAN_MODERN);
    Expect(job, "0", VEXOLAN_DECIMAL, "0", 0, NULL, 0, 1);
    Expect(job, "-0", VEXOLAN_DECIMAL, "0", 0, NULL, 0, 1);
    Expect(job, "1", VEXOLAN_DECIMAL, "1", 1, NULL, 0, 1);
    Expect(job, "-1", VEXOLAN_DECIMAL, "-1", -1, NULL, 0, 1);
    const struct Expected two[] = {{"2", 1, VEXOLAN_PROVEN}};
    Expect(job, "2", VEXOLAN_DECIMAL, "2", 1, two, 1, 1);
    const struct Expected powers[] = {{"2", 10, VEXOLAN_PROVEN}, {"3", 5, VEXOLAN_PROVEN}};
    Expect(job, "2^10*3^5", VEXOLAN_EXPRESSION, "248832", 1, powers, 2, 1);
    const struct Expected nine[] = {{"1111111111111111111", 9, VEXOLAN_PROVEN}};  /* R19 is prime */
    Expect(job, "1111111111111111111^9", VEXOLAN_EXPRESSION,
           "2581174791713197179666974195574875753047743430007389206294662438464889759644591228627559757167979827726664193023833594923783186903149048474821371669891444486819591", 1, nine, 1, 1);
    vexolan_job_destroy(job);
}

/* The classic engine alone, and the one-factor mode, on 2^67-1. */
static void ModesOfWork(void) {
    vexolan_job *classic = NewJob(0, VEXOLAN_CLASSIC);
    const struct Expected parts[] = {{"193707721", 1, VEXOLAN_PROVEN},
                                     {"761838257287", 1, VEXOLAN_PROVEN}};
    Expect(classic, "2p67-1", VEXOLAN_EXPRESSION, "147573952589676412927", 1, parts, 2, 1);
    vexolan_job_destroy(classic);

    /* Above 2^64 with no factor in the table: the first split ends the work,
     * and both pieces are tested quickly (here: primes). */
    vexolan_job *one = NewJob(1, VEXOLAN_MODERN);
    vexolan_result *result = NULL;
    vexolan_status status = vexolan_factor(one, "2p67-1", VEXOLAN_EXPRESSION, &result);
    CHECK(status == VEXOLAN_OK, "one factor: %s", vexolan_strerror(status));
    CHECK(vexolan_result_count(result) == 2, "one factor: %zu parts", vexolan_result_count(result));
    /* A number with a small factor stops right after the table division:
     * 3 times the semiprime leaves the semiprime composite. */
    char input[128];
    snprintf(input, sizeof input, "3*%s", kSemiprime);
    vexolan_result_free(result);
    status = vexolan_factor(one, input, VEXOLAN_EXPRESSION, &result);
    CHECK(status == VEXOLAN_OK, "one factor: %s", vexolan_strerror(status));
    CHECK(vexolan_result_count(result) == 2, "one factor: %zu parts", vexolan_result_count(result));
    if (vexolan_result_count(result) == 2) {
        CHECK_STR(vexolan_result_part(result, 0)->value, "3");
        CHECK_STR(vexolan_result_part(result, 1)->value, kSemiprime);
        CHECK(vexolan_result_part(result, 1)->certainty == VEXOLAN_COMPOSITE, "the cofactor is %s",
              vexolan_certainty_name(vexolan_result_part(result, 1)->certainty));
        CHECK(vexolan_result_complete(result) == 0, "a composite part left: not complete");
    }
    vexolan_result_free(result);
    vexolan_job_destroy(one);
}

static void PrimeTests(void) {
    vexolan_job *job = NewJob(0, VEXOLAN_MODERN);
    const struct {
        const char *input;
        vexolan_certainty certainty;
        size_t count;
    } table[] = {
        {"2p127-1", VEXOLAN_PROVEN, 1},   /* proven by N+1 */
        {"2p67-1", VEXOLAN_COMPOSITE, 1},
        {"3215031751", VEXOLAN_COMPOSITE, 1},  /* strong pseudoprime to 2, 3, 5, 7 */
        {"2p61-1", VEXOLAN_PROVEN, 1},
        {"1", VEXOLAN_PROVEN, 0},
        {"0", VEXOLAN_PROVEN, 0},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        vexolan_result *result = NULL;
        vexolan_status status = vexolan_prime_test(job, table[i].input, VEXOLAN_EXPRESSION, &result);
        CHECK(status == VEXOLAN_OK, "%s: %s", table[i].input, vexolan_strerror(status));
        CHECK(vexolan_result_count(result) == table[i].count, "%s: %zu entries", table[i].input,
              vexolan_result_count(result));
        if (table[i].count == 1 && vexolan_result_count(result) == 1) {
            const vexolan_part *part = vexolan_result_part(result, 0);
            CHECK(part->certainty == table[i].certainty, "%s is %s", table[i].input,
                  vexolan_certainty_name(part->certainty));
        }
        vexolan_result_free(result);
    }
    vexolan_job_destroy(job);
}

struct Seen {
    int starts, progress, done, methodNamed;
    double lastSeconds;
    char methods[512]; /* "|Square search|ECM|..." as they first appear */
};

static void OnEvent(const vexolan_event *event, void *data) {
    struct Seen *seen = (struct Seen *)data;
    if (event->kind == VEXOLAN_EVENT_START) ++seen->starts;
    /* A method is named as it starts and in its progress lines (a short
     * step may end before its first one). */
    if (event->kind == VEXOLAN_EVENT_PROGRESS || event->kind == VEXOLAN_EVENT_METHOD) {
        if (event->kind == VEXOLAN_EVENT_PROGRESS) {
            ++seen->progress;
            if (event->method[0] != '\0' && strncmp(event->text, event->method, strlen(event->method)) == 0)
                ++seen->methodNamed;
        }
        char bar[80];
        snprintf(bar, sizeof bar, "|%s|", event->method);
        if (strstr(seen->methods, bar) == NULL &&
            strlen(seen->methods) + strlen(bar) < sizeof seen->methods) {
            if (seen->methods[0] != '\0') seen->methods[strlen(seen->methods) - 1] = '\0';
            strcat(seen->methods, bar);
        }
    }
    if (event->kind == VEXOLAN_EVENT_DONE) ++seen->done;
    seen->lastSeconds = event->seconds;
}

/* Progress at every chance: each number of the table goes through the
 * methods named, whose lines name them; one start event and one end. */
static void MethodsInEvents(void) {
    const struct {
        const char *input;
        const char *methods[3];
    } table[] = {
        /* No close factors, so the whole square search runs; 30-digit
         * factors are past ECM's short step at this size, so the sieve
         * ends it. */
        {"SEMIPRIME", {"Square search", "ECM", "SIQS"}},
        {"2p256+1", {"ECM", NULL, NULL}}, /* a 16-digit factor and a 62-digit prime */
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        struct Seen seen;
        memset(&seen, 0, sizeof seen);
        vexolan_options options;
        vexolan_options_init(&options);
        options.threads = 2;
        options.on_event = OnEvent;
        options.user_data = &seen;
        options.progress_interval = 0.0;
        vexolan_job *job = NULL;
        CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
        const char *input = strcmp(table[i].input, "SEMIPRIME") == 0 ? kSemiprime : table[i].input;
        vexolan_result *result = NULL;
        CHECK(vexolan_factor(job, input, VEXOLAN_EXPRESSION, &result) == VEXOLAN_OK, "%s", input);
        CHECK(vexolan_result_complete(result), "%s complete", input);
        vexolan_result_free(result);
        CHECK(seen.starts == 1 && seen.done == 1, "%s: start %d, done %d", input, seen.starts, seen.done);
        CHECK(seen.methodNamed == seen.progress, "%s: %d of %d progress lines name their method",
              input, seen.methodNamed, seen.progress);
        for (int m = 0; m < 3 && table[i].methods[m] != NULL; ++m) {
            char bar[80];
            snprintf(bar, sizeof bar, "|%s|", table[i].methods[m]);
            CHECK(strstr(seen.methods, bar) != NULL, "%s: no event of %s among %s", table[i].input,
                  table[i].methods[m], seen.methods);
        }
        vexolan_job_destroy(job);
    }
}

struct Found {
    int factors, named, pieces, methodsStarted, primes;
    const char *method;
};

static void OnFactorEvent(const vexolan_event *event, void *data) {
    struct Found *found = (struct Found *)data;
    if (event->kind == VEXOLAN_EVENT_PIECE) ++found->pieces;
    if (event->kind == VEXOLAN_EVENT_METHOD && strcmp(event->method, found->method) == 0) ++found->methodsStarted;
    if (event->kind == VEXOLAN_EVENT_PRIME && event->value[0] != '\0') ++found->primes;
    if (event->kind != VEXOLAN_EVENT_FACTOR) return;
    ++found->factors;
    /* "<method> found <value>..." */
    if (strcmp(event->method, found->method) == 0 && strncmp(event->text, event->method, strlen(event->method)) == 0 &&
        strstr(event->text, " found ") != NULL && strstr(event->text, event->value) != NULL)
        ++found->named;
}

/* One number per row of the pipeline's table: the factor event names the
 * method that split it (the row started on the piece before), and the
 * primes recorded are events too. */
static void FactorEventsNameTheMethod(void) {
    for (size_t i = 0; i < SPLIT_METHOD_CASES; ++i) {
        const struct SplitMethodCase *c = &kSplitMethodCases[i];
        struct Found found;
        memset(&found, 0, sizeof found);
        found.method = c->method;
        vexolan_options options;
        vexolan_options_init(&options);
        options.threads = 1;
        options.on_event = OnFactorEvent;
        options.user_data = &found;
        vexolan_job *job = NULL;
        CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
        vexolan_result *result = NULL;
        CHECK(vexolan_factor(job, c->value, VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "%s", c->name);
        CHECK(found.named >= 1, "%s: %d factor events, %d name %s", c->name, found.factors, found.named, c->method);
        CHECK(found.primes >= 1, "%s: no prime event", c->name);
        if (strcmp(c->method, "Trial division") != 0) {
            CHECK(found.pieces >= 1, "%s: no piece event", c->name);
            CHECK(found.methodsStarted >= 1, "%s: %s never started", c->name, c->method);
        }
        vexolan_result_free(result);
        vexolan_job_destroy(job);
    }
}

struct Heard {
    int warnings, classicSteps, classicFactors, otherFactors;
    char firstStep[128];
};

static void OnHeard(const vexolan_event *event, void *data) {
    struct Heard *heard = (struct Heard *)data;
    if (event->kind == VEXOLAN_EVENT_WARNING) ++heard->warnings;
    if (event->kind == VEXOLAN_EVENT_CLASSIC) {
        if (heard->classicSteps++ == 0) snprintf(heard->firstStep, sizeof heard->firstStep, "%s", event->text);
        CHECK_STR(event->method, "Classic");
    }
    if (event->kind == VEXOLAN_EVENT_FACTOR) {
        if (strcmp(event->method, "Classic") == 0)
            ++heard->classicFactors;
        else
            ++heard->otherFactors;
    }
}

static vexolan_job *ListeningJob(struct Heard *heard, vexolan_methods methods) {
    memset(heard, 0, sizeof *heard);
    vexolan_options options;
    vexolan_options_init(&options);
    options.threads = 2;
    options.methods = methods;
    options.on_event = OnHeard;
    options.user_data = heard;
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
    return job;
}

/* A division that leaves a remainder: the value is the truncated quotient's,
 * one warning event says so and the result too; an exact one says nothing. */
static void InexactDivision(void) {
    const struct {
        const char *input;
        const char *value;
        int inexact;
        int primeTest;
    } table[] = {
        {"5*(2+3)/2-3^(2!)", "3", 1, 0},
        {"7/2", "3", 1, 1},
        {"10/2", "5", 0, 0},
        {"2p127-1", "170141183460469231731687303715884105727", 0, 1},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        struct Heard heard;
        vexolan_job *job = ListeningJob(&heard, VEXOLAN_MODERN);
        vexolan_result *result = NULL;
        vexolan_status status = table[i].primeTest
                                    ? vexolan_prime_test(job, table[i].input, VEXOLAN_EXPRESSION, &result)
                                    : vexolan_factor(job, table[i].input, VEXOLAN_EXPRESSION, &result);
        CHECK(status == VEXOLAN_OK, "%s: %s", table[i].input, vexolan_strerror(status));
        CHECK_STR(vexolan_result_value(result), table[i].value);
        CHECK(vexolan_result_inexact(result) == table[i].inexact, "%s: inexact %d", table[i].input,
              vexolan_result_inexact(result));
        CHECK(heard.warnings == table[i].inexact, "%s: %d warnings", table[i].input, heard.warnings);
        vexolan_result_free(result);
        vexolan_job_destroy(job);
    }
    CHECK(vexolan_result_inexact(NULL) == 0, "no result, no warning");
}

/* The classic engine alone says its steps and its factors as events; beside
 * the modern methods its table division's factors are the pipeline's
 * events, not said twice. */
static void ClassicEngineEvents(void) {
    struct Heard heard;
    vexolan_job *job = ListeningJob(&heard, VEXOLAN_CLASSIC);
    vexolan_result *result = NULL;
    /* Two 10-digit primes: past the table, found by continued division. */
    CHECK(vexolan_factor(job, "1000000007*1000000009", VEXOLAN_EXPRESSION, &result) == VEXOLAN_OK, "classic");
    CHECK(vexolan_result_count(result) == 2, "%zu parts", vexolan_result_count(result));
    vexolan_result_free(result);
    CHECK(heard.classicSteps >= 1, "no classic step");
    CHECK(strncmp(heard.firstStep, "Classic: ", 9) == 0, "first step '%s'", heard.firstStep);
    CHECK(heard.classicFactors == 2 && heard.otherFactors == 0, "classic %d, other %d factor events",
          heard.classicFactors, heard.otherFactors);
    vexolan_job_destroy(job);

    job = ListeningJob(&heard, VEXOLAN_MODERN);
    CHECK(vexolan_factor(job, "2^5*3*1000000007*1000000009", VEXOLAN_EXPRESSION, &result) == VEXOLAN_OK, "modern");
    vexolan_result_free(result);
    CHECK(heard.classicFactors == 0 && heard.classicSteps == 0, "modern: classic %d factors, %d steps",
          heard.classicFactors, heard.classicSteps);
    vexolan_job_destroy(job);
}

/* ECM alone with the caller's bounds: the curves asked for and no other
 * method; what they leave is composite. Bounds out of the command line's
 * ranges, and B2 or curves without B1, are refused. */
static void EcmAlone(void) {
    const struct {
        unsigned long long b1, b2, curves;
        vexolan_status status;
    } options_table[] = {
        {11000, 0, 40, VEXOLAN_OK},
        {10, 0, 1, VEXOLAN_OK},
        {1000000000ull, 10000000000ull, 1000000000ull, VEXOLAN_OK},
        {9, 0, 1, VEXOLAN_E_ARGUMENT},
        {1000000001ull, 0, 1, VEXOLAN_E_ARGUMENT},
        {11000, 10000000001ull, 1, VEXOLAN_E_ARGUMENT},
        {11000, 0, 0, VEXOLAN_E_ARGUMENT},
        {0, 5000, 1, VEXOLAN_E_ARGUMENT},
        {0, 0, 2, VEXOLAN_E_ARGUMENT},
    };
    for (size_t i = 0; i < sizeof options_table / sizeof options_table[0]; ++i) {
        vexolan_options options;
        vexolan_options_init(&options);
        options.ecm_b1 = options_table[i].b1;
        options.ecm_b2 = options_table[i].b2;
        options.ecm_curves = options_table[i].curves;
        vexolan_job *job = NULL;
        CHECK(vexolan_job_create(&options, &job) == options_table[i].status, "B1 %llu B2 %llu curves %llu",
              options_table[i].b1, options_table[i].b2, options_table[i].curves);
        vexolan_job_destroy(job);
    }

    vexolan_options options;
    vexolan_options_init(&options);
    options.threads = 2;
    options.ecm_b1 = 11000;
    options.ecm_curves = 40;
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
    const struct Expected found[] = {{"59649589127497217", 1, VEXOLAN_PROVEN},
                                     {"5704689200685129054721", 1, VEXOLAN_PROVEN}};
    Expect(job, "2p128+1", VEXOLAN_EXPRESSION, "340282366920938463463374607431768211457", 1, found, 2, 1);
    vexolan_job_destroy(job);

    /* Two curves of stage 1 at B1 = 100 do not split a 39-digit product of
     * two 20-digit primes. */
    options.ecm_b1 = 100;
    options.ecm_b2 = 1;
    options.ecm_curves = 2;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
    vexolan_result *result = NULL;
    CHECK(vexolan_factor(job, "10000000000000012363*30000000000000000797", VEXOLAN_EXPRESSION, &result) == VEXOLAN_OK,
          "ECM alone");
    CHECK(vexolan_result_count(result) == 1 && !vexolan_result_complete(result), "left whole");
    if (vexolan_result_count(result) == 1)
        CHECK(vexolan_result_part(result, 0)->certainty == VEXOLAN_COMPOSITE, "composite");
    vexolan_result_free(result);
    vexolan_job_destroy(job);
}

/* A caller built against 2.0 knows options that end before the ECM bounds:
 * they are taken, and ECM alone stays off. */
static void OptionsOfVersion20(void) {
    vexolan_options options;
    memset(&options, 0x5a, sizeof options);  /* what 2.0's caller never wrote */
    vexolan_options_init(&options);
    options.ecm_b1 = 11000;
    options.size = offsetof(vexolan_options, ecm_b1);
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "2.0 options");
    const struct Expected parts[] = {{"3", 2, VEXOLAN_PROVEN}, {"5", 1, VEXOLAN_PROVEN}};
    Expect(job, "45", VEXOLAN_DECIMAL, "45", 1, parts, 2, 1);
    vexolan_job_destroy(job);
    options.size = offsetof(vexolan_options, ecm_b1) + 1;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_E_ARGUMENT, "a size of neither version");
}

int main(void) {
    CHECK_STR(vexolan_version(), "2.2");
    Mersenne67();
    Semiprime();
    SmallCases();
    ModesOfWork();
    PrimeTests();
    MethodsInEvents();
    FactorEventsNameTheMethod();
    InexactDivision();
    ClassicEngineEvents();
    EcmAlone();
    OptionsOfVersion20();
    return Finish("factor_test");
}
