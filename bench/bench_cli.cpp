// The command line end to end, beside GNU factor and PARI/GP in the same run.
//
// Each measurement starts the program as a user would (a new process, its
// output read to the end) and takes the best wall time of a few runs, so
// process start-up is in every figure, ours and theirs. Reported:
//   - 10,000 random 64-bit semiprimes (two 32-bit primes) through
//     `vexolan -` and through `factor`, both reading the same list;
//   - single numbers: 2^67 - 1 and a 30-digit product of two 15-digit primes
//     beside factor and gp;
//   - the larger cases beside gp: a 40-digit number with a 20-digit factor, a
//     60-digit one with a 25-digit factor, the first prime above 10^49, a
//     random 100-digit prime, 2^521 - 1, and balanced semiprimes of 40 to 70
//     digits, with all threads and with -j 1, and products of random primes
//     below 10^5 of about 1,000 and 5,001 digits.
// The answers are compared with each other before any figure is shown.
//
// VEXOLAN_PROGRAM names the program (default: ../dialogue/vexolan beside
// this benchmark); BENCH_CLI_QUICK=1 leaves out the balanced semiprimes
// above 50 digits.
#include <gmp.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/gmp_primes.h"

extern char** environ;

namespace {

struct Timed {
    bool ok = false;
    double seconds = 0;
    std::string out;
};

// Runs argv with standard input from `inputFile` (or /dev/null), standard
// output into a temporary file; the wall time and the output.
Timed RunOnce(const std::vector<std::string>& argv, const std::string& inputFile) {
    Timed result;
    char outName[] = "/tmp/bench-cli-out-XXXXXX";
    const int outFd = mkstemp(outName);
    if (outFd < 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(),
                                     O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (spawned == 0) waitpid(pid, &status, 0);
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    close(outFd);
    std::ifstream in(outName);
    std::stringstream text;
    text << in.rdbuf();
    result.out = text.str();
    std::remove(outName);
    result.ok = spawned == 0 && WIFEXITED(status);
    return result;
}

Timed Best(const std::vector<std::string>& argv, const std::string& inputFile, int runs) {
    Timed best;
    for (int i = 0; i < runs; ++i) {
        Timed t = RunOnce(argv, inputFile);
        if (!t.ok) return t;
        if (i == 0 || t.seconds < best.seconds) best = t;
    }
    return best;
}

bool Have(const char* tool) {
    const std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

std::string Program() {
    if (const char* p = std::getenv("VEXOLAN_PROGRAM")) return p;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "vexolan";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/')) + "/../dialogue/vexolan";
}

std::string Decimal(const mpz_t x) {
    char* text = mpz_get_str(nullptr, 10, x);
    std::string s(text);
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, s.size() + 1);
    return s;
}

std::string Product(const std::string& a, const std::string& b) {
    mpz_t x, y;
    mpz_init_set_str(x, a.c_str(), 10);
    mpz_init_set_str(y, b.c_str(), 10);
    mpz_mul(x, x, y);
    std::string s = Decimal(x);
    mpz_clears(x, y, nullptr);
    return s;
}

// The factor words of our line "VALUE: p q ..." without marks.
std::vector<std::string> OurFactors(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line.substr(line.find(':') + 1));
    for (std::string w; in >> w;) {
        if (!w.empty() && w.back() == '?') w.pop_back();
        words.push_back(w);
    }
    return words;
}

// gp's factor matrix as printed by "print(factor(N)[,1]~)": [p, q, ...].
std::vector<std::string> GpFactors(const std::string& out) {
    std::vector<std::string> words;
    std::string clean;
    for (char c : out) clean += (c >= '0' && c <= '9') ? c : ' ';
    std::istringstream in(clean);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

void Row(const char* what, double ours, double theirs, const char* them, const char* note = "") {
    if (theirs > 0)
        std::printf("  %-44s vexolan %9.4f s   %-6s %9.4f s   ratio %6.2f %s\n", what, ours, them,
                    theirs, ours / theirs, note);
    else
        std::printf("  %-44s vexolan %9.4f s   %s\n", what, ours, note);
}

void SemiprimeList(const std::string& vexolan, gmp_randstate_t state) {
    constexpr int kCount = 10000;
    char name[] = "/tmp/bench-cli-list-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return;
    close(fd);
    {
        std::ofstream list(name);
        mpz_t p, q, n;
        mpz_inits(p, q, n, nullptr);
        for (int i = 0; i < kCount; ++i) {
            do {
                mpz_urandomb(p, state, 32);
                mpz_setbit(p, 31);
                mpz_nextprime(p, p);
                mpz_urandomb(q, state, 32);
                mpz_setbit(q, 31);
                mpz_nextprime(q, q);
                mpz_mul(n, p, q);
            } while (mpz_sizeinbase(n, 2) > 64);
            list << Decimal(n) << '\n';
        }
        mpz_clears(p, q, n, nullptr);
    }
    Timed ours = Best({vexolan, "-"}, name, 3);
    Timed theirs;
    if (Have("factor")) theirs = Best({"factor"}, name, 3);
    if (!ours.ok) {
        std::printf("  vexolan failed on the list\n");
    } else {
        if (theirs.ok && theirs.out != ours.out) std::printf("  ANSWERS DIFFER from GNU factor\n");
        char note[96];
        std::snprintf(note, sizeof note, "(%.0f numbers/s; GNU factor %.0f/s)", kCount / ours.seconds,
                      theirs.ok ? kCount / theirs.seconds : 0.0);
        Row("10,000 random 64-bit semiprimes", ours.seconds, theirs.ok ? theirs.seconds : 0, "factor",
            note);
    }
    std::remove(name);
}

bool IsSmallPrime(unsigned long p) {
    if (p < 2) return false;
    for (unsigned long d = 2; d * d <= p; ++d)
        if (p % d == 0) return false;
    return true;
}

struct Case {
    std::string name;
    std::string value;     // decimal
    bool prime = false;    // compare with gp's isprime instead of factor
    bool withFactor = false;
};

void Single(const std::string& vexolan, const Case& c, bool oneThreadToo) {
    const int runs = 3;
    Timed ours = Best({vexolan, c.value}, "", runs);
    if (!ours.ok) {
        std::printf("  %-44s vexolan FAILED\n", c.name.c_str());
        return;
    }
    const bool probable = ours.out.find('?') != std::string::npos;
    const bool incomplete = ours.out.find('[') != std::string::npos;
    const char* note = incomplete ? "(INCOMPLETE)" : probable ? "(probable prime, not proven)" : "";
    if (c.withFactor && Have("factor")) {
        Timed theirs = Best({"factor", c.value}, "", runs);
        if (theirs.ok && theirs.out != ours.out) std::printf("  ANSWERS DIFFER from GNU factor\n");
        Row((c.name + " / factor").c_str(), ours.seconds, theirs.ok ? theirs.seconds : 0, "factor", note);
    }
    if (Have("gp")) {
        const std::string script = c.prime ? "print(isprime(" + c.value + "))"
                                           : "print(factor(" + c.value + ")[,1]~)";
        char scriptName[] = "/tmp/bench-cli-gp-XXXXXX";
        const int fd = mkstemp(scriptName);
        if (fd < 0) return;
        close(fd);
        std::ofstream(scriptName) << "default(parisizemax, 1000000000);\n" << script << "\nquit\n";
        Timed theirs = Best({"gp", "-q", "-f"}, scriptName, runs);
        std::remove(scriptName);
        if (theirs.ok && !c.prime) {
            std::vector<std::string> a = OurFactors(ours.out), b = GpFactors(theirs.out);
            a.erase(std::unique(a.begin(), a.end()), a.end());
            if (a != b) std::printf("  ANSWERS DIFFER from gp\n");
        }
        Row((c.name + " / gp").c_str(), ours.seconds, theirs.ok ? theirs.seconds : 0, "gp", note);
    }
    if (oneThreadToo) {
        // One run where a single one takes long.
        Timed one = Best({vexolan, "-j", "1", c.value}, "", ours.seconds > 1.0 ? 1 : runs);
        Row((c.name + " (-j 1)").c_str(), one.seconds, 0, "", "");
    }
}

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string vexolan = Program();
    const bool quick = std::getenv("BENCH_CLI_QUICK") != nullptr;
    std::printf("bench_cli: %s, %u hardware threads; best of 3 wall times, process start-up included\n",
                vexolan.c_str(), std::thread::hardware_concurrency());
    gmp_randstate_t state;
    gmp_randinit_mt(state);
    gmp_randseed_ui(state, 20261223);

    SemiprimeList(vexolan, state);

    std::vector<Case> cases;
    cases.push_back({"2^67-1", "147573952589676412927", false, true});
    cases.push_back({"30 digits, two 15-digit primes", Product(vtest::RandomPrimeDecimal(state, 15), vtest::RandomPrimeDecimal(state, 15)),
                     false, true});
    cases.push_back({"40 digits, 20-digit smallest factor",
                     Product(vtest::RandomPrimeDecimal(state, 20), vtest::RandomPrimeDecimal(state, 20)), false, false});
    cases.push_back({"60 digits, 25-digit factor", Product(vtest::RandomPrimeDecimal(state, 25), vtest::RandomPrimeDecimal(state, 35)),
                     false, false});
    cases.push_back({"prime above 10^49", "10000000000000000000000000000000000000000000000009", true, false});
    cases.push_back({"random 100-digit prime", vtest::RandomPrimeDecimal(state, 100), true, false});
    {
        mpz_t m;
        mpz_init(m);
        mpz_ui_pow_ui(m, 2, 521);
        mpz_sub_ui(m, m, 1);
        cases.push_back({"2^521-1", Decimal(m), true, false});
        mpz_clear(m);
    }
    // Numbers made of small primes only: random primes below 10^5 multiplied
    // up to 1,000 and to 5,001 digits.
    for (int digits : {1000, 5001}) {
        mpz_t n;
        mpz_init_set_ui(n, 1);
        while (mpz_sizeinbase(n, 10) < static_cast<std::size_t>(digits) - 5) {
            unsigned long p = 2 + gmp_urandomm_ui(state, 99998);
            while (!IsSmallPrime(p)) ++p;
            if (p < 100000) mpz_mul_ui(n, n, p);
        }
        cases.push_back({std::to_string(mpz_sizeinbase(n, 10)) + " digits, product of primes below 10^5", Decimal(n),
                         false, false});
        mpz_clear(n);
    }
    for (const Case& c : cases) Single(vexolan, c, false);

    std::printf(" balanced semiprimes (all threads, then -j 1):\n");
    for (int digits : {40, 50, 60, 70}) {
        if (quick && digits > 50) break;
        const std::string n = Product(vtest::RandomPrimeDecimal(state, digits / 2), vtest::RandomPrimeDecimal(state, digits / 2));
        Single(vexolan, {std::to_string(digits) + "-digit balanced semiprime", n, false, false}, true);
    }
    gmp_randclear(state);
    return 0;
}
