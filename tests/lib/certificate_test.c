/* Certificates through the C interface: each proven part of a result
 * carries its certificate in the form asked for, vexolan_verify accepts it
 * and rejects it corrupted, the installed program's --verify agrees, and a
 * caller built against 2.1 (its shorter options) gets none. */
#define _POSIX_C_SOURCE 200809L /* mkstemp, fdopen */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vexolan.h>

#include "check.h"

/* The first prime above 10^59: proven by ECPP steps. */
static const char *const kPrime60 = "100000000000000000000000000000000000000000000000000000000019";

static vexolan_job *NewJob(vexolan_certificate_form form) {
    vexolan_options options;
    vexolan_options_init(&options);
    options.certificates = form;
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job with certificates %d", (int)form);
    return job;
}

/* The certificate of the one part of a prime's result (a copy), or NULL. */
static char *CertificateOf(vexolan_job *job, const char *prime) {
    vexolan_result *result = NULL;
    vexolan_status status = vexolan_factor(job, prime, VEXOLAN_DECIMAL, &result);
    CHECK(status == VEXOLAN_OK, "factor %s: %s", prime, vexolan_job_message(job));
    if (status != VEXOLAN_OK) return NULL;
    CHECK(vexolan_result_count(result) == 1, "%s is one part", prime);
    const vexolan_part *part = vexolan_result_part(result, 0);
    char *copy = NULL;
    if (part != NULL && part->certainty == VEXOLAN_PROVEN && part->certificate != NULL)
        copy = strdup(part->certificate);
    vexolan_result_free(result);
    return copy;
}

/* The status of the installed program's --verify on the text; -1 when the
 * program is not known (said so). */
static int ProgramVerifies(const char *text) {
    const char *program = getenv("VEXOLAN_PROGRAM");
    if (program == NULL || access(program, X_OK) != 0) {
        printf("skipped: the program's --verify (VEXOLAN_PROGRAM names no program)\n");
        return -1;
    }
    char path[] = "/tmp/vexolan-certificate-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    FILE *file = fdopen(fd, "w");
    fputs(text, file);
    fclose(file);
    char command[4096];
    snprintf(command, sizeof command, "'%s' --verify %s >/dev/null 2>&1", program, path);
    int status = system(command);
    unlink(path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static void NativeCertificatesHoldAndCorruptedOnesDoNot(void) {
    vexolan_job *job = NewJob(VEXOLAN_CERTIFICATE_NATIVE);
    const char *primes[] = {"7", "1000000007", "18446744073709551629", "170141183460469231731687303715884105727",
                            kPrime60};
    for (size_t i = 0; i < sizeof primes / sizeof primes[0]; ++i) {
        char *text = CertificateOf(job, primes[i]);
        CHECK(text != NULL, "%s has a certificate", primes[i]);
        if (text == NULL) continue;
        char head[256];
        snprintf(head, sizeof head, "vexolan primality certificate 1\nprime %s\n", primes[i]);
        CHECK(strncmp(text, head, strlen(head)) == 0, "%s: begins '%.60s'", primes[i], text);
        CHECK(text[strlen(text) - 1] == '\n', "%s: ends in a newline", primes[i]);
        int valid = -1;
        CHECK(vexolan_verify(job, text, &valid) == VEXOLAN_OK && valid == 1, "%s: valid (%s)", primes[i],
              vexolan_job_message(job));
        CHECK(strstr(vexolan_job_message(job), "is prime") != NULL, "%s: '%s'", primes[i], vexolan_job_message(job));
        const int program = ProgramVerifies(text);
        CHECK(program == -1 || program == 0, "%s: vexolan --verify says %d", primes[i], program);
        /* The last figure of the last number before "end" one higher (or
         * lower): the proven prime of a step or one of its fields changes. */
        char *end = strstr(text, "\nend");
        if (end != NULL && end > text) {
            char *figure = end - 1;
            *figure = *figure == '9' ? '8' : (char)(*figure + 1);
            valid = -1;
            CHECK(vexolan_verify(job, text, &valid) == VEXOLAN_OK && valid == 0, "%s corrupted: invalid", primes[i]);
            CHECK(strstr(vexolan_job_message(job), "step") != NULL || strstr(vexolan_job_message(job), "line") != NULL,
                  "%s corrupted: says where: '%s'", primes[i], vexolan_job_message(job));
            const int rejected = ProgramVerifies(text);
            CHECK(rejected == -1 || rejected == 1, "%s corrupted: vexolan --verify says %d", primes[i], rejected);
        }
        free(text);
    }
    vexolan_job_destroy(job);
}

static void VerifyRefusals(void) {
    vexolan_job *job = NewJob(VEXOLAN_CERTIFICATE_NONE);
    const struct {
        const char *text;
        const char *why; /* a part of the message */
    } table[] = {
        {"", "empty"},
        {"hello\n", "line 1"},
        {"vexolan primality certificate 1\nprime 15\nstep trial\nN 15\nend\n", ""},
        {"[[100000000000000000000000000000000000000000000000000000000019, 1, 2, 3, [4, 5]]]\n", "PARI"},
        {"[PRIMO - Primality Certificate]\nFormat=4\n", "Primo"},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        int valid = -1;
        CHECK(vexolan_verify(job, table[i].text, &valid) == VEXOLAN_OK && valid == 0, "row %zu invalid", i);
        CHECK(vexolan_job_message(job)[0] != '\0' && strstr(vexolan_job_message(job), table[i].why) != NULL,
              "row %zu: '%s'", i, vexolan_job_message(job));
    }
    int valid = -1;
    CHECK(vexolan_verify(NULL, "x", &valid) == VEXOLAN_E_ARGUMENT && valid == 0, "no job");
    CHECK(vexolan_verify(job, NULL, &valid) == VEXOLAN_E_ARGUMENT, "no text");
    CHECK(vexolan_verify(job, "x", NULL) == VEXOLAN_E_ARGUMENT, "no verdict");
    /* A cancel that came before the call stops it, and is taken back. */
    vexolan_job *maker = NewJob(VEXOLAN_CERTIFICATE_NATIVE);
    char *text = CertificateOf(maker, kPrime60);
    vexolan_job_destroy(maker);
    if (text != NULL) {
        vexolan_cancel(job);
        valid = -1;
        CHECK(vexolan_verify(job, text, &valid) == VEXOLAN_CANCELLED && valid == 0, "cancelled: %s",
              vexolan_job_message(job));
        CHECK(vexolan_verify(job, text, &valid) == VEXOLAN_OK && valid == 1, "after the cancel: %s",
              vexolan_job_message(job));
        /* A time limit passed before the first look stops it too. */
        vexolan_options options;
        vexolan_options_init(&options);
        options.time_limit = 1e-9;
        vexolan_job *hurried = NULL;
        CHECK(vexolan_job_create(&options, &hurried) == VEXOLAN_OK, "job with a time limit");
        valid = -1;
        CHECK(vexolan_verify(hurried, text, &valid) == VEXOLAN_TIMEOUT && valid == 0, "timed out: %s",
              vexolan_job_message(hurried));
        vexolan_job_destroy(hurried);
        free(text);
    }
    vexolan_job_destroy(job);
}

static void FormsAndParts(void) {
    /* No form asked for, or a part not proven: NULL. */
    vexolan_job *none = NewJob(VEXOLAN_CERTIFICATE_NONE);
    char *text = CertificateOf(none, "1000000007");
    CHECK(text == NULL, "no certificate unless asked");
    free(text);
    vexolan_job_destroy(none);

    vexolan_options options;
    vexolan_options_init(&options);
    options.certificates = VEXOLAN_CERTIFICATE_NATIVE;
    options.prove = 0;
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "job without proofs");
    vexolan_result *result = NULL;
    /* Without proofs the Mersenne prime is probable: no certificate. */
    CHECK(vexolan_factor(job, "2p127-1", VEXOLAN_EXPRESSION, &result) == VEXOLAN_OK, "2p127-1 unproven");
    if (result != NULL) {
        const vexolan_part *part = vexolan_result_part(result, 0);
        CHECK(part->certainty == VEXOLAN_PROBABLE && part->certificate == NULL, "a probable prime has none");
        vexolan_result_free(result);
    }
    vexolan_job_destroy(job);

    /* Every proven part of a factorisation, the composite ones not. */
    job = NewJob(VEXOLAN_CERTIFICATE_NATIVE);
    result = NULL;
    CHECK(vexolan_factor(job, "12", VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "12");
    for (size_t i = 0; result != NULL && i < vexolan_result_count(result); ++i) {
        const vexolan_part *part = vexolan_result_part(result, i);
        CHECK(part->certificate != NULL && strstr(part->certificate, "step trial") != NULL, "12: part %s: %s",
              part->value, part->certificate ? part->certificate : "NULL");
    }
    vexolan_result_free(result);
    /* The prime test gives its prime's certificate too. */
    result = NULL;
    CHECK(vexolan_prime_test(job, kPrime60, VEXOLAN_DECIMAL, &result) == VEXOLAN_OK, "prime test");
    if (result != NULL) {
        const vexolan_part *part = vexolan_result_part(result, 0);
        CHECK(part->certainty == VEXOLAN_PROVEN && part->certificate != NULL, "the prime test's certificate");
        vexolan_result_free(result);
    }
    vexolan_job_destroy(job);

    /* The exports: PARI's list of steps, Primo's sections; Primo takes no
     * prime below 2^64. */
    job = NewJob(VEXOLAN_CERTIFICATE_PARI);
    text = CertificateOf(job, kPrime60);
    CHECK(text != NULL && strncmp(text, "[[", 2) == 0, "PARI: '%.40s'", text ? text : "NULL");
    free(text);
    vexolan_job_destroy(job);
    job = NewJob(VEXOLAN_CERTIFICATE_PRIMO);
    text = CertificateOf(job, kPrime60);
    CHECK(text != NULL && strncmp(text, "[PRIMO - Primality Certificate]", 31) == 0, "Primo: '%.40s'",
          text ? text : "NULL");
    free(text);
    text = CertificateOf(job, "1000000007");
    CHECK(text == NULL, "Primo: none below 2^64");
    free(text);
    vexolan_job_destroy(job);
}

static void OlderCallersAndBadForms(void) {
    vexolan_options options;
    vexolan_options_init(&options);
    options.certificates = VEXOLAN_CERTIFICATE_NATIVE;
    /* A caller built against 2.1: its options end before the form. */
    options.size = offsetof(vexolan_options, certificates);
    vexolan_job *job = NULL;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_OK, "2.1's options are taken");
    char *text = CertificateOf(job, "1000000007");
    CHECK(text == NULL, "2.1's options ask for no certificate");
    free(text);
    vexolan_job_destroy(job);
    vexolan_options_init(&options);
    options.certificates = (vexolan_certificate_form)4;
    job = (vexolan_job *)&job;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_E_ARGUMENT && job == NULL, "form 4 refused");
    options.certificates = (vexolan_certificate_form)-1;
    CHECK(vexolan_job_create(&options, &job) == VEXOLAN_E_ARGUMENT, "form -1 refused");
    CHECK_STR(vexolan_version(), "2.2");
    CHECK(VEXOLAN_VERSION_MAJOR == 2 && VEXOLAN_VERSION_MINOR == 2, "the header says 2.2");
}

int main(void) {
    NativeCertificatesHoldAndCorruptedOnesDoNot();
    VerifyRefusals();
    FormsAndParts();
    OlderCallersAndBadForms();
    return Finish("certificate");
}
