/* libvexolan: the factoring engine of Vexolan behind a C interface.
 *
 * A caller makes a job with its options, hands it a number (decimal or
 * hexadecimal figures, or an expression in the program's own syntax such as
 * "2p127-1" or "100!+1") and receives a result: the prime factors with their
 * exponents, how sure each one is, and how a proven prime was proven.
 *
 *     vexolan_options options;
 *     vexolan_options_init(&options);
 *     options.time_limit = 10.0;
 *     vexolan_job *job;
 *     if (vexolan_job_create(&options, &job) != VEXOLAN_OK) return 1;
 *     vexolan_result *result;
 *     vexolan_status status = vexolan_factor(job, "2^67-1", VEXOLAN_EXPRESSION, &result);
 *     if (status < 0) {
 *         fprintf(stderr, "%s: %s\n", vexolan_strerror(status), vexolan_job_message(job));
 *     } else {
 *         for (size_t i = 0; i < vexolan_result_count(result); ++i) {
 *             const vexolan_part *f = vexolan_result_part(result, i);
 *             printf("%s^%d %s\n", f->value, f->exponent, vexolan_certainty_name(f->certainty));
 *         }
 *         vexolan_result_free(result);
 *     }
 *     vexolan_job_destroy(job);
 *
 * Threads. The library keeps no state the caller can see. Separate jobs may
 * run on separate threads at once; one job runs one call at a time (a second
 * call meanwhile returns VEXOLAN_E_BUSY). vexolan_cancel may be called from
 * any thread (and from a signal handler). The modern methods of separate jobs
 * run side by side; the parts that still use the classic arithmetic's
 * process-wide state (the evaluation of an expression, the division by the
 * table of small primes, the classic methods) take a process-wide lock, so
 * those parts of two jobs run one after the other (a job waiting for the lock
 * sees its cancel or time limit once it has it). The library never reads
 * the keyboard and writes nothing on standard output or standard error.
 *
 * Results and events hold their text in memory of the library: a result's
 * strings live until vexolan_result_free, an event's until its callback
 * returns, a job's message until the job's next call.
 */
#ifndef VEXOLAN_H
#define VEXOLAN_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define VEXOLAN_API __attribute__((visibility("default")))
#else
#define VEXOLAN_API
#endif

/* The enumerations are as wide as an int in C and in C++ alike; in C++ any
 * int is a valid value of them, so that a value out of range passed in from C
 * is refused (VEXOLAN_E_ARGUMENT) rather than undefined. */
#ifdef __cplusplus
#define VEXOLAN_ENUM(name) enum name : int
#else
#define VEXOLAN_ENUM(name) enum name
#endif

#define VEXOLAN_VERSION_MAJOR 2
#define VEXOLAN_VERSION_MINOR 2

/* The largest number taken, in decimal digits: the working capacity of the
 * program's numbers, what its command line takes (before 2.1: 5001). The
 * modern methods test and prove up to this size, time allowing; the classic
 * engine's primality test stops at 5001 digits. */
#define VEXOLAN_MAX_DIGITS 10003

/* What a call says. Zero and above: a result was made; below zero: an error,
 * no result, and vexolan_job_message says what was wrong. */
typedef VEXOLAN_ENUM(vexolan_status) {
    VEXOLAN_OK = 0,          /* done: every factor found and tested */
    VEXOLAN_TIMEOUT = 1,     /* the time limit stopped the work: the result holds what was found */
    VEXOLAN_CANCELLED = 2,   /* vexolan_cancel stopped the work: the result holds what was found */
    VEXOLAN_E_ARGUMENT = -1, /* a null pointer, an option or a form out of range */
    VEXOLAN_E_SYNTAX = -2,   /* not a number of the form given, or a rejected expression */
    VEXOLAN_E_RANGE = -3,    /* more than VEXOLAN_MAX_DIGITS digits */
    VEXOLAN_E_BUSY = -4,     /* the job is already running a call (on another thread) */
    VEXOLAN_E_MEMORY = -5,   /* memory ran out: the system refused a block; the job goes on */
    VEXOLAN_E_INTERNAL = -6  /* a fault of the library itself */
} vexolan_status;

/* One line for a status: "ok", "time limit reached", "syntax error", ... */
VEXOLAN_API const char *vexolan_strerror(vexolan_status status);
/* "2.2". */
VEXOLAN_API const char *vexolan_version(void);

/* How the input text is read. */
typedef VEXOLAN_ENUM(vexolan_form) {
    VEXOLAN_DECIMAL = 0,    /* an optional sign and decimal figures: "-1234567" */
    VEXOLAN_HEXADECIMAL = 1,/* an optional sign and hexadecimal figures, no prefix: "ff" */
    VEXOLAN_EXPRESSION = 2  /* the program's expressions: "2p127-1", "5*(2+3)/2-3^(2!)", "9r8" */
} vexolan_form;

typedef VEXOLAN_ENUM(vexolan_methods) {
    /* trial division, rho, ECM, the quadratic sieve, the proofs; the classic methods last */
    VEXOLAN_MODERN = 0,
    /* the classic engine alone (continued division, the sieve, the classic proof) */
    VEXOLAN_CLASSIC = 1
} vexolan_methods;

typedef VEXOLAN_ENUM(vexolan_certainty) {
    VEXOLAN_PROVEN = 0,    /* a prime, and a proof ran (named by the factor's proof) */
    VEXOLAN_PROBABLE = 1,  /* passed the probable-prime test (BPSW), not proven */
    VEXOLAN_COMPOSITE = 2, /* known composite, left unfactored */
    VEXOLAN_NOT_TESTED = 3 /* left unfactored and untested (stopped, or the one-factor mode) */
} vexolan_certainty;

/* "proven", "probable", "composite", "not tested". */
VEXOLAN_API const char *vexolan_certainty_name(vexolan_certainty certainty);

/* The events of vexolan_factor (vexolan_prime_test has START, WARNING,
 * PROGRESS and DONE only). The modern methods' events (PIECE to PRIME) come for numbers
 * above 2^64 with VEXOLAN_MODERN; below, the whole factorisation takes
 * microseconds, and the classic engine has none of them. A caller
 * ignores the kinds it does not know: later versions may add more. */
typedef VEXOLAN_ENUM(vexolan_event_kind) {
    VEXOLAN_EVENT_START = 0,    /* the number is read: text "factoring a number of N digits" */
    VEXOLAN_EVENT_PROGRESS = 1, /* a method says how far it is: "ECM: curve 37 of 90, B1=11000" */
    VEXOLAN_EVENT_DONE = 2,     /* the work is over: text is vexolan_strerror of the status */
    VEXOLAN_EVENT_PIECE = 3,    /* a piece's test begins: value; text "testing a piece of N digits" */
    VEXOLAN_EVENT_METHOD = 4,   /* a method takes on a composite piece: method, value the piece */
    VEXOLAN_EVENT_FACTOR = 5,   /* a method found a divisor: method ("Pollard rho", "ECM", "Trial
                                   division", ...), value the divisor, text "ECM found 1234
                                   (curve 5, B1=2000)" */
    VEXOLAN_EVENT_PRIME = 6,    /* a prime is recorded: value, text "1234 ^ 2 proven (N-1)" */
    VEXOLAN_EVENT_CLASSIC = 7,  /* a step of the classic engine: method "Classic", text "Classic:
                                   continued division", "Classic: sieve near the square root",
                                   "Classic: primality proof" (since 2.1) */
    VEXOLAN_EVENT_WARNING = 8   /* the expression's division did not divide evenly: the value is
                                   the truncated quotient's (since 2.1; the result says so too,
                                   vexolan_result_inexact) */
} vexolan_event_kind;

typedef struct vexolan_event {
    vexolan_event_kind kind;
    const char *method;  /* the method of a progress, method or factor event; "" otherwise */
    const char *text;    /* one line */
    double seconds;      /* since the call began */
    const char *value;   /* the piece, divisor or prime in decimal figures; "" otherwise */
} vexolan_event;

/* Called on the thread that runs the call. It must not call the job again
 * (vexolan_cancel excepted). */
typedef void (*vexolan_event_fn)(const vexolan_event *event, void *user_data);

/* The certificate each proven prime of a result carries (since 2.2): none,
 * the native text (which vexolan_verify and `vexolan --verify` check),
 * PARI/GP's primecert form (for gp's primecertisvalid) or the Primo text. */
typedef VEXOLAN_ENUM(vexolan_certificate_form) {
    VEXOLAN_CERTIFICATE_NONE = 0,
    VEXOLAN_CERTIFICATE_NATIVE = 1,
    VEXOLAN_CERTIFICATE_PARI = 2,
    VEXOLAN_CERTIFICATE_PRIMO = 3
} vexolan_certificate_form;

typedef struct vexolan_options {
    size_t size;             /* sizeof(vexolan_options): set by vexolan_options_init */
    vexolan_methods methods; /* VEXOLAN_MODERN */
    int threads;             /* workers for ECM, the sieve and the proofs; 0 (default): all */
    double time_limit;       /* seconds for one call, 0 (default): none */
    int prove;               /* nonzero (default): prove probable primes above 2^64, budget allowing */
    int one_factor;          /* nonzero: stop at the first split (below 2^64, and with the classic
                                methods, the whole factorisation comes) */
    vexolan_event_fn on_event;   /* NULL (default): no events */
    void *user_data;             /* handed to on_event */
    double progress_interval;    /* seconds between progress events, 1.0 by default */
    /* Since 2.1 (a caller built against 2.0 has options without them, which
     * keep their defaults): ECM alone with chosen bounds. With ecm_b1 > 0
     * (10 to 10^9), each composite piece past the perfect-power test gets
     * exactly ecm_curves curves (1 to 10^9) of B1 = ecm_b1 and B2 = ecm_b2 (up
     * to 10^10; 0: the default for B1; B2 <= B1: stage 1 only) and no other
     * method: a piece they do not split is left composite. */
    unsigned long long ecm_b1;       /* 0 (default): the usual methods */
    unsigned long long ecm_b2;       /* 0 (default) */
    unsigned long long ecm_curves;   /* 1 (default) */
    /* Since 2.2 (options of 2.0 and 2.1 end before it, and make none): the
     * certificate of every proven prime, made after the factorisation
     * within the proof budget of its size and the time limit (a stop leaves
     * the parts not yet certified without one). */
    vexolan_certificate_form certificates; /* VEXOLAN_CERTIFICATE_NONE (default) */
} vexolan_options;

/* Fills the options with their defaults. */
VEXOLAN_API void vexolan_options_init(vexolan_options *options);

typedef struct vexolan_job vexolan_job;

/* A new job with a copy of the options (NULL: the defaults). */
VEXOLAN_API vexolan_status vexolan_job_create(const vexolan_options *options, vexolan_job **job);
/* Ends the job; it must not be running a call. NULL is ignored. */
VEXOLAN_API void vexolan_job_destroy(vexolan_job *job);
/* The message of the job's last call: why it failed, or "" after success;
 * after vexolan_verify, why the certificate is valid or invalid. */
VEXOLAN_API const char *vexolan_job_message(const vexolan_job *job);

/* Stops the job's running call as soon as it looks (within milliseconds),
 * which then returns VEXOLAN_CANCELLED with what it had found. A cancel that
 * comes while no call runs stops the next call at once: a cancel is never
 * lost. Any thread, async-signal-safe. */
VEXOLAN_API void vexolan_cancel(vexolan_job *job);

typedef struct vexolan_part {
    const char *value;    /* decimal figures */
    const char *hex;      /* the same value in hexadecimal figures, lower case, no prefix */
    int exponent;
    vexolan_certainty certainty;
    const char *proof;    /* how a proven prime was proven ("trial division", "N-1", ...); else "" */
    /* Since 2.2: with options.certificates, a proven prime's certificate, the
     * text of a file of that form (ending in a newline); NULL when none was
     * asked for or made (no time left; the Primo form below 2^64, which
     * needs none) and for every part that is not proven. */
    const char *certificate;
} vexolan_part;

typedef struct vexolan_result vexolan_result;

/* Factors the number (its absolute value; the sign is in the result).
 * 0, 1 and -1 have no factors. The factors come in ascending order; their
 * powers multiply to the absolute value, unfactored parts included. */
VEXOLAN_API vexolan_status vexolan_factor(vexolan_job *job, const char *input, vexolan_form form,
                                          vexolan_result **result);

/* Tests whether |number| is prime, without factoring it: the result has one
 * entry (the number, exponent 1) whose certainty is PROVEN, PROBABLE (the
 * proof did not finish within its budget, or options.prove is 0) or
 * COMPOSITE; none for 0 and 1. */
VEXOLAN_API vexolan_status vexolan_prime_test(vexolan_job *job, const char *input,
                                              vexolan_form form, vexolan_result **result);

/* Checks the native certificates in text (one or more, as a part's
 * certificate or `vexolan --certificate FILE` gives them) on their own;
 * since 2.2. *valid is 1 when every one holds, else 0; vexolan_job_message
 * then says why: a summary line for each certificate ("P is prime (4
 * steps: 3 elliptic-curve, 1 others)"), or the first failure with its line
 * or step ("line 3: ...", "step 2: ..."). A text in the PARI or Primo form is invalid (for
 * their own checkers). The job's time limit and vexolan_cancel stop the
 * check: VEXOLAN_TIMEOUT or VEXOLAN_CANCELLED, *valid 0. A check takes a
 * small fraction of the time the proof took. */
VEXOLAN_API vexolan_status vexolan_verify(vexolan_job *job, const char *text, int *valid);

VEXOLAN_API size_t vexolan_result_count(const vexolan_result *result);
/* Entry i (0 .. count-1), NULL past the end. */
VEXOLAN_API const vexolan_part *vexolan_result_part(const vexolan_result *result, size_t i);
/* -1, 0 or +1: the sign of the number. */
VEXOLAN_API int vexolan_result_sign(const vexolan_result *result);
/* The number itself (signed decimal; an expression's value). */
VEXOLAN_API const char *vexolan_result_value(const vexolan_result *result);
VEXOLAN_API const char *vexolan_result_value_hex(const vexolan_result *result);
/* 1 when no part is left unfactored and none is untested. */
VEXOLAN_API int vexolan_result_complete(const vexolan_result *result);
/* 1 when the expression's division did not divide evenly (the value is the
 * truncated quotient's, as at the program's prompt); since 2.1. */
VEXOLAN_API int vexolan_result_inexact(const vexolan_result *result);
/* Seconds the call took. */
VEXOLAN_API double vexolan_result_seconds(const vexolan_result *result);
VEXOLAN_API void vexolan_result_free(vexolan_result *result);

#ifdef __cplusplus
}
#endif

#endif /* VEXOLAN_H */
