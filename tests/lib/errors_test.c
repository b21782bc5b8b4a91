/* Errors as codes with messages: bad input of every form, numbers too large,
 * null pointers, options out of range, a job called twice at once. */
#define _POSIX_C_SOURCE 200809L  /* clock_gettime, nanosleep */
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vexolan.h>

#include "check.h"

/* Drives the C interface into its refusals and checks the status, the message and the returned
   pointer, then shows that the nearest good input is still taken. BadInput works through texts and
   size limits on one job, so it also shows that a job stays usable after errors. NullsAndOptions
   covers pointers and job options, BusyJob runs two threads against one job, and Names compares
   the status texts. The functions share only the counters of CHECK, which Finish turns into the
   exit status. */
static void BadInput(void) {
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(NULL, &job) == VEXOLAN_OK, "job_create with the defaults");
    const struct {
        const char *input;
        vexolan_form form;
        vexolan_status status;
        const char *message; /* a part of the message */
    } table[] = {
        {"", VEXOLAN_DECIMAL, VEXOLAN_E_SYNTAX, "not a decimal integer"},
        {"12a", VEXOLAN_DECIMAL, VEXOLAN_E_SYNTAX, "not a decimal integer"},
        {" 12", VEXOLAN_DECIMAL, VEXOLAN_E_SYNTAX, "not a decimal integer"},
        {"--5", VEXOLAN_DECIMAL, VEXOLAN_E_SYNTAX, "not a decimal integer"},
        {"0x1f", VEXOLAN_HEXADECIMAL, VEXOLAN_E_SYNTAX, "not a hexadecimal integer"},
        {"-", VEXOLAN_HEXADECIMAL, VEXOLAN_E_SYNTAX, "not a hexadecimal integer"},
        {"", VEXOLAN_EXPRESSION, VEXOLAN_E_SYNTAX, "Expression expected"},
        {"2+", VEXOLAN_EXPRESSION, VEXOLAN_E_SYNTAX, ""},
        {"2)", VEXOLAN_EXPRESSION, VEXOLAN_E_SYNTAX, "Unkown Operation"},
        {"1/0", VEXOLAN_EXPRESSION, VEXOLAN_E_SYNTAX, ""},
        /* Past the working numbers the evaluator refuses it, as the command
         * line does. */
        {"10^10003", VEXOLAN_EXPRESSION, VEXOLAN_E_SYNTAX, "Multiplication overflow"},
        {"12", (vexolan_form)7, VEXOLAN_E_ARGUMENT, "form"},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        /* Holds its own address, a value that is not null, so the NULL found afterwards must have
           been written by the call. */
        vexolan_result *result = (vexolan_result *)&result; /* must come back NULL */
        vexolan_status status = vexolan_factor(job, table[i].input, table[i].form, &result);
        CHECK(status == table[i].status, "'%s': %s (%s)", table[i].input, vexolan_strerror(status),
              vexolan_job_message(job));
        CHECK(result == NULL, "'%s': an error leaves no result", table[i].input);
        /* An empty text in the table matches any message, so the second condition makes those rows
           still demand some words. The message is read here because the prime test below runs on
           the same job and may replace it. */
        CHECK(strstr(vexolan_job_message(job), table[i].message) != NULL && vexolan_job_message(job)[0] != '\0',
              "'%s': message '%s'", table[i].input, vexolan_job_message(job));
        status = vexolan_prime_test(job, table[i].input, table[i].form, &result);
        CHECK(status == table[i].status, "prime test '%s': %s", table[i].input, vexolan_strerror(status));
    }
    /* A million figures are refused at once, before any conversion. */
    char *many = malloc(1000001);
    memset(many, '7', 1000000);
    many[1000000] = '\0';
    vexolan_result *refused = NULL;
    CHECK(vexolan_factor(job, many, VEXOLAN_DECIMAL, &refused) == VEXOLAN_E_RANGE, "a million digits");
    CHECK(vexolan_factor(job, many, VEXOLAN_HEXADECIMAL, &refused) == VEXOLAN_E_RANGE, "a million hex figures");
    /* The text is still a million characters long, yet the answer must now be a syntax error: a
       bad character counts before the length does. */
    many[0] = 'x';
    CHECK(vexolan_factor(job, many, VEXOLAN_DECIMAL, &refused) == VEXOLAN_E_SYNTAX, "a long bad number");
    free(many);
    /* 8308 hexadecimal figures: 10,003 digits or 10,004. */
    char hex[8310];
    memset(hex, '0', 8309);
    /* hex now reads 1 and 8307 zeros, which is 16^8307, and hex + 1 skips the 1 and leaves only
       zeros. Leading zeros must not count towards the size. */
    hex[0] = '1';
    hex[8308] = '\0';
    CHECK(vexolan_prime_test(job, hex + 1, VEXOLAN_HEXADECIMAL, &refused) == VEXOLAN_OK, "0: 8307 zeros");
    vexolan_result_free(refused);
    CHECK(vexolan_prime_test(job, hex, VEXOLAN_HEXADECIMAL, &refused) == VEXOLAN_OK, "16^8307: 10,003 digits");
    vexolan_result_free(refused);
    /* Overwrites the 8308 figures and keeps the terminator at index 8308. The length is the same
       as that of 16^8307 above, but the value has one decimal digit more, so the number of figures
       alone cannot decide. */
    memset(hex, 'f', 8308);
    CHECK(vexolan_prime_test(job, hex, VEXOLAN_HEXADECIMAL, &refused) == VEXOLAN_E_RANGE, "16^8308-1: 10,004 digits");
    /* The command line's working numbers: 10,003 digits are taken and
     * factored (10^10002 by the table division at once), 10,004 are not. */
    char *digits = malloc(10005);
    memset(digits, '0', 10004);
    /* A 1 and 10,003 zeros, that is 10^10003 with 10,004 digits. Ending the text at index 10003
       further down drops one zero and gives 10^10002, the longest length taken. */
    digits[0] = '1';
    digits[10004] = '\0';
    vexolan_result *result = NULL;
    CHECK(vexolan_factor(job, digits, VEXOLAN_DECIMAL, &result) == VEXOLAN_E_RANGE, "10,004 digits");
    CHECK(strstr(vexolan_job_message(job), "more than 10003 digits") != NULL, "'%s'", vexolan_job_message(job));
    digits[10003] = '\0';
    CHECK(vexolan_factor(job, digits, VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "10^10002: %s",
          vexolan_job_message(job));
    CHECK(vexolan_result_count(result) == 2 && vexolan_result_part(result, 0)->exponent == 10002 &&
              vexolan_result_part(result, 1)->exponent == 10002 && vexolan_result_complete(result),
          "10^10002 = 2^10002 5^10002");
    vexolan_result_free(result);
    memset(digits, '1', 10003);  /* the repunit of 10,003 ones, tested within 0.2 s */
    vexolan_options quick;
    vexolan_options_init(&quick);
    quick.time_limit = 0.2;
    vexolan_job *limited = NULL;
    CHECK(vexolan_job_create(&quick, &limited) == VEXOLAN_OK, "job_create");
    vexolan_status status = vexolan_prime_test(limited, digits, VEXOLAN_DECIMAL, &result);
    /* Looks only at the sign of the status and does not ask for VEXOLAN_OK, since it depends on
       the machine whether 0.2 s are enough. */
    CHECK(status >= 0, "10,003 digits: %s", vexolan_strerror(status));
    vexolan_result_free(result);
    vexolan_job_destroy(limited);
    free(digits);
    /* After an error the message is cleared by the next good call. */
    result = NULL;
    CHECK(vexolan_factor(job, "12", VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "12");
    CHECK_STR(vexolan_job_message(job), "");
    vexolan_result_free(result);
    vexolan_job_destroy(job);
}

static void NullsAndOptions(void) {
    vexolan_result *result = NULL;
    CHECK(vexolan_factor(NULL, "12", VEXOLAN_DECIMAL, &result) == VEXOLAN_E_ARGUMENT, "null job");
    CHECK(vexolan_job_create(NULL, NULL) == VEXOLAN_E_ARGUMENT, "null job pointer");
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(NULL, &job) == VEXOLAN_OK, "defaults");
    CHECK(vexolan_factor(job, NULL, VEXOLAN_DECIMAL, &result) == VEXOLAN_E_ARGUMENT, "null input");
    CHECK(vexolan_factor(job, "12", VEXOLAN_DECIMAL, NULL) == VEXOLAN_E_ARGUMENT, "null result");
    CHECK(vexolan_result_count(NULL) == 0 && vexolan_result_part(NULL, 0) == NULL, "null result reads");
    vexolan_job_destroy(job);
    /* These two calls return nothing to check; they pass by coming back, as a crash would end the
       program before Finish prints its line. */
    vexolan_job_destroy(NULL);
    vexolan_cancel(NULL);

    /* Options out of range, each alone. */
    for (int spoil = 0; spoil < 7; ++spoil) {
        vexolan_options options;
        vexolan_options_init(&options);
        switch (spoil) {
            case 0: options.threads = -1; break;
            case 1: options.threads = 100000; break;
            case 2: options.time_limit = -1.0; break;
            /* Infinity in IEEE arithmetic: it is not negative, so a test for the sign alone would
               let it through. */
            case 3: options.time_limit = 1.0 / 0.0; break;
            case 4: options.methods = (vexolan_methods)5; break;
            case 5: options.progress_interval = -0.5; break;
            case 6: options.size = 8; break;  /* options of another version */
        }
        vexolan_job *spoiled = (vexolan_job *)&spoiled;
        CHECK(vexolan_job_create(&options, &spoiled) == VEXOLAN_E_ARGUMENT, "spoiled option %d", spoil);
        CHECK(spoiled == NULL, "spoiled option %d made a job", spoil);
    }
}

/* Shared by BusyJob and the thread in RunLong. The job is set before the thread starts and status
   is read after the join, so both can be plain fields; started is written and read while both
   threads run and has to be atomic. */
struct Busy {
    vexolan_job *job;
    atomic_int started;
    vexolan_status status;
};

/* The call's first event: by then it holds the job. */
static void MarkStarted(const vexolan_event *event, void *data) {
    if (event->kind == VEXOLAN_EVENT_START) atomic_store(&((struct Busy *)data)->started, 1);
}

static void *RunLong(void *data) {
    struct Busy *busy = (struct Busy *)data;
    vexolan_result *result = NULL;
    /* The 100-digit number has to keep the job at work until the second call and the cancel have
       come. One that is factored quickly would let the second call succeed and the first end with
       VEXOLAN_OK. */
    busy->status = vexolan_factor(busy->job,
        "1561497798801444848340871533092650802504226801009107323783878595792287316400684849808171999583933799",
        VEXOLAN_DECIMAL, &result);
    vexolan_result_free(result);
    return NULL;
}

/* A second call on a job that runs one is refused; the first goes on. The
 * second comes once the first has begun (its start event), however late a
 * busy machine lets that be. */
static void BusyJob(void) {
    /* The status starts as an error that the test does not expect, so VEXOLAN_CANCELLED at the end
       must come from the call. The struct lives on this stack, which is why the thread is joined
       before the function returns. */
    struct Busy busy = {NULL, 0, VEXOLAN_E_INTERNAL};
    vexolan_options options;
    vexolan_options_init(&options);
    options.on_event = MarkStarted;
    options.user_data = &busy;
    CHECK(vexolan_job_create(&options, &busy.job) == VEXOLAN_OK, "job_create");
    pthread_t thread;
    pthread_create(&thread, NULL, RunLong, &busy);
    /* Sleeps 1 ms (1,000,000 ns) between looks, so that the waiting takes little processor time
       from the factoring. */
    while (!atomic_load(&busy.started)) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    vexolan_result *result = NULL;
    CHECK(vexolan_factor(busy.job, "12", VEXOLAN_DECIMAL, &result) == VEXOLAN_E_BUSY, "a busy job");
    CHECK(result == NULL, "a busy job makes no result");
    /* Only after the busy check, because a cancelled first call could release the job before the
       second one reaches it. */
    vexolan_cancel(busy.job);
    /* The join comes before status is read and before the job is destroyed, as the thread uses
       both until it ends. */
    pthread_join(thread, NULL);
    CHECK(busy.status == VEXOLAN_CANCELLED, "the first call: %s", vexolan_strerror(busy.status));
    vexolan_job_destroy(busy.job);
}

static void Names(void) {
    const vexolan_status statuses[] = {VEXOLAN_OK, VEXOLAN_TIMEOUT, VEXOLAN_CANCELLED,
                                       VEXOLAN_E_ARGUMENT, VEXOLAN_E_SYNTAX, VEXOLAN_E_RANGE,
                                       VEXOLAN_E_BUSY, VEXOLAN_E_MEMORY, VEXOLAN_E_INTERNAL};
    for (size_t i = 0; i < sizeof statuses / sizeof statuses[0]; ++i) {
        /* With j below i each pair is compared once and no status with itself: 9 statuses make 36
           comparisons. */
        for (size_t j = 0; j < i; ++j)
            CHECK(strcmp(vexolan_strerror(statuses[i]), vexolan_strerror(statuses[j])) != 0,
                  "two statuses share '%s'", vexolan_strerror(statuses[i]));
    }
    CHECK_STR(vexolan_strerror((vexolan_status)42), "unknown status");
    CHECK_STR(vexolan_certainty_name(VEXOLAN_NOT_TESTED), "not tested");
}

int main(void) {
    BadInput();
    NullsAndOptions();
    BusyJob();
    Names();
    return Finish("errors_test");
}
