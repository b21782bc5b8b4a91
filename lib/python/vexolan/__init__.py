"""Vexolan's factoring engine for Python: integers of up to 10,003 digits.

A number is a Python int, or a string with an expression in Vexolan's own
syntax (as typed at its prompt: ``"2p127-1"``, ``"100!+1"``, ``"9r8"``,
``"5*(2+3)/2-3^(2!)"``)::

    >>> import vexolan
    >>> vexolan.factor(2**67 - 1)
    [(193707721, 1), (761838257287, 1)]
    >>> vexolan.factor("2p67-1")
    [(193707721, 1), (761838257287, 1)]
    >>> vexolan.factor(-360)
    [(-1, 1), (2, 3), (3, 2), (5, 1)]
    >>> vexolan.is_prime(2**127 - 1)
    True
    >>> r = vexolan.factor_full(2**67 - 1)
    >>> [(p.value, p.certainty, p.proof) for p in r.parts]
    [(193707721, 'proven', 'BPSW below 2^64'), (761838257287, 'proven', 'BPSW below 2^64')]

A proven prime can come with a certificate that anyone can check, and
``verify`` checks one::

    >>> r = vexolan.factor_full(2**127 - 1, certificate="native")
    >>> r.parts[0].certificate.splitlines()[:2]
    ['vexolan primality certificate 1', 'prime 170141183460469231731687303715884105727']
    >>> vexolan.verify(r.parts[0].certificate).valid
    True

Every call releases the GIL while the engine works (other Python threads go
on), and Ctrl-C (KeyboardInterrupt) stops it within milliseconds.

The conventions for the numbers that have no prime factorisation: 1 and -1
have no factors (``factor(1) == []``); a negative number has -1 first;
``factor(0)`` raises ValueError, while ``factor_full(0)`` gives a Result
with no parts. ``is_prime`` is False for everything below 2.
"""

from dataclasses import dataclass
import operator as _operator

from . import _core

__all__ = ["factor", "factor_full", "is_prime", "verify", "Part", "Result", "Event",
           "Verification", "Error", "Incomplete", "MAX_DIGITS"]

__version__ = _core.version
MAX_DIGITS = _core.MAX_DIGITS  # the largest number taken, in decimal digits

_OK, _TIMEOUT, _CANCELLED = 0, 1, 2
_E_ARGUMENT, _E_SYNTAX, _E_RANGE, _E_BUSY, _E_MEMORY = -1, -2, -3, -4, -5
_CERTAINTY = ("proven", "probable", "composite", "not tested")
_HEXADECIMAL, _EXPRESSION = 1, 2
_CERTIFICATE_FORMS = {None: 0, "native": 1, "pari": 2, "primo": 3}


class Error(Exception):
    """A fault of the engine itself (not of the input)."""


class Incomplete(TimeoutError):
    """The work stopped before the answer was complete (the time limit ran
    out, or a proof did not finish within its budget). ``result`` holds what
    was found: a Result whose unfactored parts are marked."""

    def __init__(self, message, result):
        super().__init__(message)
        self.result = result


@dataclass(frozen=True)
class Part:
    """One part of a factorisation.

    value      the number (a prime, or a part left unfactored)
    exponent   its power in the factorisation
    certainty  'proven' (a proof ran: see proof), 'probable' (it passed the
               BPSW probable-prime test, unproven), 'composite' (known
               composite, left unfactored) or 'not tested' (left
               unfactored and untested: the work stopped first)
    proof      how a proven prime was proven ('trial division',
               'BPSW below 2^64', 'N-1', 'N+1', ...); None otherwise
    certificate  with factor_full(..., certificate=FORM), a proven prime's
               certificate in that form, the text of a file of it (the
               native one is checked by verify()); None when none was asked
               for or made (no time left; Primo's form below 2^64, which
               needs none) and for every part that is not proven
    """

    value: int
    exponent: int
    certainty: str
    proof: "str | None" = None
    certificate: "str | None" = None

    @property
    def prime(self):
        """True for a proven or a probable prime."""
        return self.certainty in ("proven", "probable")


@dataclass(frozen=True)
class Result:
    """What factor_full found.

    value     the number (an expression's value)
    parts     the Parts, ascending; the product of value**exponent over
              them is abs(value), unfactored parts included
    complete  True when every part is a (proven or probable) prime
    status    'ok', 'time limit reached' (timeout) or 'cancelled'
    seconds   the time the engine took
    inexact   True when a division of the expression did not divide evenly
              (the value is the truncated quotient's, as at the prompt)
    """

    value: int
    parts: tuple
    complete: bool
    status: str
    seconds: float
    inexact: bool = False

    def factors(self):
        """[(p, e), ...] as factor() gives them: -1 first for a negative value."""
        return ([(-1, 1)] if self.value < 0 else []) + [(p.value, p.exponent) for p in self.parts]


@dataclass(frozen=True)
class Event:
    """What factor_full's progress callable receives.

    kind     'start' (the number is read), 'progress' (a method says how far
             it is), 'done'; and from factor_full, for numbers above 2^64:
             'piece' (a piece's test begins), 'method' (a method takes on a
             composite piece), 'factor' (a method found a divisor), 'prime'
             (a prime is recorded); 'classic' (a step of the classic
             engine: 'Classic: continued division', ...; with classic=True
             its factors are 'factor' events of method 'Classic'); 'warning'
             (a division of the expression did not divide evenly: the value
             is the truncated quotient's, as at the program's prompt)
    method   the method of a progress, method or factor event ('ECM',
             'SIQS', 'Pollard rho', 'Trial division', ...); '' otherwise
    text     one line: 'ECM: curve 37 of 90, B1=11000', 'ECM found 1234
             (curve 5, B1=2000)'
    seconds  since the call began
    """

    kind: str
    method: str
    text: str
    seconds: float


_EVENT_KINDS = ("start", "progress", "done", "piece", "method", "factor", "prime", "classic",
                "warning")


def _kind_name(kind):
    """The name of an event's kind; a kind of a later library keeps its number."""
    return _EVENT_KINDS[kind] if 0 <= kind < len(_EVENT_KINDS) else "kind %d" % kind


def _text(n):
    """The form and text in which the library reads n."""
    if isinstance(n, str):
        return _EXPRESSION, n
    if isinstance(n, bool):
        raise TypeError("a number is an int or an expression string, not a bool")
    try:
        n = _operator.index(n)
    except TypeError:
        raise TypeError("a number is an int or an expression string, not %s"
                        % type(n).__name__) from None
    return _HEXADECIMAL, ("-%x" % -n) if n < 0 else ("%x" % n)


def _int(hex_text):
    return -int(hex_text[1:], 16) if hex_text.startswith("-") else int(hex_text, 16)


def _run(prime_test, n, threads, timeout, prove, one, classic, progress=None,
         progress_interval=1.0, certificate=None):
    form, text = _text(n)
    if not isinstance(certificate, (str, type(None))) or certificate not in _CERTIFICATE_FORMS:
        raise ValueError("certificate must be None, 'native', 'pari' or 'primo', not %r"
                         % (certificate,))
    if threads is None:
        threads = 0
    elif isinstance(threads, bool) or _operator.index(threads) < 1:
        raise ValueError("threads must be a positive int or None")
    if timeout is None:
        timeout = 0.0
    elif not float(timeout) > 0.0:
        raise ValueError("timeout must be a positive number of seconds or None")
    deliver = None
    if progress is not None:
        if not callable(progress):
            raise TypeError("progress must be callable or None")
        if not float(progress_interval) >= 0.0:
            raise ValueError("progress_interval must be a number of seconds, 0 or more")

        def deliver(kind, method, line, seconds):
            progress(Event(_kind_name(kind), method, line, seconds))

    status, message, value_hex, complete, seconds, parts, inexact = _core.run(
        bool(prime_test), text, form, int(threads), float(timeout), bool(prove), bool(one),
        bool(classic), deliver, float(progress_interval), _CERTIFICATE_FORMS[certificate])
    if status == _E_SYNTAX:
        raise ValueError(message)
    if status == _E_RANGE:
        raise ValueError(message)
    if status == _E_ARGUMENT:
        raise ValueError(message)
    if status == _E_MEMORY:
        raise MemoryError(message)
    if status < 0:
        raise Error(message)
    if status == _CANCELLED:  # a cancel of ours only comes from a signal
        raise KeyboardInterrupt
    result = Result(
        value=_int(value_hex) if value_hex else 0,
        parts=tuple(Part(_int(h), e, _CERTAINTY[c], proof or None, certificate)
                    for h, e, c, proof, certificate in parts),
        complete=bool(complete),
        inexact=bool(inexact),
        status="ok" if status == _OK else "time limit reached",
        seconds=seconds)
    return result


def factor(n, *, threads=None, timeout=None, prove=True, one=False):
    """The prime factors of n with their exponents, ascending: [(p, e), ...].

    n        an int, or a string with an expression ("2p67-1", "100!+1")
    threads  workers for ECM, the quadratic sieve and the proofs (None: all)
    timeout  seconds (None: no limit); when the work is not done by then,
             Incomplete is raised, with what was found in its .result
    prove    prove the probable primes above 2^64 where the budget allows
             (see factor_full for how sure each factor is)
    one      stop at the first split: the parts need not be prime

    A negative n has (-1, 1) first; 1 and -1 give []; 0 raises ValueError,
    as does a string that is no valid expression or a number of more than
    MAX_DIGITS digits.

    >>> factor(2**67 - 1)
    [(193707721, 1), (761838257287, 1)]
    >>> factor("2^10*3^5")
    [(2, 10), (3, 5)]
    >>> factor(1)
    []
    """
    result = _run(False, n, threads, timeout, prove, one, False)
    if result.value == 0:
        raise ValueError("0 has no factorisation")
    if not result.complete and not one:
        raise Incomplete("%s: %d of %d parts left unfactored" % (
            result.status, sum(not p.prime for p in result.parts), len(result.parts)), result)
    return result.factors()


def factor_full(n, *, threads=None, timeout=None, prove=True, one=False, classic=False,
                progress=None, progress_interval=1.0, certificate=None):
    """The factorisation of n as a Result, with each part's certainty and proof.

    The arguments are those of factor(); classic=True uses the classic engine
    alone. A timeout does not raise here: the Result says complete=False and
    status 'time limit reached', and its parts that were not factored are
    marked 'composite' or 'not tested'.

    certificate, when 'native', 'pari' (for gp's primecertisvalid) or
    'primo', gives every proven part its certificate in that form (made
    after the factorisation, within the proof budget of its size and the
    timeout): Part.certificate. verify() checks the native one.

    progress, when given, is called with an Event when the work starts, when
    a method says how far it is (at most once every progress_interval
    seconds) and when it is done, on the calling thread; an exception it
    raises stops the work and comes out of factor_full.

    >>> r = factor_full("2p67-1")
    >>> r.value, r.complete, [(p.value, p.certainty) for p in r.parts]
    (147573952589676412927, True, [(193707721, 'proven'), (761838257287, 'proven')])
    >>> factor_full(0).parts
    ()
    >>> [p.certificate.splitlines()[2] for p in factor_full(12, certificate="native").parts]
    ['step trial', 'step trial']
    """
    return _run(False, n, threads, timeout, prove, one, classic, progress, progress_interval,
                certificate)


@dataclass(frozen=True)
class Verification:
    """What verify() says of a text of certificates; true when valid.

    valid  True when every certificate of the text holds
    why    a summary line for each certificate when valid ('P is prime (3
           steps: 2 elliptic-curve, 1 others)'), else the first failure with
           its line or step ('step 2: ...')
    """

    valid: bool
    why: str

    def __bool__(self):
        return self.valid


def verify(text):
    """Checks the native certificates in text (one or more, as a Part's
    certificate or ``vexolan --certificate FILE`` gives them) on their own,
    without the GIL: a Verification, true when valid. A text in the PARI or
    Primo form is not valid here (it is for their own checkers).

    >>> v = verify(factor_full(1000000007, certificate="native").parts[0].certificate)
    >>> bool(v), v.why
    (True, '1000000007 is prime (1 steps: 0 elliptic-curve, 1 others)')
    >>> verify("vexolan primality certificate 1\\nprime 15\\nstep trial\\nN 15\\nend\\n").valid
    False
    """
    if not isinstance(text, str):
        raise TypeError("a certificate is a str, not %s" % type(text).__name__)
    status, valid, message = _core.verify(text)
    if status == _E_MEMORY:
        raise MemoryError(message)
    if status < 0:
        raise Error(message)
    return Verification(bool(valid), message)


def is_prime(n, prove=True):
    """True when n is prime, without factoring it.

    With prove=True (the default) a number above 2^64 that passes the BPSW
    probable-prime test is proven too (by N-1 or N+1, within ten seconds);
    if that proof does not finish, Incomplete is raised rather than a
    guess. With prove=False a probable prime counts as prime. Below 2^64
    the test is a proof. Everything below 2 is not prime.

    >>> is_prime(2**127 - 1)
    True
    >>> is_prime("2p67-1")
    False
    >>> is_prime(-7)
    False
    """
    result = _run(True, n, None, None, prove, False, False)
    if result.value < 2:
        return False
    certainty = result.parts[0].certainty
    if certainty == "proven" or (certainty == "probable" and not prove):
        return True
    if certainty == "composite":
        return False
    raise Incomplete("%d passed the probable-prime test, but its proof did not finish; "
                     "prove=False accepts a probable prime" % result.value, result)
