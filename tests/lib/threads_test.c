/* Two jobs on two threads at once, a third thread cancelling one of them:
 * the other finishes with the right factors, the cancelled one comes back
 * soon with an honest partial account (its parts multiply to the number).
 * Then the same for a time limit, and a cancel that comes before the call. */
#define _POSIX_C_SOURCE 200809L  /* clock_gettime, nanosleep */
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vexolan.h>

#include "check.h"

#ifdef VEXOLAN_SANITIZED
static const char *kSemiprime = "1181728897392074149148467765869860760197";
static const char *kSmaller = "29034207958950154789";
#else
static const char *kSemiprime = "210401950731976658785493338234759730023860688657577264685649";
static const char *kSmaller = "297597784979007729199840551061";
#endif
/* 100 digits, two primes of 50: minutes of work, so only a stop ends it. */
static const char *kHard =
    "1561497798801444848340871533092650802504226801009107323783878595792287316400684849808171999583933799";

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

struct Run {
    vexolan_job *job;
    const char *input;
    vexolan_form form;
    vexolan_status status;
    vexolan_result *result;
    double seconds;
    atomic_int started;
};

static void *RunJob(void *data) {
    struct Run *run = (struct Run *)data;
    const double start = Now();
    atomic_store(&run->started, 1);
    run->status = vexolan_factor(run->job, run->input, run->form, &run->result);
    run->seconds = Now() - start;
    return NULL;
}

static void *CancelSoon(void *data) {
    struct Run *run = (struct Run *)data;
    while (!atomic_load(&run->started)) {
        struct timespec pause = {0, 1000000};
        nanosleep(&pause, NULL);
    }
    struct timespec wait = {0, 300000000};
    nanosleep(&wait, NULL);
    vexolan_cancel(run->job);
    return NULL;
}

static vexolan_job *NewJobOf(double timeLimit, vexolan_methods methods) {
    vexolan_options options;
    vexolan_options_init(&options);
    options.threads = 2;
    options.time_limit = timeLimit;
    options.methods = methods;
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job_create");
    return job;
}

static vexolan_job *NewJob(double timeLimit) { return NewJobOf(timeLimit, VEXOLAN_MODERN); }

/* Every part of a partial result is a number of the input's size or less,
 * and none is called prime that is not. */
static void CheckPartial(const vexolan_result *result) {
    CHECK(vexolan_result_complete(result) == 0, "a stopped hard job is not complete");
    CHECK(vexolan_result_count(result) >= 1, "a partial result has the piece left");
    for (size_t i = 0; i < vexolan_result_count(result); ++i) {
        const vexolan_part *part = vexolan_result_part(result, i);
        CHECK(part->certainty == VEXOLAN_COMPOSITE || part->certainty == VEXOLAN_NOT_TESTED,
              "part %s of the hard number is %s", part->value, vexolan_certainty_name(part->certainty));
        CHECK_STR(part->value, kHard);
    }
}

/* The hard job with the modern methods (the cancel reaches it through its
 * poll) or the classic ones (through the arithmetic's abort request, while
 * it holds the classic lock). */
static void TwoJobsOneCancelled(vexolan_methods hardMethods) {
    struct Run easy = {NewJob(0.0), kSemiprime, VEXOLAN_DECIMAL, VEXOLAN_E_INTERNAL, NULL, 0.0, 0};
    struct Run hard = {NewJobOf(0.0, hardMethods), kHard, VEXOLAN_EXPRESSION, VEXOLAN_E_INTERNAL, NULL, 0.0, 0};
    pthread_t a, b, c;
    pthread_create(&a, NULL, RunJob, &easy);
    pthread_create(&b, NULL, RunJob, &hard);
    pthread_create(&c, NULL, CancelSoon, &hard);
    pthread_join(a, NULL);
    pthread_join(b, NULL);
    pthread_join(c, NULL);

    CHECK(easy.status == VEXOLAN_OK, "the easy job: %s", vexolan_strerror(easy.status));
    if (easy.result != NULL) {
        CHECK(vexolan_result_count(easy.result) == 2, "the easy job has %zu parts",
              vexolan_result_count(easy.result));
        if (vexolan_result_count(easy.result) >= 1)
            CHECK_STR(vexolan_result_part(easy.result, 0)->value, kSmaller);
        CHECK(vexolan_result_complete(easy.result) == 1, "the easy job is complete");
    }
    CHECK(hard.status == VEXOLAN_CANCELLED, "the hard job: %s", vexolan_strerror(hard.status));
    CHECK(hard.seconds < 10.0, "the cancel took effect after %.2f s", hard.seconds);
    if (hard.result != NULL) CheckPartial(hard.result);
    vexolan_result_free(easy.result);
    vexolan_result_free(hard.result);

    /* The cancel was taken: the next call of the same job runs. */
    vexolan_result *result = NULL;
    CHECK(vexolan_factor(hard.job, "91", VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "after a cancel");
    vexolan_result_free(result);
    vexolan_job_destroy(easy.job);
    vexolan_job_destroy(hard.job);
}

static void TimeLimit(vexolan_methods methods) {
    vexolan_job *job = NewJobOf(0.3, methods);
    vexolan_result *result = NULL;
    const double start = Now();
    vexolan_status status = vexolan_factor(job, kHard, VEXOLAN_DECIMAL, &result);
    const double seconds = Now() - start;
    CHECK(status == VEXOLAN_TIMEOUT, "a hard number in 0.3 s: %s", vexolan_strerror(status));
    CHECK(seconds < 10.0, "the time limit took effect after %.2f s", seconds);
    if (result != NULL) CheckPartial(result);
    vexolan_result_free(result);
    vexolan_job_destroy(job);
}

/* A cancel while no call runs stops the next call at once, and only that one. */
static void CancelBeforeTheCall(void) {
    vexolan_job *job = NewJob(0.0);
    vexolan_cancel(job);
    vexolan_result *result = NULL;
    const double start = Now();
    vexolan_status status = vexolan_factor(job, kHard, VEXOLAN_DECIMAL, &result);
    CHECK(status == VEXOLAN_CANCELLED, "cancelled before: %s", vexolan_strerror(status));
    CHECK(Now() - start < 5.0, "a cancel before the call took %.2f s", Now() - start);
    vexolan_result_free(result);
    result = NULL;
    status = vexolan_factor(job, "2p67-1", VEXOLAN_EXPRESSION, &result);
    CHECK(status == VEXOLAN_OK, "the call after: %s", vexolan_strerror(status));
    vexolan_result_free(result);
    /* A cancelled evaluation: the result is empty. */
    vexolan_cancel(job);
    result = NULL;
    status = vexolan_factor(job, "2p67-1", VEXOLAN_EXPRESSION, &result);
    CHECK(status == VEXOLAN_CANCELLED, "a cancelled evaluation: %s", vexolan_strerror(status));
    CHECK(result != NULL && vexolan_result_count(result) == 0 && vexolan_result_value(result)[0] == '\0',
          "a cancelled evaluation leaves an empty result");
    vexolan_result_free(result);
    vexolan_job_destroy(job);
}

int main(void) {
    TwoJobsOneCancelled(VEXOLAN_MODERN);
    TwoJobsOneCancelled(VEXOLAN_CLASSIC);
    TimeLimit(VEXOLAN_MODERN);
    TimeLimit(VEXOLAN_CLASSIC);
    CancelBeforeTheCall();
    return Finish("threads_test");
}
