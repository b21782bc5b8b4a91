"""The Python module vexolan as a script meets it.

The factorisations are checked against numbers built from known primes: the
primes come from sympy where it is installed, else from GMP (through ctypes),
and the test is skipped with a message when neither is there. The random
cases print their seed.
"""

import ctypes
import ctypes.util
import doctest
import os
import random
import signal
import sys
import threading
import time
import unittest

import vexolan

SANITIZED = os.environ.get("VEXOLAN_SANITIZED") == "1"


def _time_scale():
    """How much longer than on a quiet machine a stop may take before it
    counts as missed: 4 under the sanitizers, or VEXOLAN_TEST_TIME_SCALE
    (a number of at least 1), as in the C++ tests."""
    try:
        value = float(os.environ.get("VEXOLAN_TEST_TIME_SCALE", ""))
        if value >= 1:
            return value
    except ValueError:
        pass
    return 4.0 if SANITIZED else 1.0


# Seconds within which a stop (time limit, interrupt, exception) ends the work.
STOP_BOUND = 10 * _time_scale()
# 60 digits, two primes of 30 digits far apart: ECM or the sieve must split it.
# The sanitizer build, several times slower, takes one of 40 digits.
if not SANITIZED:
    SEMIPRIME = 210401950731976658785493338234759730023860688657577264685649
    SEMIPRIME_FACTORS = [(297597784979007729199840551061, 1), (707001064362149794174659420109, 1)]
else:
    SEMIPRIME = 1181728897392074149148467765869860760197
    SEMIPRIME_FACTORS = [(29034207958950154789, 1), (40701261734532405473, 1)]
# 100 digits, two primes of 50: minutes of work, only a stop ends it.
HARD = int("1561497798801444848340871533092650802504226801009107323783878595792287316400684849"
           "808171999583933799")


class _Gmp:
    """The few functions of GMP the tests need, through ctypes."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        # getattr: a name with two leading underscores would be mangled in a class.
        self.init, self.clear, self.set_str, self.get_str, self.probab_prime, self.next = (
            getattr(lib, "__gmpz_" + name)
            for name in ("init", "clear", "set_str", "get_str", "probab_prime_p", "nextprime"))
        self.get_str.restype = ctypes.c_void_p
        self.probab_prime.restype = ctypes.c_int
        self.free = ctypes.CDLL(None).free

    def _mpz(self, n):
        z = ctypes.create_string_buffer(32)  # an mpz_t is 16 bytes
        self.init(z)
        self.set_str(z, ("%x" % n).encode(), 16)
        return z

    def _int(self, z):
        text = self.get_str(None, 16, z)
        value = int(ctypes.string_at(text).decode(), 16)
        self.free(ctypes.c_void_p(text))
        return value

    def isprime(self, n):
        z = self._mpz(n)
        answer = self.probab_prime(z, 40) > 0
        self.clear(z)
        return answer

    def nextprime(self, n):
        z = self._mpz(n)
        self.next(z, z)
        value = self._int(z)
        self.clear(z)
        return value


def _oracle():
    """(name, isprime, nextprime) of the reference, or None."""
    try:
        import sympy
        return "sympy", sympy.isprime, sympy.nextprime
    except ImportError:
        pass
    path = ctypes.util.find_library("gmp")
    if path:
        try:
            gmp = _Gmp(path)
            return "GMP", gmp.isprime, gmp.nextprime
        except (OSError, AttributeError):
            pass
    return None


ORACLE = _oracle()
NO_ORACLE = "neither sympy nor GMP is installed for this interpreter (%s)" % sys.executable


@unittest.skipIf(ORACLE is None, NO_ORACLE)
class FactorTable(unittest.TestCase):
    """Numbers built from primes of every size the tests can afford, in one table."""

    def table(self):
        _, _, nextprime = ORACLE
        seed = int(os.environ.get("VEXOLAN_TEST_SEED", "0")) or random.randrange(1, 2**32)
        print("\nFactorTable seed %d (VEXOLAN_TEST_SEED repeats it)" % seed, file=sys.stderr)
        rnd = random.Random(seed)
        cases = []
        # Fixed: powers, the edges of one and two machine words.
        for primes in ([2], [2] * 64, [3] * 40, [2**61 - 1], [2**61 - 1] * 3,
                       [nextprime(2**64)], [nextprime(2**64), nextprime(2**63)],
                       [nextprime(2**32)] * 2, [65537, 65537, 65539]):
            cases.append(primes)
        # Random: a few primes of random sizes; the largest pair kept to what
        # ECM finds in a moment.
        for _ in range(12 if not SANITIZED else 4):
            count = rnd.randint(1, 4)
            primes = []
            for _ in range(count):
                digits = rnd.choice([1, 2, 5, 9, 12, 16, 20])
                low = 10 ** (digits - 1)
                primes.append(nextprime(rnd.randrange(low, 10 * low)))
            primes.extend([primes[0]] * rnd.randint(0, 2))
            cases.append(primes)
        return cases

    def test_factorisations_match_the_primes_they_were_built_from(self):
        name, isprime, _ = ORACLE
        for primes in self.table():
            n = 1
            for p in primes:
                n *= p
            expected = sorted((p, primes.count(p)) for p in set(primes))
            with self.subTest(n=n, oracle=name):
                self.assertEqual(vexolan.factor(n, threads=2), expected)
                self.assertEqual(vexolan.factor(-n, threads=2), [(-1, 1)] + expected)
                self.assertEqual(vexolan.factor(str(n)), expected)  # a decimal is an expression too
                full = vexolan.factor_full(n, threads=2)
                self.assertTrue(full.complete)
                self.assertEqual(full.value, n)
                for part in full.parts:
                    self.assertTrue(isprime(part.value))
                    self.assertEqual(part.certainty, "proven", part)
                    self.assertTrue(part.proof, part)
                self.assertEqual(vexolan.is_prime(n), len(primes) == 1)

    def test_the_semiprime(self):
        self.assertEqual(vexolan.factor(SEMIPRIME, threads=2), SEMIPRIME_FACTORS)

    def test_no_composite_is_called_prime(self):
        name, isprime, _ = ORACLE
        # Strong pseudoprimes to several bases, Carmichael numbers, squares of primes.
        for n in (2047, 3215031751, 561, 41041, 3825123056546413051,
                  318665857834031151167461, 3317044064679887385961981,
                  (2**61 - 1) ** 2, 1000000007 * 1000000009):
            with self.subTest(n=n, oracle=name):
                self.assertFalse(isprime(n))
                self.assertFalse(vexolan.is_prime(n))
                self.assertFalse(vexolan.is_prime(n, prove=False))


class Conventions(unittest.TestCase):
    def test_zero_one_and_negative_numbers(self):
        self.assertEqual(vexolan.factor(1), [])
        self.assertEqual(vexolan.factor(-1), [(-1, 1)])
        self.assertEqual(vexolan.factor(-12), [(-1, 1), (2, 2), (3, 1)])
        with self.assertRaises(ValueError):
            vexolan.factor(0)
        zero = vexolan.factor_full(0)
        self.assertEqual((zero.value, zero.parts, zero.complete), (0, (), True))
        for n in (-7, -1, 0, 1):
            self.assertFalse(vexolan.is_prime(n))
        self.assertTrue(vexolan.is_prime(2))

    def test_expressions(self):
        table = [("2p67-1", [(193707721, 1), (761838257287, 1)]),
                 ("2^10*3^5", [(2, 10), (3, 5)]),
                 ("5*(2+3)/2-3^(2!)", [(3, 1)]),
                 ("10!", [(2, 8), (3, 4), (5, 2), (7, 1)]),
                 ("-6", [(-1, 1), (2, 1), (3, 1)])]
        for text, expected in table:
            with self.subTest(text=text):
                self.assertEqual(vexolan.factor(text), expected)
        self.assertTrue(vexolan.is_prime("2p127-1"))

    def test_numbers_beyond_the_decimal_conversion_limit_of_python(self):
        # 4817 digits: more than int() converts from decimal by default.
        self.assertEqual(vexolan.factor(2**16000), [(2, 16000)])
        self.assertEqual(vexolan.factor(-(3**10000) * 7), [(-1, 1), (3, 10000), (7, 1)])

    def test_bad_input(self):
        for bad in ("2+", "2)", "", "1/0", "hello"):
            with self.subTest(text=bad), self.assertRaises(ValueError):
                vexolan.factor(bad)
        # The command line's working numbers: 10,003 digits, no more.
        self.assertEqual(vexolan.MAX_DIGITS, 10003)
        self.assertEqual(vexolan.factor(10**10002), [(2, 10002), (5, 10002)])
        with self.assertRaisesRegex(ValueError, "10003"):
            vexolan.factor(10**10003)
        for wrong in (1.5, None, b"12", True, [12]):
            with self.subTest(value=wrong), self.assertRaises(TypeError):
                vexolan.factor(wrong)
        with self.assertRaises(ValueError):
            vexolan.factor(12, threads=0)
        with self.assertRaises(ValueError):
            vexolan.factor(12, timeout=-1)

    def test_certainty_and_proof(self):
        full = vexolan.factor_full("2p127-1")
        self.assertEqual(len(full.parts), 1)
        self.assertEqual(full.parts[0].certainty, "proven")
        self.assertIn(full.parts[0].proof, ("N-1", "N+1"))
        unproven = vexolan.factor_full("2p127-1", prove=False)
        self.assertEqual(unproven.parts[0].certainty, "probable")
        self.assertIsNone(unproven.parts[0].proof)
        self.assertTrue(unproven.complete)
        self.assertTrue(vexolan.is_prime(2**127 - 1, prove=False))

    def test_one_factor(self):
        parts = vexolan.factor(3 * SEMIPRIME, one=True)
        self.assertEqual(parts, [(3, 1), (SEMIPRIME, 1)])
        full = vexolan.factor_full(3 * SEMIPRIME, one=True)
        self.assertEqual(full.parts[1].certainty, "composite")
        self.assertFalse(full.complete)

    def test_classic_methods(self):
        full = vexolan.factor_full("2p67-1", classic=True)
        self.assertEqual(full.factors(), [(193707721, 1), (761838257287, 1)])


class Stopping(unittest.TestCase):
    def test_timeout_raises_with_what_was_found(self):
        start = time.monotonic()
        with self.assertRaises(vexolan.Incomplete) as caught:
            vexolan.factor(7 * HARD, timeout=0.3, threads=2)
        self.assertLess(time.monotonic() - start, STOP_BOUND)
        result = caught.exception.result
        self.assertFalse(result.complete)
        self.assertEqual(result.status, "time limit reached")
        self.assertEqual(result.parts[0], vexolan.Part(7, 1, "proven", "trial division"))
        self.assertEqual([p.value for p in result.parts[1:]], [HARD])
        self.assertIn(result.parts[1].certainty, ("composite", "not tested"))
        self.assertIsInstance(caught.exception, TimeoutError)
        full = vexolan.factor_full(HARD, timeout=0.3, threads=2)
        self.assertFalse(full.complete)

    def test_keyboard_interrupt_cancels_the_work(self):
        if threading.current_thread() is not threading.main_thread():
            self.skipTest("signals reach the main thread only")
        # A test runner started in the background may have SIGINT ignored.
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        try:
            timer = threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT))
            start = time.monotonic()
            timer.start()
            with self.assertRaises(KeyboardInterrupt):
                vexolan.factor(HARD, threads=2)
            self.assertLess(time.monotonic() - start, STOP_BOUND)
            timer.join()
        finally:
            signal.signal(signal.SIGINT, previous)
        # The module is usable afterwards.
        self.assertEqual(vexolan.factor(91), [(7, 1), (13, 1)])

    def test_other_threads_run_while_the_engine_works(self):
        counted = [0]
        stop = threading.Event()

        def count():
            while not stop.is_set():
                counted[0] += 1

        counter = threading.Thread(target=count)
        counter.start()
        try:
            time.sleep(0.05)
            before = counted[0]
            full = vexolan.factor_full(HARD, timeout=1.0, threads=2)
            during = counted[0] - before
        finally:
            stop.set()
            counter.join()
        self.assertFalse(full.complete)
        # Holding the GIL for the second of work would leave the counter still.
        self.assertGreater(during, 10000)

    def test_two_threads_factor_at_once(self):
        answers = {}

        def work(name, n):
            answers[name] = vexolan.factor(n, threads=2)

        threads = [threading.Thread(target=work, args=("semiprime", SEMIPRIME)),
                   threading.Thread(target=work, args=("mersenne", "2p67-1"))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(answers["semiprime"], SEMIPRIME_FACTORS)
        self.assertEqual(answers["mersenne"], [(193707721, 1), (761838257287, 1)])


class Progress(unittest.TestCase):
    def test_events_name_their_methods(self):
        events = []
        full = vexolan.factor_full(SEMIPRIME, threads=2, progress=events.append,
                                   progress_interval=0.0)
        self.assertTrue(full.complete)
        kinds = [e.kind for e in events]
        self.assertEqual((kinds[0], kinds[-1]), ("start", "done"))
        self.assertEqual(kinds.count("start") + kinds.count("done"), 2)
        # Each method is named as it starts; a short step may end before
        # its first progress line.
        methods = {e.method for e in events if e.kind in ("progress", "method")}
        self.assertTrue({"Square search", "ECM", "SIQS"} <= methods, methods)
        for e in events:
            if e.kind == "progress":
                self.assertTrue(e.text.startswith(e.method + ":"), e)
        self.assertEqual(sorted(e.seconds for e in events), [e.seconds for e in events])

    def test_the_factor_found_names_its_method(self):
        # 2^67 - 1: rho splits it; the pieces, the method, the factor and
        # the primes come as events of their own kinds.
        events = []
        full = vexolan.factor_full(2**67 - 1, threads=1, progress=events.append)
        self.assertTrue(full.complete)
        found = [e for e in events if e.kind == "factor"]
        self.assertEqual([e.method for e in found], ["Pollard rho"], events)
        self.assertTrue(found[0].text.startswith("Pollard rho found "), found[0])
        self.assertIn("Pollard rho", {e.method for e in events if e.kind == "method"})
        self.assertTrue(any(e.kind == "piece" for e in events), events)
        primes = [e.text for e in events if e.kind == "prime"]
        self.assertEqual(sorted(primes), ["193707721 ^ 1 proven (BPSW below 2^64)",
                                          "761838257287 ^ 1 proven (BPSW below 2^64)"])

    def test_classic_steps_and_the_inexact_division_are_events(self):
        # Two 10-digit primes: the classic engine alone names its steps and
        # its factors; 5*(2+3)/2 divides with a remainder: a warning first.
        events = []
        full = vexolan.factor_full("1000000007*1000000009", classic=True, progress=events.append)
        self.assertEqual(full.factors(), [(1000000007, 1), (1000000009, 1)])
        self.assertTrue(any(e.kind == "classic" and e.text.startswith("Classic: ") for e in events), events)
        self.assertEqual(sorted(e.text for e in events if e.kind == "factor"),
                         ["Classic found 1000000007 ^ 1", "Classic found 1000000009 ^ 1"])
        events = []
        full = vexolan.factor_full("5*(2+3)/2-3^(2!)", progress=events.append)
        self.assertEqual(full.value, 3)
        self.assertTrue(full.inexact)
        self.assertEqual([e.kind for e in events][:2], ["start", "warning"], events)
        self.assertFalse(vexolan.factor_full("10/2").inexact)

    def test_an_exception_in_the_callable_stops_the_work(self):
        class Enough(Exception):
            pass

        def stop(event):
            if event.kind == "progress":
                raise Enough

        start = time.monotonic()
        with self.assertRaises(Enough):
            vexolan.factor_full(HARD, threads=2, progress=stop, progress_interval=0.0)
        self.assertLess(time.monotonic() - start, STOP_BOUND)
        with self.assertRaises(TypeError):
            vexolan.factor_full(12, progress=42)


# The first prime above 10^59: its certificate has elliptic-curve steps.
PRIME60 = 10**59 + 19


class Certificates(unittest.TestCase):
    def test_each_proven_part_carries_one_that_verify_accepts(self):
        # Trial division, BPSW below 2^64, N+1 (a Mersenne prime), ECPP.
        for n in (12, 2**61 - 1, 2**127 - 1, PRIME60, (2**89 - 1) * 10007):
            with self.subTest(n=n):
                result = vexolan.factor_full(n, certificate="native")
                self.assertTrue(result.parts)
                for part in result.parts:
                    self.assertEqual(part.certainty, "proven")
                    head = "vexolan primality certificate 1\nprime %d\n" % part.value
                    self.assertTrue(part.certificate.startswith(head), part.certificate[:80])
                    verdict = vexolan.verify(part.certificate)
                    self.assertTrue(verdict, verdict.why)
                    self.assertIn("%d is prime" % part.value, verdict.why)

    def test_verify_rejects_every_changed_figure_of_a_field(self):
        text = vexolan.factor_full(PRIME60, certificate="native").parts[0].certificate
        lines = text.splitlines(keepends=True)
        changed = 0
        for i, line in enumerate(lines):
            name, _, value = line.rstrip("\n").partition(" ")
            if name in ("prime", "step") or not value.isdigit():
                continue
            for delta in (1, -1):
                fields = value.split(" ")
                fields[-1] = str(int(fields[-1]) + delta)
                corrupted = "".join(lines[:i]) + name + " " + " ".join(fields) + "\n" + "".join(lines[i + 1:])
                with self.subTest(line=i, delta=delta):
                    verdict = vexolan.verify(corrupted)
                    self.assertFalse(verdict.valid, line)
                    self.assertRegex(verdict.why, r"step \d+|line \d+")
                changed += 1
        self.assertGreater(changed, 10)

    def test_none_unless_asked_or_proven_and_the_other_forms(self):
        self.assertIsNone(vexolan.factor_full(1000000007).parts[0].certificate)
        unproven = vexolan.factor_full(2**127 - 1, prove=False, certificate="native").parts[0]
        self.assertEqual(unproven.certainty, "probable")
        self.assertIsNone(unproven.certificate)
        pari = vexolan.factor_full(PRIME60, certificate="pari").parts[0].certificate
        self.assertTrue(pari.startswith("[[%d, " % PRIME60), pari[:80])
        self.assertFalse(vexolan.verify(pari))
        self.assertIn("PARI", vexolan.verify(pari).why)
        primo = vexolan.factor_full(PRIME60, certificate="primo").parts[0].certificate
        self.assertTrue(primo.startswith("[PRIMO - Primality Certificate]"), primo[:80])
        # Primo takes no prime below 2^64.
        self.assertIsNone(vexolan.factor_full(1000000007, certificate="primo").parts[0].certificate)

    def test_bad_arguments(self):
        for form in ("Native", "", 1, True):
            with self.subTest(form=form):
                with self.assertRaises(ValueError):
                    vexolan.factor_full(12, certificate=form)
        with self.assertRaises(TypeError):
            vexolan.verify(b"vexolan primality certificate 1\n")
        for text in ("", "hello", "vexolan primality certificate 1\nprime 15\nstep trial\nN 15\nend\n"):
            with self.subTest(text=text):
                verdict = vexolan.verify(text)
                self.assertFalse(verdict)
                self.assertTrue(verdict.why)


class Documentation(unittest.TestCase):
    def test_the_examples_in_the_docstrings_hold(self):
        failures, tried = doctest.testmod(vexolan, verbose=False, optionflags=doctest.ELLIPSIS)
        self.assertGreater(tried, 10)
        self.assertEqual(failures, 0)

    def test_the_readme_examples_hold(self):
        readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
        with open(readme, encoding="utf-8") as f:
            text = f.read()
        section = text[text.index("## As a library"):]
        section = section[:section.index("\n## ", 1)]
        test = doctest.DocTestParser().get_doctest(section, {}, "README", readme, 0)
        self.assertGreaterEqual(len(test.examples), 3)
        runner = doctest.DocTestRunner(verbose=False)
        runner.run(test)
        self.assertEqual(runner.failures, 0)

    def test_every_public_function_has_an_example(self):
        for name in ("factor", "factor_full", "is_prime", "verify"):
            self.assertIn(">>>", getattr(vexolan, name).__doc__, name)


if __name__ == "__main__":
    unittest.main()
