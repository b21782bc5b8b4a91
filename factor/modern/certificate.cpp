// Writing, reading and checking primality certificates (the format and the
// theorems are in certificate.h).
//
// The checker trusts nothing in the text: it recomputes every condition of a
// step from the step's fields alone, with its own small copies of the
// modular tests, and keeps the queue of named primes that later steps must
// prove. Every named prime is smaller than the number of its step (checked),
// so the references cannot go round in a circle and proving a prime once is
// enough wherever it is named again.
//
// The canonical choices (the first working base, the first working Lucas
// parameter) are checked too: for every smaller candidate the checker shows
// that it does not work. A smaller base that would show N composite makes
// the certificate invalid anyway.
#include "factor/modern/certificate.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "factor/modern/bpsw.h"
#include "factor/modern/ec_jacobian.h"
#include "factor/modern/ecm_field.h"
#include "factor/modern/montgomery.h"

namespace modern {
namespace {

// The writer emits this line, and the parser compares it with the words of a line joined by single
// blanks. The text must therefore keep exactly one blank between words, or certificates written
// here would no longer parse.
constexpr std::string_view kHeader = "vexolan primality certificate 1";
// Decimal figures of the largest number a certificate may hold.
constexpr std::size_t kMaxFigures = 12000;
// Candidates the n^2-1 class search may ask for.
constexpr std::uint64_t kMaxClassCandidates = 200000;
// Bases and Lucas parameters stay small; these bound the search for the
// smaller ones that must fail.
constexpr std::uint64_t kMaxBase = 1u << 16;
// Besides bounding the search, this keeps P^2 - 4 below 2^32, so the cast to a signed 64-bit value
// for Jacobi in PlusSide cannot overflow. The test there is p >= limit, so 65535 is the largest P
// accepted.
constexpr std::uint64_t kMaxLucasP = 1u << 16;

const Nat& Two32() {
    static const Nat v = Nat(1) << 32;
    return v;
}
// 2^64 needs a second limb and does not fit a std::uint64_t, hence the shift. The value is built
// on the first call; C++ runs the initialization of a local static once even when several threads
// arrive together, as they may when steps are checked in parallel.
const Nat& Two64() {
    static const Nat v = Nat(1) << 64;
    return v;
}

// ---------------------------------------------------------------------------
// Writing.
// ---------------------------------------------------------------------------

void Line(std::string& out, std::string_view key, const Nat& value) {
    out += key;
    out += ' ';
    out += value.ToDecimal();
    out += '\n';
}

}  // namespace

// These spellings are part of the format: ParseOne compares the word after "step" with the same
// strings, so a change here needs the same change there.
std::string_view StepKindName(StepKind kind) {
    switch (kind) {
        case StepKind::Trial: return "trial";
        case StepKind::Bpsw64: return "bpsw64";
        case StepKind::NMinus1: return "n-1";
        case StepKind::NPlus1: return "n+1";
        case StepKind::Both: return "n^2-1";
        case StepKind::Ecpp: return "ecpp";
    }
    return "?";
}

// The parser reads fields by position, not by search, so the order written here has to match
// ParseOne: N first, then for n^2-1 the "factor-" lines, P and the "factor+" lines, and for ecpp
// a, b, x, y, m, q.
std::string WriteCertificate(const Certificate& certificate) {
    std::string out;
    out += kHeader;
    out += '\n';
    Line(out, "prime", certificate.prime);
    for (const CertificateStep& step : certificate.steps) {
        out += "step ";
        out += StepKindName(step.kind);
        out += '\n';
        Line(out, "N", step.n);
        const bool both = step.kind == StepKind::Both;
        if (step.kind == StepKind::NMinus1 || both) {
            for (std::size_t i = 0; i < step.minus_primes.size(); ++i) {
                out += both ? "factor- " : "factor ";
                out += step.minus_primes[i].ToDecimal();
                out += ' ';
                // A prime without a recorded base is written with base 0 to keep the line at three
                // words. It still parses, but MinusSide refuses it, since 0 is not in its list of
                // primes.
                out += std::to_string(i < step.minus_bases.size() ? step.minus_bases[i] : 0);
                out += '\n';
            }
        }
        if (step.kind == StepKind::NPlus1 || both) {
            Line(out, "P", Nat(step.lucas_p));
            for (const Nat& q : step.plus_primes) Line(out, both ? "factor+" : "factor", q);
        }
        if (step.kind == StepKind::Ecpp) {
            Line(out, "a", step.a);
            Line(out, "b", step.b);
            Line(out, "x", step.x);
            Line(out, "y", step.y);
            Line(out, "m", step.m);
            Line(out, "q", step.q);
        }
    }
    out += "end\n";
    return out;
}

// This form can hold only an unbroken chain of elliptic-curve steps. A step of another kind gives
// nullopt, and so does a link where the next step does not prove this step's q. A prime below 2^64
// is written as the bare number.
std::optional<std::string> WritePariCertificate(const Certificate& certificate) {
    if (certificate.prime < Two64()) return certificate.prime.ToDecimal();
    std::string out = "[";
    for (std::size_t i = 0; i < certificate.steps.size(); ++i) {
        const CertificateStep& step = certificate.steps[i];
        if (step.kind != StepKind::Ecpp) return std::nullopt;
        const bool last = i + 1 == certificate.steps.size();
        // The last q has no step behind it, so it must be below 2^64, where primality is decided
        // directly. Each earlier q must be the N of the step that follows.
        if (last ? step.q >= Two64() : certificate.steps[i + 1].n != step.q) return std::nullopt;
        const Nat n_plus_1 = step.n + Nat(1);
        if (i) out += ", ";
        out += '[';
        out += step.n.ToDecimal();
        out += ", ";
        // t = N + 1 - m, either sign.
        if (step.m > n_plus_1) {
            // Nat holds naturals, so the smaller number is subtracted from the larger and the sign
            // written by hand. With N = 101 and m = 110, N + 1 = 102 and the text is -8; with m =
            // 95 it is 7.
            out += '-';
            out += (step.m - n_plus_1).ToDecimal();
        } else {
            out += (n_plus_1 - step.m).ToDecimal();
        }
        out += ", ";
        out += (step.m / step.q).ToDecimal();
        out += ", ";
        // The coefficient b is left out of this form. It follows from a and the point, as b = y^2
        // - x^3 - a x modulo N.
        out += step.a.ToDecimal();
        out += ", [";
        out += step.x.ToDecimal();
        out += ", ";
        out += step.y.ToDecimal();
        out += "]]";
    }
    out += "]";
    return out;
}

// Writes the limbs from the highest down, sixteen figures for each, then strips the leading zeros:
// 255 becomes 00000000000000FF and then $FF. Zero has no nonzero figure to start from, whether or
// not it has a limb, and gets its single 0 explicitly.
std::string PrimoHex(const Nat& v) {
    static const char kFigures[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = v.Size(); i-- > 0;) {
        const Limb limb = v.LimbAt(i);
        for (int shift = 60; shift >= 0; shift -= 4) out += kFigures[(limb >> shift) & 15];
    }
    const std::size_t first = out.find_first_not_of('0');
    return "$" + (first == std::string::npos ? std::string("0") : out.substr(first));
}

// Applies the same chain rules as WritePariCertificate, but also needs the first step to be about
// the certificate's own prime, and gives nullopt for a prime below 2^64 or an empty list of steps.
// The checks run over the whole chain before any text is built.
std::optional<std::string> WritePrimoCertificate(const Certificate& certificate) {
    if (certificate.prime < Two64() || certificate.steps.empty()) return std::nullopt;
    const std::vector<CertificateStep>& steps = certificate.steps;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const CertificateStep& step = steps[i];
        if (step.kind != StepKind::Ecpp) return std::nullopt;
        const bool last = i + 1 == steps.size();
        if (last ? step.q >= Two64() : steps[i + 1].n != step.q) return std::nullopt;
        // Type 3 needs L = y^2 a unit; a point of odd order above 2 has y != 0.
        if (step.y.IsZero()) return std::nullopt;
    }
    if (steps.front().n != certificate.prime) return std::nullopt;
    const Nat& n = certificate.prime;
    const std::string hex = PrimoHex(n);
    std::string out;
    out += "[PRIMO - Primality Certificate]\n";
    out += "Format=4\n";
    out += "TestCount=" + std::to_string(steps.size()) + "\n";
    out += "\n[Comments]\n";
    out += "Written by vexolan from its own elliptic-curve certificate\n";
    out += "\n[Candidate]\n";
    out += "N=" + hex + "\n";
    // The leading $ is not a figure, hence the 1 taken off.
    out += "HexadecimalSize=" + std::to_string(hex.size() - 1) + "\n";
    out += "DecimalSize=" + std::to_string(n.ToDecimal().size()) + "\n";
    out += "BinarySize=" + std::to_string(n.BitLength()) + "\n";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const CertificateStep& step = steps[i];
        out += "\n[" + std::to_string(i + 1) + "]\n";
        out += "N=" + PrimoHex(step.n) + "\n";
        out += "Type=3\n";
        out += "S=" + PrimoHex(step.m / step.q) + "\n";
        // W = N + 1 - m, the trace, either sign: R = (N + 1 - W) / S.
        const Nat n_plus_1 = step.n + Nat(1);
        out += "W=" + (step.m > n_plus_1 ? "-" + PrimoHex(step.m - n_plus_1) : PrimoHex(n_plus_1 - step.m)) + "\n";
        out += "R=" + PrimoHex(step.q) + "\n";
        out += "A=" + PrimoHex(step.a) + "\n";
        out += "B=" + PrimoHex(step.b) + "\n";
        // T is the x coordinate of the point. Its y is not written, but y^2 follows from A, B and
        // T through the curve equation.
        out += "T=" + PrimoHex(step.x) + "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------
// Reading.
// ---------------------------------------------------------------------------

namespace {

// Cuts the text into lines of words for the parser, with one line of lookahead. The words are
// views into the text, so the caller's text must outlive the reader, and a reference from Words()
// shows new content once the next line is read.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    // The next line that is not blank or a comment, split into words; false
    // at the end of the text.
    bool Next() {
        words_.clear();
        while (pos_ < text_.size()) {
            std::size_t end = text_.find('\n', pos_);
            if (end == std::string_view::npos) end = text_.size();
            std::string_view line = text_.substr(pos_, end - pos_);
            pos_ = end + 1;
            ++line_number_;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // Only a # in the first column starts a comment. After a blank it is read as an
            // ordinary word, and the parser will then refuse the line.
            if (!line.empty() && line.front() == '#') continue;
            std::size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
                std::size_t j = i;
                while (j < line.size() && line[j] != ' ' && line[j] != '\t') ++j;
                if (j > i) words_.push_back(line.substr(i, j - i));
                i = j;
            }
            if (!words_.empty()) return true;
        }
        return false;
    }
    // Runs Next() and then restores the position, line number and words, so that later reads and
    // the line number in an error message are unaffected. It does not look at unread_; Run calls
    // it just after an accepted "end" line, when nothing is put back.
    bool AtEnd() {
        // Peeks: only blank lines and comments remain.
        const std::size_t saved_pos = pos_;
        const int saved_line = line_number_;
        const auto saved_words = words_;
        const bool more = Next();
        pos_ = saved_pos;
        line_number_ = saved_line;
        words_ = saved_words;
        return !more;
    }
    // Puts the current line back (the next Next() returns it again).
    void Unread() { unread_ = true; }
    // Unread() leaves words_ as it was and sets only the flag, so returning true here is enough to
    // present the same line again. One line can be held back, not several.
    bool NextOrUnread() {
        if (unread_) {
            unread_ = false;
            return true;
        }
        return Next();
    }

    const std::vector<std::string_view>& Words() const { return words_; }
    int LineNumber() const { return line_number_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    int line_number_ = 0;
    std::vector<std::string_view> words_;
    bool unread_ = false;
};

// The length is checked before the conversion, so an overlong word costs nothing. Refusing leading
// zeros means 7 is accepted and 07 is not, while a lone 0 remains valid.
std::optional<Nat> ParseNumber(std::string_view word) {
    if (word.empty() || word.size() > kMaxFigures) return std::nullopt;
    if (word.size() > 1 && word[0] == '0') return std::nullopt;   // one spelling per number
    return Nat::FromDecimal(word);
}

std::optional<std::uint64_t> ParseSmall(std::string_view word) {
    const std::optional<Nat> v = ParseNumber(word);
    if (!v || !v->FitsU64()) return std::nullopt;
    return v->Low64();
}

struct ParseFailure {
    std::string what;
};

class CertificateParser {
public:
    explicit CertificateParser(std::string_view text) : reader_(text) {}

    // Certificates may follow one another in one text. The loop body runs at least once, so an
    // empty text fails in ParseOne with a message instead of giving an empty list. One bad
    // certificate rejects the whole text.
    std::optional<std::vector<Certificate>> Run(std::string& error) {
        std::vector<Certificate> out;
        do {
            Certificate c;
            if (!ParseOne(c)) {
                error = "line " + std::to_string(reader_.LineNumber()) + ": " + error_;
                return std::nullopt;
            }
            out.push_back(std::move(c));
        } while (!reader_.AtEnd());
        return out;
    }

private:
    bool Fail(std::string what) {
        error_ = std::move(what);
        return false;
    }

    // The next line must be `key <number>`.
    bool Field(std::string_view key, Nat& value) {
        if (!reader_.NextOrUnread()) return Fail("missing \"" + std::string(key) + "\"");
        const auto& w = reader_.Words();
        // w[0] exists here because the reader returns true only for a line with at least one word.
        if (w[0] != key) return Fail("expected \"" + std::string(key) + "\", found \"" + std::string(w[0]) + "\"");
        if (w.size() != 2) return Fail("\"" + std::string(key) + "\" takes one number");
        const std::optional<Nat> v = ParseNumber(w[1]);
        if (!v) return Fail("not a decimal number: \"" + std::string(w[1]) + "\"");
        value = *v;
        return true;
    }

    // Lines `key q [base]` while the key matches; at least one.
    bool Factors(std::string_view key, bool with_base, std::vector<Nat>& primes, std::vector<std::uint64_t>* bases) {
        for (;;) {
            if (!reader_.NextOrUnread()) return Fail("unexpected end of text");
            const auto& w = reader_.Words();
            if (w[0] != key) {
                // The list has no count and ends at the first line with another key. That line
                // belongs to the next field or step, so it is put back. If it comes before any
                // factor was read, the list is empty, which is an error.
                if (primes.empty()) return Fail("expected \"" + std::string(key) + "\", found \"" + std::string(w[0]) + "\"");
                reader_.Unread();
                return true;
            }
            if (w.size() != (with_base ? 3u : 2u))
                return Fail("\"" + std::string(key) + "\" takes " + (with_base ? "a prime and a base" : "one prime"));
            const std::optional<Nat> q = ParseNumber(w[1]);
            if (!q) return Fail("not a decimal number: \"" + std::string(w[1]) + "\"");
            primes.push_back(*q);
            if (with_base) {
                const std::optional<std::uint64_t> base = ParseSmall(w[2]);
                if (!base) return Fail("not a small decimal number: \"" + std::string(w[2]) + "\"");
                bases->push_back(*base);
            }
        }
    }

    bool LucasParameter(std::uint64_t& p) {
        Nat v;
        if (!Field("P", v)) return false;
        if (!v.FitsU64()) return Fail("P too large");
        p = v.Low64();
        return true;
    }

    bool ParseOne(Certificate& c) {
        if (!reader_.NextOrUnread()) return Fail("empty text");
        {
            // Joining the words with single blanks makes the comparison indifferent to tabs,
            // repeated blanks and a trailing carriage return. The inner block ends the use of w
            // before Field() reads the next line into the same word list.
            const auto& w = reader_.Words();
            std::string header;
            for (std::size_t i = 0; i < w.size(); ++i) {
                if (i) header += ' ';
                header += w[i];
            }
            if (header != kHeader) return Fail("not a certificate (expected \"" + std::string(kHeader) + "\")");
        }
        if (!Field("prime", c.prime)) return false;
        for (;;) {
            if (!reader_.NextOrUnread()) return Fail("missing \"end\"");
            const auto& w = reader_.Words();
            if (w[0] == "end" && w.size() == 1) {
                if (c.steps.empty()) return Fail("no step");
                return true;
            }
            if (w[0] != "step" || w.size() != 2) return Fail("expected \"step <kind>\" or \"end\"");
            CertificateStep step;
            const std::string_view kind = w[1];
            if (kind == "trial") step.kind = StepKind::Trial;
            else if (kind == "bpsw64") step.kind = StepKind::Bpsw64;
            else if (kind == "n-1") step.kind = StepKind::NMinus1;
            else if (kind == "n+1") step.kind = StepKind::NPlus1;
            else if (kind == "n^2-1") step.kind = StepKind::Both;
            else if (kind == "ecpp") step.kind = StepKind::Ecpp;
            else return Fail("unknown step kind \"" + std::string(kind) + "\"");
            if (!Field("N", step.n)) return false;
            bool ok = true;
            switch (step.kind) {
                case StepKind::Trial:
                case StepKind::Bpsw64: break;
                case StepKind::NMinus1: ok = Factors("factor", true, step.minus_primes, &step.minus_bases); break;
                case StepKind::NPlus1:
                    ok = LucasParameter(step.lucas_p) && Factors("factor", false, step.plus_primes, nullptr);
                    break;
                case StepKind::Both:
                    // The && chain reads the fields in the order they are written and stops at the
                    // first failure, so error_ keeps the message of that field. The two lists have
                    // different keys, which keeps a minus factor from being taken for a plus
                    // factor.
                    ok = Factors("factor-", true, step.minus_primes, &step.minus_bases) && LucasParameter(step.lucas_p) &&
                         Factors("factor+", false, step.plus_primes, nullptr);
                    break;
                case StepKind::Ecpp:
                    ok = Field("a", step.a) && Field("b", step.b) && Field("x", step.x) && Field("y", step.y) &&
                         Field("m", step.m) && Field("q", step.q);
                    break;
            }
            if (!ok) return false;
            c.steps.push_back(std::move(step));
        }
    }

    Reader reader_;
    std::string error_;
};

// ---------------------------------------------------------------------------
// Checking.
// ---------------------------------------------------------------------------

std::vector<std::uint64_t> PrimesBelow(std::uint64_t limit) {
    std::vector<bool> composite(limit, false);
    std::vector<std::uint64_t> primes;
    for (std::uint64_t p = 2; p < limit; ++p) {
        if (composite[p]) continue;
        primes.push_back(p);
        // Multiples of p below p * p have a smaller prime factor and are crossed out already. With
        // limit 30, p = 5 starts at 25, because 10, 15 and 20 went with 2 and 3.
        for (std::uint64_t k = p * p; k < limit; k += p) composite[k] = true;
    }
    return primes;
}

bool TrialDivisionPrime(std::uint64_t n) {
    if (n < 2) return false;
    // CheckStep admits only n below 2^32 here, so d stays at or below 2^16 and d * d cannot
    // overflow. The comparison must include equality: 25 is found composite at d = 5.
    for (std::uint64_t d = 2; d * d <= n; ++d)
        if (n % d == 0) return false;
    return true;
}

// Work between two polls, in limb products (about a millisecond).
constexpr std::uint64_t kPollWork = 1u << 20;

// Thrown through the checks when the poll says stop.
struct CheckStopped {};

// The poll of the checks' long loops: the work is counted in limb products
// and the poll asked once a millisecond's worth is done, so that a check of
// a step at thousands of digits (whole powers and Lucas sequences, and the
// smaller bases and parameters that must fail) ends within milliseconds of
// a deadline or a Ctrl-C.
class Watch {
public:
    explicit Watch(Poll& poll) : poll_(poll) {}
    // Counts `work` limb products; throws CheckStopped when the poll says stop.
    void Spend(std::uint64_t work) {
        // At 160 limbs a product counts 2 * 160^2 + 16 = 51216, and a window of WatchedPowMod five
        // times that, 256080. Four windows stay under 2^20 = 1048576, so the poll is asked at the
        // fifth. The surplus is dropped when the count restarts.
        spent_ += work;
        if (spent_ < kPollWork) return;
        spent_ = 0;
        if (poll_.Check()) throw CheckStopped{};
    }

private:
    Poll& poll_;
    std::uint64_t spent_ = 0;
};

// The cost of one product modulo N, in limb products.
template <class Ctx>
std::uint64_t ProductWork(const Ctx& c) {
    const std::uint64_t k = c.Limbs();
    return 2 * k * k + 16;
}

// base^e mod n (n odd >= 3) by windows of four bits, polled.
Nat WatchedPowMod(const Nat& base, const Nat& e, const Nat& n, Watch& watch) {
    return ForModulus(n, [&](const auto& c) {
        using E = typename std::decay_t<decltype(c)>::Elem;
        constexpr unsigned kWindow = 4;
        E table[1u << kWindow];
        table[0] = c.One();
        table[1] = c.To(base % n);
        // table[i] holds base^i, so a window of four exponent bits costs four squarings and at
        // most one product. For e = 163, which is 1010 0011 in binary, the digits are 10 and 3: x
        // becomes base^10, four squarings give base^160, and table[3] completes base^163.
        for (unsigned i = 2; i < (1u << kWindow); ++i) c.Mul(table[i], table[i - 1], table[1]);
        const std::uint64_t work = (kWindow + 1) * ProductWork(c);
        E x = c.One();
        // Rounding up lets the top window be partly empty; its missing high bits must read as 0.
        // With e = 0 there are no windows and the result is 1.
        const std::size_t windows = (e.BitLength() + kWindow - 1) / kWindow;
        for (std::size_t w = windows; w-- > 0;) {
            unsigned digit = 0;
            for (unsigned b = kWindow; b-- > 0;) {
                c.Sqr(x, x);
                digit = 2 * digit + (e.Bit(w * kWindow + b) ? 1u : 0u);
            }
            if (digit != 0) c.Mul(x, x, table[digit]);
            watch.Spend(work);
        }
        return c.From(x);
    });
}

// V_k(P, 1) mod n by the ladder on (V_j, V_(j+1)); n odd >= 3, P < n;
// polled.
Nat LucasV(const Nat& n, const Nat& p, const Nat& k, Watch& watch) {
    return ForModulus(n, [&](const auto& c) {
        using E = typename std::decay_t<decltype(c)>::Elem;
        const E two = c.To(Nat(2));
        const E pe = c.To(p);
        E v0 = two, v1 = pe, t = c.Zero();
        const std::uint64_t work = 2 * ProductWork(c);
        // Before each round (v0, v1) = (V_j, V_(j+1)), where j is the part of k read so far. For P
        // = 3 and k = 5, bits 101, the pairs without reduction are (2, 3), (3, 7), (7, 18), (123,
        // 322), and V_5 = 123. For k = 0 the loop is skipped and V_0 = 2 is returned.
        for (std::size_t bit = k.BitLength(); bit-- > 0;) {
            c.Mul(t, v0, v1);
            c.Sub(t, t, pe);
            if (k.Bit(bit)) {
                c.Sqr(v1, v1);
                c.Sub(v1, v1, two);
                v0 = t;
            } else {
                c.Sqr(v0, v0);
                c.Sub(v0, v0, two);
                v1 = t;
            }
            watch.Spend(work);
        }
        return c.From(v0);
    });
}

// CheckPointOrder of ec_jacobian.h with the multiplications polled: Q =
// [k]P with a unit Z, made affine, then [q - 1]Q with a unit Z equal to -Q
// exactly. The same argument (every intermediate point feeds the final Z).
template <class Ctx>
OrderCheck WatchedPointOrder(const Ctx& c, const typename Ctx::Elem& a, const typename Ctx::Elem& x,
                             const typename Ctx::Elem& y, const Nat& k, const Nat& q, Watch& watch) {
    using Elem = typename Ctx::Elem;
    const Nat& n = c.Modulus();
    JacobianCurve<Ctx> curve(c, a);
    // Doubling 10 products, adding 11.
    const std::uint64_t work = 21 * ProductWork(c);
    // Left-to-right double and add. The accumulator starts at the point itself, which accounts for
    // the top bit, so the loop begins one bit lower. e must be at least 1, because BitLength() - 1
    // would wrap for zero; CheckEcpp refuses m = 0, which would make k zero.
    auto multiply = [&](const Elem& px, const Elem& py, const Nat& e) {
        typename JacobianCurve<Ctx>::Point p{px, py, c.One()};
        for (std::size_t bit = e.BitLength() - 1; bit-- > 0;) {
            curve.Double(p);
            if (e.Bit(bit)) curve.AddAffine(p, px, py);
            watch.Spend(work);
        }
        return p;
    };
    // The second multiplication adds its base point through AddAffine, which takes x and y without
    // a Z. [k]P must therefore be divided down first, with x = X / Z^2 and y = Y / Z^3. For k = 1
    // the given point is already affine and is used as it is.
    Elem qx = x, qy = y;
    if (!k.IsOne()) {
        const auto p = multiply(x, y, k);
        const Nat z = c.From(p.z);
        if (z.IsZero()) return OrderCheck::CofactorGivesInfinity;
        const Nat g = Nat::Gcd(z, n);
        // A nonzero Z sharing a factor with n would mean the point is infinity modulo one prime
        // factor of n but not modulo n as a whole. That cannot happen for a prime n, so the
        // outcome is Composite rather than a bad order.
        if (!g.IsOne()) return g == n ? OrderCheck::CofactorGivesInfinity : OrderCheck::Composite;
        const std::optional<Nat> inverse = Inverse(z, n);
        if (!inverse) return OrderCheck::Composite;
        Elem zi = c.To(*inverse), zi2, zi3;
        c.Sqr(zi2, zi);
        c.Mul(zi3, zi2, zi);
        c.Mul(qx, p.x, zi2);
        c.Mul(qy, p.y, zi3);
    }
    // Stopping at q - 1 leaves a finite point whose coordinates can be compared. If Z is a unit
    // and the result is -Q modulo n, the same holds modulo each prime factor of n, so [q]Q is
    // infinity there while Q is not. A last addition to reach [q]Q would end at Z = 0, leaving
    // nothing to compare.
    const auto r = multiply(qx, qy, q - Nat(1));
    const Nat z = c.From(r.z);
    if (z.IsZero()) return OrderCheck::NotKilledByQ;
    const Nat g = Nat::Gcd(z, n);
    if (!g.IsOne()) return g == n ? OrderCheck::NotKilledByQ : OrderCheck::Composite;
    // R = -Q: X_R = x_Q Z^2 and Y_R = -y_Q Z^3.
    Elem z2, z3, t;
    c.Sqr(z2, r.z);
    c.Mul(z3, z2, r.z);
    c.Mul(t, qx, z2);
    if (!c.Equal(t, r.x)) return OrderCheck::NotKilledByQ;
    c.Mul(t, qy, z3);
    c.Add(t, t, r.y);
    if (!c.IsZero(t)) return OrderCheck::NotKilledByQ;
    return OrderCheck::Holds;
}

// q's full power in m (q >= 2).
Nat FullPower(const Nat& m, const Nat& q) {
    // Divides q out until a remainder appears: for m = 72 and q = 2 the quotients are 36, 18 and
    // 9, and the result is 8. A q that does not divide m gives 1. m must not be zero, since zero
    // divides evenly without end.
    Nat rest = m, power(1), quotient, remainder;
    for (;;) {
        Nat::DivMod(rest, q, quotient, remainder);
        if (!remainder.IsZero()) return power;
        rest = quotient;
        power *= q;
    }
}

// Checks one certificate at a time. queue_ holds the primes still to be proved, in the order
// named, and named_ the decimal form of those already queued. CheckStep judges a step from its own
// fields and adds what it names; WalkChain ties the steps together. A stop leaves the arithmetic
// as CheckStopped, and Run and RunParallel turn it into a result.
class Checker {
public:
    // 1: base a works for q; 0: it does not; -1: it shows n composite.
    static int BaseWorks(const Nat& n, const Nat& n_minus_1, std::uint64_t a, const Nat& q, Watch& watch) {
        // q must divide n - 1, so that raising x to the power q gives a^(n-1), which is 1 for a
        // prime n by Fermat. For n = 7 and q = 2, a = 2 gives x = 2^3 = 1 and does not work, while
        // a = 3 gives x = 6, 6^2 = 1 and gcd(5, 7) = 1, so it works.
        const Nat x = WatchedPowMod(Nat(a), n_minus_1 / q, n, watch);
        if (!WatchedPowMod(x, q, n, watch).IsOne()) return -1;
        // Adding n before taking off 1 leaves the gcd unchanged and keeps the subtraction within
        // the naturals. A gcd of n means x = 1, which says nothing about n; a gcd strictly between
        // 1 and n is a proper factor.
        const Nat g = Nat::Gcd(x + n - Nat(1), n);
        if (g.IsOne()) return 1;
        return g == n ? 0 : -1;
    }

    // 1: P works for all q; 0: not; -1: N composite.
    static int LucasWorks(const Nat& n, std::uint64_t p, const std::vector<Nat>& primes, Watch& watch) {
        // V_(jk)(P) = V_j(V_k(P)) (both are alpha^(jk) + alpha^(-jk)), so
        // V_(n+1) comes from the first prime's V_((n+1)/q) by a ladder of
        // q's length instead of a second one of n's.
        const Nat n_plus_1 = n + Nat(1);
        const Nat two(2);
        const Nat pn = Nat(p) % n;
        // The verdict -1 rests on V_(n+1) = 2, which a prime n satisfies when Jacobi(P^2 - 4, n) =
        // -1. The caller must have established that symbol, as PlusSide does. For n = 7 and P = 3,
        // V_4 = 47 = 5 and V_8 = 5^2 - 2 = 2 modulo 7, and gcd(5 - 2, 7) = 1, so P works for q =
        // 2.
        if (primes.empty()) return LucasV(n, pn, n_plus_1, watch) == two ? 1 : -1;
        for (std::size_t i = 0; i < primes.size(); ++i) {
            const Nat& q = primes[i];
            // The size test comes first so that q = 0 never reaches the remainder.
            if (q < two || !(n_plus_1 % q).IsZero()) return 0;   // not a prime of n + 1: no use
            const Nat v = LucasV(n, pn, n_plus_1 / q, watch);
            // V_(n+1) does not depend on which prime it was reached through, so the test is made
            // once, with the first prime. The later primes need only the gcd.
            if (i == 0 && LucasV(n, v, q, watch) != two) return -1;
            // v may be 0 or 1, so n is added before 2 is taken off. A gcd of 1 means V_((n+1)/q)
            // differs from 2 modulo every prime factor of n, which is what forces q's full power
            // into the order there.
            const Nat g = Nat::Gcd(v + n - two, n);
            if (g.IsOne()) continue;
            return g == n ? 0 : -1;
        }
        return 1;
    }

    explicit Checker(Poll& poll) : poll_(poll), watch_(poll) {}

    CheckResult Run(const Certificate& c) {
        try {
            return RunSteps(c);
        } catch (const CheckStopped&) {
            return {false, "stopped"};
        }
    }

    // RunSteps with each step's arithmetic done ahead by `parallel`, each on
    // a checker of its own that keeps the numbers the step names.
    CheckResult RunParallel(const Certificate& c, const CheckParallelFor& parallel, const std::atomic<bool>& stop) {
        struct Outcome {
            std::optional<std::string> failure;
            std::vector<Nat> named;
            bool stopped = false;
        };
        // All slots exist before the work starts and task i writes slot i alone, so the tasks need
        // no lock. The results are read after `parallel` returns, so it must have finished its
        // tasks by then.
        std::vector<Outcome> outcomes(c.steps.size());
        const bool ran = parallel(c.steps.size(), [&](std::size_t i) {
            FlagPoll flag(stop);
            // The own checker starts with an empty queue, so after CheckStep the queue holds just
            // what this step named, in order. CheckStopped is caught inside the task and kept as a
            // flag, so it does not travel through the caller's `parallel`.
            Checker own(flag);
            try {
                outcomes[i].failure = own.CheckStep(c.steps[i]);
                outcomes[i].named = std::move(own.queue_);
            } catch (const CheckStopped&) {
                outcomes[i].stopped = true;
            }
        });
        if (!ran) return {false, "stopped"};
        for (const Outcome& o : outcomes)
            if (o.stopped) return {false, "stopped"};
        // The walk is sequential again and applies the chain rules to the stored outcomes, so the
        // first failure in step order is reported, whichever task finished first. index counts
        // from 1. Merging through named_ removes primes that several steps named.
        return WalkChain(c, [&](std::size_t index, const CertificateStep&) -> std::optional<std::string> {
            const Outcome& o = outcomes[index - 1];
            if (o.failure) return o.failure;
            for (const Nat& q : o.named)
                if (named_.insert(q.ToDecimal()).second) queue_.push_back(q);
            return std::nullopt;
        });
    }

private:
    // The poll of a step checked ahead: the flag of whoever runs the steps.
    class FlagPoll final : public Poll {
    public:
        explicit FlagPoll(const std::atomic<bool>& stop) : stop_(stop) {}
        // Relaxed order is enough, since the flag guards no other data; a late view of it only
        // delays the stop by a poll or so.
        bool Check() override { return stop_.load(std::memory_order_relaxed); }

    private:
        const std::atomic<bool>& stop_;
    };

    // The chain's own rules, however each step's arithmetic was done: the
    // steps prove, in order, the prime and then each prime a step named (once
    // each, in the order named), and none is left unproven. step_failure(index,
    // step) gives the step's own verdict, nullopt when it holds, having queued
    // the primes the step names.
    template <class StepFailure>
    CheckResult WalkChain(const Certificate& c, StepFailure&& step_failure) {
        // The queue is first in, first out. If the first step names q1 and q2, both at least 2^64,
        // the next two steps must prove q1 and then q2, and whatever q1's step names comes after
        // q2. A step with nothing due, or a prime left at the end, makes the certificate invalid.
        queue_.clear();
        named_.clear();
        queue_.push_back(c.prime);
        named_.insert(c.prime.ToDecimal());
        std::size_t index = 0;
        std::size_t ecpp = 0, classic = 0;
        for (const CertificateStep& step : c.steps) {
            ++index;
            if (queue_.empty()) return Invalid(index, "no prime left to prove (an extra step)");
            if (step.n != queue_.front())
                return Invalid(index, "proves " + step.n.ToDecimal() + " where " + queue_.front().ToDecimal() +
                                          " is due (steps out of order or a field changed)");
            queue_.erase(queue_.begin());
            if (const std::optional<std::string> failure = step_failure(index, step)) return Invalid(index, *failure);
            (step.kind == StepKind::Ecpp ? ecpp : classic) += 1;
        }
        if (!queue_.empty()) return {false, "no step proves " + queue_.front().ToDecimal()};
        return {true, c.prime.ToDecimal() + " is prime (" + std::to_string(c.steps.size()) + " steps: " +
                          std::to_string(ecpp) + " elliptic-curve, " + std::to_string(classic) + " others)"};
    }

    // Each step checked in turn, the poll asked before each (Run turns the
    // stop into its answer).
    CheckResult RunSteps(const Certificate& c) {
        return WalkChain(c, [&](std::size_t, const CertificateStep& step) {
            // Trial and bpsw64 steps do not go through Watch, so this call is what lets a stop
            // take effect around them.
            if (poll_.Check()) throw CheckStopped{};
            return CheckStep(step);
        });
    }

    static CheckResult Invalid(std::size_t index, const std::string& why) {
        return {false, "step " + std::to_string(index) + ": " + why};
    }

    // A prime named by a step about n: below 2^64 checked here, else queued.
    std::optional<std::string> Named(const Nat& q, const Nat& n) {
        // Strictly smaller is what keeps the chain from looping: a prime cannot be named, directly
        // or through other steps, in its own proof.
        if (q >= n) return "the named prime " + q.ToDecimal() + " is not below N";
        if (q < Two64()) {
            if (!IsPrime64(q.Low64())) return "the named number " + q.ToDecimal() + " is not prime";
            return std::nullopt;
        }
        // Only primes of at least 2^64 are queued, so the trial and bpsw64 kinds can occur just
        // for the certificate's own prime. insert() reports whether the number is new, so a prime
        // named twice needs one step.
        if (named_.insert(q.ToDecimal()).second) queue_.push_back(q);
        return std::nullopt;
    }

    std::optional<std::string> CheckStep(const CertificateStep& s) {
        const Nat& n = s.n;
        const bool small = n < Two64();
        switch (s.kind) {
            case StepKind::Trial:
                if (n >= Two32()) return "trial division is for N below 2^32";
                if (!TrialDivisionPrime(n.Low64())) return "N is not prime (trial division)";
                return std::nullopt;
            case StepKind::Bpsw64:
                if (n < Two32() || !small) return "the 64-bit test is for N from 2^32 to 2^64";
                if (!IsPrime64(n.Low64())) return "N is not prime (BPSW below 2^64)";
                return std::nullopt;
            default: break;
        }
        if (small) return "N below 2^64 takes the trial or bpsw64 step";
        // The modular contexts used from here on need an odd modulus, so this must come before any
        // power, Lucas ladder or curve arithmetic.
        if (n.IsEven()) return "N is even";
        switch (s.kind) {
            case StepKind::NMinus1: return CheckNMinus1(s);
            case StepKind::NPlus1: return CheckNPlus1(s);
            case StepKind::Both: return CheckBoth(s);
            case StepKind::Ecpp: return CheckEcpp(s);
            default: return "unknown kind";
        }
    }

    // The increasing list of primes of n -+ 1 and their product F (full powers).
    std::optional<std::string> Part(const std::vector<Nat>& primes, const Nat& n_pm_1, const Nat& n, Nat& f) {
        f = Nat(1);
        for (std::size_t i = 0; i < primes.size(); ++i) {
            const Nat& q = primes[i];
            if (q < Nat(2)) return "a factor below 2";
            // Strict increase rules out duplicates, so the full powers multiplied into f are
            // coprime and f divides n_pm_1. With N - 1 = 230, listing 2 twice would otherwise give
            // 4, which does not divide 230.
            if (i && !(primes[i - 1] < q)) return "the factors are not increasing";
            if (!(n_pm_1 % q).IsZero()) return "the factor " + q.ToDecimal() + " does not divide " +
                                                (n_pm_1 < n ? "N-1" : "N+1");
            if (auto failure = Named(q, n)) return failure;
            f *= FullPower(n_pm_1, q);
        }
        return std::nullopt;
    }

    // Pocklington's conditions with the first-working-base rule; F1 out.
    std::optional<std::string> MinusSide(const CertificateStep& s, Nat& f1) {
        const Nat& n = s.n;
        const Nat n_minus_1 = n - Nat(1);
        if (s.minus_bases.size() != s.minus_primes.size()) return "a factor without its base";
        if (auto failure = Part(s.minus_primes, n_minus_1, n, f1)) return failure;
        // The list is built once and shared by checkers on different threads, which initialization
        // of a local static allows. Prime bases suffice: for a prime N the bases that fail for q
        // are the q-th powers modulo N, products of such bases fail too, and so the smallest
        // working base is prime.
        static const std::vector<std::uint64_t> bases = PrimesBelow(kMaxBase);
        for (std::size_t i = 0; i < s.minus_primes.size(); ++i) {
            const std::uint64_t base = s.minus_bases[i];
            const Nat& q = s.minus_primes[i];
            if (base >= kMaxBase || !std::binary_search(bases.begin(), bases.end(), base))
                return "the base " + std::to_string(base) + " is not a prime below 2^16";
            for (std::uint64_t smaller : bases) {
                if (smaller >= base) break;
                // Each smaller prime base costs up to two modular powers, so a large recorded base
                // makes this loop the main cost of the step. That is why the powers run under
                // watch_.
                const int works = BaseWorks(n, n_minus_1, smaller, q, watch_);
                if (works < 0) return "base " + std::to_string(smaller) + " shows N composite";
                if (works > 0) return "base " + std::to_string(smaller) + " already works for " + q.ToDecimal() +
                                      " (the base must be the first that works)";
            }
            const int works = BaseWorks(n, n_minus_1, base, q, watch_);
            if (works < 0) return "base " + std::to_string(base) + " shows N composite";
            if (works == 0) return "base " + std::to_string(base) + " does not work for " + q.ToDecimal();
        }
        return std::nullopt;
    }

    std::optional<std::string> PlusSide(const CertificateStep& s, Nat& f2) {
        const Nat& n = s.n;
        if (auto failure = Part(s.plus_primes, n + Nat(1), n, f2)) return failure;
        const std::uint64_t p = s.lucas_p;
        // P = 2 would give P^2 - 4 = 0, so the search begins at 3.
        if (p < 3 || p >= kMaxLucasP) return "P must be from 3 to 2^16";
        for (std::uint64_t smaller = 3; smaller <= p; ++smaller) {
            // The symbol decides whether LucasWorks may be asked at all. With +1 the parameter is
            // no candidate, so a smaller one is skipped and the recorded one refused. With 0, N
            // shares a factor with P^2 - 4, which is below 2^32 while N is at least 2^64, so N is
            // composite.
            const int j = Jacobi(static_cast<std::int64_t>(smaller * smaller - 4), n);
            if (j == 0) return "P = " + std::to_string(smaller) + " shows N composite";
            if (j == 1) {
                if (smaller == p) return "Jacobi(P^2 - 4, N) is not -1";
                continue;
            }
            const int works = LucasWorks(n, smaller, s.plus_primes, watch_);
            if (works < 0) return "P = " + std::to_string(smaller) + " shows N composite";
            if (smaller < p && works > 0)
                return "P = " + std::to_string(smaller) + " already works (P must be the first that works)";
            if (smaller == p && works == 0) return "P does not work for every factor";
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckNMinus1(const CertificateStep& s) {
        const Nat& n = s.n;
        Nat f;
        if (auto failure = MinusSide(s, f)) return failure;
        // The conditions of MinusSide make each prime factor of N equal to 1 modulo F, hence
        // larger than F. Two of them would multiply to more than F^2, so F^2 > N leaves room for
        // just one.
        if (f * f > n) return std::nullopt;
        // With F^3 >= N, three prime factors above F are too many, so a composite N would be a
        // product of exactly two. The search below has only that shape to exclude.
        if (f * f * f < n) return "the factored part F of N-1 is below the cube root of N";
        // n = (aF + 1)(bF + 1), a, b >= 1: c = (n-1)/F = abF + s with s = a + b
        // = c (mod F) and s <= ab + 1 <= c/F + 1 (at most two values).
        const Nat c = (n - Nat(1)) / f;
        const Nat s_max = c / f + Nat(1);
        int tried = 0;
        // F^3 >= N also keeps s_max at or below F + 1, so the loop has at most two rounds and the
        // counter is a backstop. For N = 231 and F = 10: c = 23, sum = 3, product = 2, 9 - 8 = 1,
        // so a = 2, b = 1 and 21 * 11 = 231 is found composite.
        for (Nat sum = c % f; sum <= s_max; sum += f) {
            if (++tried > 4) return "the cube-root test does not end";
            if (sum < Nat(2) || sum > c) continue;
            const Nat product = (c - sum) / f;
            const Nat sq = sum * sum, four = product * Nat(4);
            if (sq < four) continue;
            Nat r;
            if (!Nat::IsSquare(sq - four, &r)) continue;
            if ((sum + r).IsOdd() || r >= sum) continue;
            const Nat a = (sum + r) / Nat(2), b = (sum - r) / Nat(2);
            if ((a * f + Nat(1)) * (b * f + Nat(1)) == n) return "N is composite (the cube-root test factors it)";
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckNPlus1(const CertificateStep& s) {
        Nat f;
        if (auto failure = PlusSide(s, f)) return failure;
        if (f < Nat(3)) return "the factored part of N+1 is too small";
        const Nat f_minus_1 = f - Nat(1);
        // Each prime factor of N is 1 or -1 modulo F and so at least F - 1. When (F-1)^2 exceeds
        // N, two such factors do not fit and N is prime.
        if (f_minus_1 * f_minus_1 <= s.n) return "(F-1)^2 does not exceed N";
        return std::nullopt;
    }

    std::optional<std::string> CheckBoth(const CertificateStep& s) {
        const Nat& n = s.n;
        Nat f1, f2;
        if (auto failure = MinusSide(s, f1)) return failure;
        if (auto failure = PlusSide(s, f2)) return failure;
        // Every prime p of n is 1 mod F1 and +-1 mod F2: p = 1 or r mod G.
        const Nat d = Nat::Gcd(f1, f2);
        // N is odd, so N - 1 and N + 1 share just the factor 2 and d is 1 or 2. g is the least
        // common multiple of F1 and F2.
        const Nat g = f1 / d * f2;
        const Nat m = f2 / d;
        Nat t;
        if (!m.IsOne()) {
            const std::optional<Nat> inverse = Inverse(f1 / d, m);
            if (!inverse) return "F1 and F2 share more than 2";
            // Solves 1 + F1 t = -1 modulo F2 after dividing by d. For F1 = 4 and F2 = 6: d = 2, g
            // = 12, m = 3, the inverse of 2 is 2 and t = 3 - 2 = 1, so r = 5, which is 1 modulo 4
            // and -1 modulo 6.
            t = (m - (Nat(2) / d * *inverse) % m) % m;
        }
        const Nat r = (Nat(1) + f1 * t) % g;
        const Nat root = Nat::Isqrt(n);
        // Each of the two classes has at most root / g + 1 candidates, hence half the limit for
        // one class. The test precedes the loop, so a small factored part is refused at once.
        if (root / g + Nat(1) > Nat(kMaxClassCandidates / 2)) return "too many candidates below sqrt(N)";
        // A composite N has a prime factor not above its square root, and that factor lies in one
        // of these two classes. Starting at 2 or more skips the divisor 1. When m is 1, r equals 1
        // and the same class is run twice, which changes nothing but the time.
        for (const Nat& residue : {Nat(1), r}) {
            Nat c = residue;
            while (c < Nat(2)) c += g;
            for (; c <= root; c += g) {
                if ((n % c).IsZero()) return "N is divisible by " + c.ToDecimal();
                watch_.Spend(n.Size() + 16);
            }
        }
        return std::nullopt;
    }

    std::optional<std::string> CheckEcpp(const CertificateStep& s) {
        const Nat& n = s.n;
        // The short form y^2 = x^3 + a x + b and its addition formulas need 2 and 3 to be
        // invertible. Evenness was excluded in CheckStep.
        if (n.ModLimb(3) == 0) return "N is divisible by 3";
        if (!(s.a < n) || !(s.b < n) || !(s.x < n) || !(s.y < n)) return "a, b, x and y must be below N";
        // y^2 = x^3 + a x + b (mod n).
        const Nat lhs = s.y * s.y % n;
        const Nat rhs = ((s.x * s.x % n + s.a) * s.x + s.b) % n;
        if (lhs != rhs) return "the point is not on the curve";
        const Nat a3 = s.a * s.a % n * s.a % n;
        const Nat disc = (Nat(4) * a3 + Nat(27) * (s.b * s.b % n)) % n;
        if (!Nat::Gcd(disc, n).IsOne()) return "the curve is singular modulo N (4a^3 + 27b^2 is not a unit)";
        // Two roundings down lose less than 1 from the fourth root, so adding 2 gives more than
        // N^(1/4) + 1. For N just above 10^20 this is 100002, and q must exceed 10000400004. A
        // prime factor p <= sqrt(N) would allow at most (sqrt(p) + 1)^2 points on the curve, fewer
        // than the order q.
        const Nat quarter = Nat::Isqrt(Nat::Isqrt(n)) + Nat(2);
        if (!(s.q > quarter * quarter)) return "q does not exceed (N^(1/4) + 1)^2";
        if (s.q.IsEven()) return "q is even";
        // With m = 0 the remainder would be zero as well and k would be 0, for which the point
        // multiplication is not defined, so it is refused separately.
        if (s.m.IsZero() || !(s.m % s.q).IsZero()) return "q does not divide m";
        if (auto failure = Named(s.q, n)) return failure;
        const Nat k = s.m / s.q;
        // The costly part comes last, after the tests on the fields alone. Reducing the
        // coordinates first was not needed, since they were checked to be below N.
        const OrderCheck outcome = ForModulus(n, [&](const auto& c) {
            return WatchedPointOrder(c, c.To(s.a), c.To(s.x), c.To(s.y), k, s.q, watch_);
        });
        switch (outcome) {
            case OrderCheck::Holds: return std::nullopt;
            case OrderCheck::CofactorGivesInfinity: return "[m/q]P is the point at infinity";
            case OrderCheck::NotKilledByQ: return "[m]P is not the point at infinity (a wrong order)";
            case OrderCheck::Composite: return "a denominator shows N composite";
        }
        return "?";
    }

    Poll& poll_;
    Watch watch_;
    std::vector<Nat> queue_;
    std::set<std::string> named_;
};

}  // namespace

// CheckStopped has its type in the unnamed namespace, so callers elsewhere could not name it in a
// catch. It is turned into a return value here. The verdicts are the checker's own, so a base
// chosen through this function is judged by the same rule that later checks it.
int PocklingtonBaseWorks(const Nat& n, std::uint64_t a, const Nat& q, Poll& poll) {
    Watch watch(poll);
    try {
        return Checker::BaseWorks(n, n - Nat(1), a, q, watch);
    } catch (const CheckStopped&) {
        return kCheckStopped;
    }
}
int LucasParameterWorks(const Nat& n, std::uint64_t p, const std::vector<Nat>& primes, Poll& poll) {
    Watch watch(poll);
    try {
        return Checker::LucasWorks(n, p, primes, watch);
    } catch (const CheckStopped&) {
        return kCheckStopped;
    }
}
int PocklingtonBaseWorks(const Nat& n, std::uint64_t a, const Nat& q) {
    NoPoll poll;
    return PocklingtonBaseWorks(n, a, q, poll);
}
int LucasParameterWorks(const Nat& n, std::uint64_t p, const std::vector<Nat>& primes) {
    NoPoll poll;
    return LucasParameterWorks(n, p, primes, poll);
}
Nat FullPowerIn(const Nat& m, const Nat& q) { return FullPower(m, q); }

std::optional<std::vector<Certificate>> ParseCertificates(std::string_view text, std::string& error) {
    CertificateParser parser(text);
    return parser.Run(error);
}

CheckResult CheckCertificate(const Certificate& certificate, Poll& poll) {
    Checker checker(poll);
    return checker.Run(certificate);
}

CheckResult CheckCertificateParallel(const Certificate& certificate, const CheckParallelFor& parallel,
                                     const std::atomic<bool>& stop) {
    // This checker walks the chain and does no step arithmetic, so its poll is not asked. The stop
    // flag reaches the work through the checkers made for the single steps. The poll is declared
    // first because the checker keeps a reference to it.
    NoPoll unused;
    Checker checker(unused);
    return checker.RunParallel(certificate, parallel, stop);
}

CheckResult CheckCertificate(const Certificate& certificate) {
    NoPoll poll;
    return CheckCertificate(certificate, poll);
}

CheckResult CheckCertificateText(std::string_view text, Poll& poll) {
    std::string error;
    const std::optional<std::vector<Certificate>> all = ParseCertificates(text, error);
    if (!all) return {false, error};
    std::string summary;
    for (const Certificate& c : *all) {
        CheckResult r = CheckCertificate(c, poll);
        if (!r.valid) {
            // With several certificates in the text, step numbers alone would not tell which one
            // failed, so the prime is put in front. The first failure ends the check and the
            // summaries of those before it are dropped.
            if (all->size() > 1) r.why = "certificate of " + c.prime.ToDecimal() + ": " + r.why;
            return r;
        }
        if (!summary.empty()) summary += '\n';
        summary += r.why;
    }
    return {true, summary};
}

}  // namespace modern
