// The command-line mode.
//
// Each expression (an argument; a whitespace-separated word of standard
// input after "-", or of a file after --file; a whole line of them with
// --lines) is evaluated with the prompt's own language and substitutions,
// then factored by the modern pipeline (or the classic engine with
// --classic) -- both through the job of lib/job.h, the library's own way into
// the engine -- and answered with one line on standard output, flushed at once:
//     VALUE: p p q            the plain decimal value, the factors ascending
//     VALUE: p^2 q            with -h / --exponents
//     VALUE: 3 p?             p passed the probable-prime test, unproven
//     VALUE: 3 [c]            c is composite, left unfactored (time limit,
//                             Ctrl-C, --one)
//     VALUE: 3 {c}            c was left untested (the time ran out first)
// or, with --json, one JSON object (the schema is in the manual). A negative
// value has -1 as its first factor; 0 and 1 have none.
//
// Everything the engine and the evaluator write on the program's channels
// (the prompt's lines) goes nowhere here, except the evaluator's message for
// a rejected expression, which is caught and shown on standard error, its
// marker's position apart in JSON. Standard error also carries, unless -q:
// a warning for a division that was not exact; with -v the events of the
// work; and, when it is a terminal (or with --progress), one progress line
// rewritten in place while a number is worked on and cleared before its
// result. When standard input is a terminal that is not read for
// expressions, the keys typed meanwhile are read without echo: each asks for
// the progress line once, none is left at the shell.
//
// Ctrl-C: the first stops the work at its next poll; the account so far of
// the value being factored is printed and the run ends with status 130. A
// second one ends the program at once.
//
// Memory: the expressions go through in batches of at most kBatchWords,
// each value kept in a number of its own size until its turn, and every
// token read is bounded (a longer one is refused, shown by its first bytes
// and its length), so any number of arguments and any amount of input runs
// in bounded memory.
//
// Exit status: 1 when any expression was invalid, an input could not be
// read or standard output could not be written (or on a usage error, before
// anything runs), else 2 when any number was left incomplete, else 0; 130
// after Ctrl-C.
#include "dialogue/cli.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arith/arith.h"
#include "dialogue/cli_certificates.h"
#include "dialogue/cli_journal.h"
#include "expr/expr.h"
#include "factor/modern/ecm.h"
#include "factor/modern/threadpool.h"
#include "factor/pipeline.h"
#include "lib/job.h"
#include "mpi/cluster.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"

namespace {

constexpr const char* kVersion = "vexolan 2.0";
// The version of the JSON objects' schema (the manual's JSON OUTPUT).
constexpr int kJsonVersion = 1;
// The longest expression taken, as at the prompt: a full working number
// written out with its commas fits.
constexpr std::size_t kMaxExpressionBytes = 16384;
// How much of a long token a message shows.
constexpr std::size_t kShownBytes = 64;
// A time limit from this many seconds on (some 30 years) is no limit.
constexpr double kNoLimitSeconds = 1e9;
// The exit status after Ctrl-C, as a shell reports a program ended by SIGINT.
constexpr int kInterruptedStatus = 130;

// ---------------------------------------------------------------------------
// Options.
// ---------------------------------------------------------------------------

enum class SourceKind { Expression, StandardInput, File };

struct Source {
    SourceKind kind;
    std::string text;  // the expression, or the file's name
};

struct Options {
    bool exponents = false;
    bool json = false;
    pipeline::Settings settings;
    double timeout = 0.0;  // seconds; 0 means none
    int verbosity = 1;     // 2 with -v, 3 with -vv
    bool quiet = false;    // -q, whatever else is asked: verbosity 0
    bool progress = false; // --progress: the line also when standard error is no terminal
    bool one = false;      // --one: stop at the first factor of each value
    bool lines = false;    // --lines: one expression per line of input
    bool help = false;
    bool version = false;
    std::vector<Source> sources;
    bool ecmGiven = false;         // --b2 or --curves, which need --b1
    std::string certificateFile;   // --certificate; empty: none
    cli_certificates::Format certificateFormat = cli_certificates::Format::Native;
    std::optional<std::string> verifyFile;   // --verify: only that
    bool mpi = false;              // --mpi: one process of a job started by mpirun
    cli_journal::Files journalFiles;   // --save, --resume, --log
    cli_journal::Job* job = nullptr;   // their record and log, once open
};

struct UsageError {
    std::string message;
};

// "-5" and "-(3)" are expressions, not options.
bool StartsExpression(std::string_view argument) {
    return argument.size() >= 2 && argument[0] == '-' &&
           ((argument[1] >= '0' && argument[1] <= '9') || argument[1] == '(');
}

// A time in seconds: a plain decimal number with an optional decimal
// exponent ("2", "0.5", ".5", "1e3", "2.5E-1"), nothing else -- no sign, no
// blanks, no hexadecimal, no "inf". A huge value means no limit.
double ParseSeconds(const std::string& option, const std::string& text) {
    const UsageError invalid{"invalid time '" + text + "' for '" + option + "'"};
    std::size_t i = 0, digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) throw invalid;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponentDigits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i, ++exponentDigits;
        if (exponentDigits == 0) throw invalid;
    }
    if (i != text.size()) throw invalid;
    const double value = std::strtod(text.c_str(), nullptr);  // HUGE_VAL past the range
    if (!(value > 0.0)) throw invalid;
    return value >= kNoLimitSeconds ? 0.0 : value;
}

// A bound of ECM: digits, or digits with an exponent (1e6, 25e4).
std::uint64_t ParseCount(const std::string& option, const std::string& text, double least, double most) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !(value >= least && value <= most) || value != std::floor(value))
        throw UsageError{"invalid value '" + text + "' for '" + option + "'"};
    return static_cast<std::uint64_t>(value);
}

// The ECM options go together: --b2 and --curves need --b1.
void CheckEcmAlone(const pipeline::Settings::EcmAlone& ecm, bool boundsOrCurvesGiven) {
    if (boundsOrCurvesGiven && ecm.b1 == 0) throw UsageError{"'--b2' and '--curves' need '--b1'"};
}

int ParseJobs(const std::string& option, const std::string& text) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || text[0] < '0' || text[0] > '9' || *end != '\0' || errno != 0 ||
        value < 1 || value > 4096)
        throw UsageError{"invalid number of jobs '" + text + "' for '" + option + "'"};
    return static_cast<int>(value);
}

// One option: its names, its value's name when it takes one, its help and
// what it does. New options are new rows; the help text is made from them.
struct OptionRow {
    const char* shortName;  // "-h", or nullptr
    const char* longName;   // "--exponents", or nullptr
    const char* valueName;  // "SECONDS", or nullptr for an option without a value
    const char* help;       // lines separated by '\n'
    void (*apply)(Options& options, const std::string& name, const std::string& value);
};

const OptionRow kOptionTable[] = {
    {"-h", "--exponents", nullptr, "print p^e instead of repeating p",
     [](Options& o, const std::string&, const std::string&) { o.exponents = true; }},
    {nullptr, "--json", nullptr, "one JSON object per line instead of the text form",
     [](Options& o, const std::string&, const std::string&) { o.json = true; }},
    {nullptr, "--classic", nullptr, "the classic methods only",
     [](Options& o, const std::string&, const std::string&) { o.settings.classicOnly = true; }},
    {nullptr, "--timeout", "SECONDS",
     "time limit per number (2, 0.5, 1e3); what is left is shown\nas an unfactored part",
     [](Options& o, const std::string& name, const std::string& value) {
         o.timeout = ParseSeconds(name, value);
     }},
    {"-j", "--jobs", "N", "threads for the methods that use several (default: the\nCPUs this process may run on)",
     [](Options& o, const std::string& name, const std::string& value) {
         o.settings.threads = ParseJobs(name, value);
     }},
    {nullptr, "--prove", nullptr, "prove probable primes above 2^64 where the budget allows\n(the default)",
     [](Options& o, const std::string&, const std::string&) { o.settings.prove = true; }},
    {nullptr, "--no-prove", nullptr, "do not try to prove them",
     [](Options& o, const std::string&, const std::string&) { o.settings.prove = false; }},
    {nullptr, "--certificate", "FILE", "write a primality certificate for every proven prime\n(FILE '-': into each factor's JSON \"certificate\" member)",
     [](Options& o, const std::string&, const std::string& value) { o.certificateFile = value; }},
    {nullptr, "--certificate-format", "FORM",
     "the certificates' form: native (checked by --verify),\npari (for gp's primecertisvalid) or primo (Primo's text)",
     [](Options& o, const std::string&, const std::string& value) {
         const auto parsed = cli_certificates::ParseFormat(value);
         if (!parsed) throw UsageError{"unknown certificate format '" + value + "'"};
         o.certificateFormat = *parsed;
     }},
    {nullptr, "--verify", "FILE", "check the certificates in FILE: valid or invalid and why\n(exit status 0 or 1)",
     [](Options& o, const std::string&, const std::string& value) { o.verifyFile = value; }},
    {nullptr, "--b1", "B1", "ECM alone with this B1 on every composite part (10 to\n10^9; 1e6 and 25e4 are understood)",
     [](Options& o, const std::string& name, const std::string& value) {
         o.settings.ecm.b1 = ParseCount(name, value, 10, 1e9);
     }},
    {nullptr, "--b2", "B2", "its B2 (up to 10^10; default: where stage 2 costs what\nstage 1 does; B2 <= B1: stage 1 only)",
     [](Options& o, const std::string& name, const std::string& value) {
         o.settings.ecm.b2 = ParseCount(name, value, 1, 1e10);
         o.ecmGiven = true;
     }},
    {nullptr, "--curves", "N", "the number of curves for --b1 (default 1)",
     [](Options& o, const std::string& name, const std::string& value) {
         o.settings.ecm.curves = ParseCount(name, value, 1, 1e9);
         o.ecmGiven = true;
     }},
    {nullptr, "--mpi", nullptr, "one process of a job started by mpirun: rank 0 answers,\nthe other ranks run its ECM curves and sieve items (see\nthe manual)",
     [](Options& o, const std::string&, const std::string&) { o.mpi = true; }},
    {nullptr, "--save", "FILE", "keep the job's record in FILE (every minute and at a stop)\nso that --resume can go on with it",
     [](Options& o, const std::string&, const std::string& value) { o.journalFiles.save = value; }},
    {nullptr, "--resume", "FILE", "go on with the job recorded in FILE (same arguments), and\nkeep recording there unless --save names another",
     [](Options& o, const std::string&, const std::string& value) { o.journalFiles.resume = value; }},
    {nullptr, "--log", "FILE", "append the work's events to FILE, each with its time",
     [](Options& o, const std::string&, const std::string& value) { o.journalFiles.log = value; }},
    {nullptr, "--one", nullptr, "stop at the first factor found of each value",
     [](Options& o, const std::string&, const std::string&) { o.one = true; }},
    {"-", "--stdin", nullptr, "read expressions from standard input",
     [](Options& o, const std::string&, const std::string&) {
         o.sources.push_back({SourceKind::StandardInput, ""});
     }},
    {nullptr, "--file", "FILE", "read expressions from FILE ('#' starts a comment)",
     [](Options& o, const std::string&, const std::string& value) {
         o.sources.push_back({SourceKind::File, value});
     }},
    {nullptr, "--lines", nullptr, "one expression per line of input (blanks inside allowed)",
     [](Options& o, const std::string&, const std::string&) { o.lines = true; }},
    {nullptr, "--progress", nullptr, "the progress line also when standard error is no terminal",
     [](Options& o, const std::string&, const std::string&) { o.progress = true; }},
    {"-v", "--verbose", nullptr, "the methods tried, their times and the factors found,\non standard error",
     [](Options& o, const std::string&, const std::string&) { o.verbosity = std::max(o.verbosity, 2); }},
    {"-vv", nullptr, nullptr, "the same with every step",
     [](Options& o, const std::string&, const std::string&) { o.verbosity = 3; }},
    {"-q", "--quiet", nullptr, "nothing but results and errors",
     [](Options& o, const std::string&, const std::string&) { o.quiet = true; }},
    {nullptr, "--modern", nullptr, "(alone) the interactive program with the modern methods on",
     [](Options&, const std::string&, const std::string&) {
         throw UsageError{"'--modern' starts the interactive program and takes no other arguments"};
     }},
    {nullptr, "--help", nullptr, "this text",
     [](Options& o, const std::string&, const std::string&) { o.help = true; }},
    {nullptr, "--version", nullptr, "the version",
     [](Options& o, const std::string&, const std::string&) { o.version = true; }},
};

std::string HelpText() {
    std::string text =
        "Usage: vexolan                     the interactive program\n"
        "       vexolan --modern            the same with the modern methods on\n"
        "       vexolan [OPTIONS] EXPR...   factor each expression\n"
        "       vexolan [OPTIONS] -         factor the expressions read from standard input\n"
        "\n"
        "Each EXPR is a number or an expression as typed at the prompt, for instance\n"
        "2p127-1, '100!+1', '5*(2+3)/2-3^(2!)', 9r8 or 1234s12. The answer is one line\n"
        "per expression, 'VALUE: p p q' with the prime factors ascending. A factor that\n"
        "passed the probable-prime test but was not proven carries a trailing '?'; a\n"
        "composite part left unfactored (time limit) stands in brackets, a part whose\n"
        "primality test the time limit cut short in braces. Options without an\n"
        "expression read standard input.\n"
        "\n"
        "Options:\n";
    for (const OptionRow& row : kOptionTable) {
        std::string names = "  ";
        names += row.shortName ? std::string(row.shortName) + (row.longName ? ", " : "") : "    ";
        if (row.longName) names += row.longName;
        if (row.valueName) names += std::string(" ") + row.valueName;
        std::string_view help = row.help;
        bool first = true;
        while (!help.empty()) {
            const auto cut = help.find('\n');
            const std::string_view piece = help.substr(0, cut);
            help = cut == std::string_view::npos ? std::string_view() : help.substr(cut + 1);
            std::string line = first ? names : "";
            if (line.size() >= 22) {
                text += line + "\n";
                line.clear();
            }
            line.resize(22, ' ');
            text += line + std::string(piece) + "\n";
            first = false;
        }
    }
    text +=
        "      --              end of the options (vexolan -- -5)\n"
        "An argument that starts with '-' and a digit or '(' is an expression.\n"
        "\n"
        "Exit status: 0 when every expression was valid and completely factored,\n"
        "1 when one was invalid, an input could not be read or the output could not\n"
        "be written (or the options were wrong), 2 when a number was left incomplete,\n"
        "130 after Ctrl-C.\n"
        "\n"
        "At the interactive prompt, the command X switches the modern methods on and\n"
        "off for the numbers that follow (they are off at start).\n";
    return text;
}

const OptionRow* FindOption(const std::string& name) {
    for (const OptionRow& row : kOptionTable)
        if ((row.shortName && name == row.shortName) || (row.longName && name == row.longName))
            return &row;
    return nullptr;
}

Options ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || StartsExpression(argument)) {
            options.sources.push_back({SourceKind::Expression, argument});
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value", "--name value", "-j4", "-j 4".
        std::string name = argument, value;
        bool joined = false;
        const auto eq = argument.find('=');
        if (argument.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = argument.substr(0, eq);
            value = argument.substr(eq + 1);
            joined = true;
        }
        const OptionRow* row = FindOption(name);
        if (!row && argument.size() > 2 && argument[1] != '-') {
            const OptionRow* shortRow = FindOption(argument.substr(0, 2));
            if (shortRow && shortRow->valueName) {
                row = shortRow;
                name = argument.substr(0, 2);
                value = argument.substr(2);
                joined = true;
            }
        }
        if (!row) throw UsageError{"unknown option '" + argument + "'"};
        if (row->valueName && !joined) {
            if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
            value = argv[++i];
        } else if (!row->valueName && joined) {
            throw UsageError{"option '" + name + "' takes no value"};
        }
        row->apply(options, name, value);
    }
    CheckEcmAlone(options.settings.ecm, options.ecmGiven);
    if (options.certificateFile == "-" && !options.json)
        throw UsageError{"'--certificate -' puts the certificates into the JSON output and needs '--json'"};
    // Options alone: the expressions come from standard input.
    if (options.sources.empty()) options.sources.push_back({SourceKind::StandardInput, ""});
    return options;
}

// The CPUs this process may run on (taskset, cgroups), never more.
int AffinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return modern::ThreadPool::ThreadsFor(0);
}

// ---------------------------------------------------------------------------
// Text for messages.
// ---------------------------------------------------------------------------

// A token as a message shows it: whole when short, else its first bytes and
// its length, "'2222...' (20000000 bytes)".
std::string Quoted(std::string_view text, std::size_t length) {
    if (length <= kShownBytes) return "'" + std::string(text) + "'";
    return "'" + std::string(text.substr(0, kShownBytes)) + "...' (" + std::to_string(length) +
           " bytes)";
}

std::string Shortened(std::string_view text) {
    if (text.size() <= kShownBytes) return std::string(text);
    return std::string(text.substr(0, kShownBytes)) + "... (" + std::to_string(text.size()) +
           " bytes)";
}

// Writes straight to standard error; a failing standard error is ignored.
void WriteError(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// ---------------------------------------------------------------------------
// Evaluation.
// ---------------------------------------------------------------------------

// Why an expression was refused: the evaluator's message as the prompt words
// it (its marker shown, the text around it cut), and for JSON the plain
// message and the byte offset in the expression where the evaluator stopped.
struct Rejection {
    std::string shown;
    std::string plain;
    std::optional<std::size_t> position;
};

void DropSuffix(std::string& text, std::string_view suffix) {
    if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
        text.erase(text.size() - suffix.size());
}

Rejection RejectionFrom(std::string message, std::size_t inputBytes) {
    // The command line goes on with the next expression, but not with this
    // one: the prompt's "continuing" does not apply.
    DropSuffix(message, ", continuing...");
    Rejection rejection;
    const auto marker = message.find(kMarker);
    if (marker == std::string::npos) {
        rejection.shown = rejection.plain = message;
        return rejection;
    }
    const std::string rest = message.substr(marker + std::strlen(kMarker));
    const auto colon = message.rfind(": ", marker);
    const std::size_t headEnd = colon == std::string::npos ? marker : colon;
    const std::string head = message.substr(0, headEnd);
    const std::string before =
        colon == std::string::npos ? "" : message.substr(colon + 2, marker - colon - 2);
    rejection.plain = head == "Unkown Operation, Command line discarded" ? "Unknown operation" : head;
    if (rest.size() <= inputBytes) rejection.position = inputBytes - rest.size();
    rejection.shown = head + (colon == std::string::npos ? "" : ": ") + Shortened(before) + kMarker +
                      Shortened(rest);
    return rejection;
}

struct Evaluation {
    std::optional<Rejection> rejection;
    bool notExact = false;
};

// Evaluates the expression into value and the start divisor its S operator
// names into start, by the prompt's rule of acceptance.
Evaluation Evaluate(std::string text, MPInt& value, MPInt& start) {
    const std::size_t inputBytes = text.size();
    Evaluation evaluation;
    libvexolan::Evaluation evaluated = libvexolan::Evaluate(std::move(text), value, start);
    evaluation.notExact = evaluated.notExact;
    if (evaluated.error) evaluation.rejection = RejectionFrom(std::move(*evaluated.error), inputBytes);
    return evaluation;
}

// ---------------------------------------------------------------------------
// JSON.
// ---------------------------------------------------------------------------

// The length of the well-formed UTF-8 sequence at text[at] (RFC 3629: no
// overlong forms, no surrogates, nothing above U+10FFFF), 0 if there is none.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length;
    unsigned low = 0x80, high = 0xbf;  // the range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    if (byte(at + 1) < low || byte(at + 1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
    return length;
}

// A JSON string (RFC 8259) of any bytes: the escapes it requires, and every
// byte that does not begin a well-formed UTF-8 character as U+FFFD.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (length > 1) {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out + "\"";
}

// ---------------------------------------------------------------------------
// Output.
// ---------------------------------------------------------------------------

struct OutputFailed {
    int errorNumber;
};

// One result line on standard output, flushed; a write that fails (a full
// disk, a closed descriptor) ends the run. A closed pipe ends it by SIGPIPE.
void WriteResult(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) throw OutputFailed{errno};
}

struct Answer {
    std::string input;
    std::string value;  // signed decimal
    bool negative = false;
    bool zero = false;
    std::vector<pipeline::Part> parts;  // ascending
    bool complete = true;
    double seconds = 0.0;
};

// A prime as it is, a probable prime with '?', a composite in brackets, an
// untested part in braces.
std::string PartText(const pipeline::Part& part, bool withExponent) {
    const bool composite = part.certainty == pipeline::Certainty::Composite;
    const bool untested = part.certainty == pipeline::Certainty::Untested;
    std::string text;
    if (composite) text += '[';
    if (untested) text += '{';
    text += part.value.ToDecimal();
    if (composite) text += ']';
    if (untested) text += '}';
    if (withExponent && part.exponent > 1) {
        text += '^';
        text += std::to_string(part.exponent);
    }
    if (part.certainty == pipeline::Certainty::Probable) text += '?';
    return text;
}

std::string TextLine(const Answer& answer, bool exponents) {
    std::string line = answer.value;
    line += ':';
    if (answer.negative) line.append(" -1");
    for (const pipeline::Part& part : answer.parts) {
        const std::string term = PartText(part, exponents);
        const int times = exponents ? 1 : part.exponent;
        for (int e = 0; e < times; ++e) {
            line += ' ';
            line.append(term);
        }
    }
    return line;
}

// "prime": true for a proven or probable prime ("proven" tells them apart),
// false for a composite, null for an untested part, of which nothing is
// known.
const char* PrimeField(pipeline::Certainty certainty) {
    switch (certainty) {
        case pipeline::Certainty::Proven:
        case pipeline::Certainty::Probable: return "true";
        case pipeline::Certainty::Composite: return "false";
        case pipeline::Certainty::Untested: return "null";
    }
    return "null";
}

// certificates: with --certificate, the "certificate" member of each proven
// factor (a JSON value, in the order of the parts).
std::string JsonLine(const Answer& answer, const std::vector<std::string>* certificates = nullptr) {
    const int sign = answer.zero ? 0 : answer.negative ? -1 : 1;
    std::string line = "{\"input\":" + JsonString(answer.input) +
                       ",\"value\":" + JsonString(answer.value) +
                       ",\"sign\":" + std::to_string(sign) + ",\"factors\":[";
    bool first = true;
    for (std::size_t i = 0; i < answer.parts.size(); ++i) {
        const pipeline::Part& part = answer.parts[i];
        if (!first) line += ",";
        first = false;
        const bool proven = part.certainty == pipeline::Certainty::Proven;
        line += "{\"factor\":" + JsonString(part.value.ToDecimal()) +
                ",\"exponent\":" + std::to_string(part.exponent) +
                ",\"prime\":" + PrimeField(part.certainty) +
                ",\"proven\":" + (proven ? "true" : "false") +
                ",\"proof\":" + (proven ? JsonString(part.proof) : std::string("null"));
        if (proven && certificates && i < certificates->size()) line += ",\"certificate\":" + (*certificates)[i];
        line += "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", answer.seconds);
    line += std::string("],\"complete\":") + (answer.complete ? "true" : "false") +
            ",\"seconds\":" + seconds + ",\"version\":" + std::to_string(kJsonVersion) + "}";
    return line;
}

std::string JsonErrorLine(const std::string& input, const Rejection& rejection) {
    std::string line = "{\"input\":" + JsonString(input) + ",\"error\":" + JsonString(rejection.plain);
    if (rejection.position) line += ",\"position\":" + std::to_string(*rejection.position);
    return line + ",\"version\":" + std::to_string(kJsonVersion) + "}";
}

// ---------------------------------------------------------------------------
// Progress and events on standard error.
// ---------------------------------------------------------------------------

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, s < 10 ? "%.2f s" : "%.0f s", s);
    return text;
}

// "have of wanted" in a method's line ("ECM: curve 131 of 700, B1=250000",
// "SIQS: 31,200 of 33,000 relations, 94 %"): the fraction done, and the line
// with that figure taken out, which names the step.
struct StepShare {
    std::string step;
    double fraction = -1.0;
};

StepShare ShareOf(const std::string& what) {
    StepShare share{what, -1.0};
    const auto of = what.find(" of ");
    if (of == std::string::npos) return share;
    auto figures = [&](std::size_t from, int direction, std::size_t& edge) {
        std::string digits;
        std::size_t i = from;
        while (i < what.size() && ((what[i] >= '0' && what[i] <= '9') || what[i] == ',')) {
            if (what[i] != ',') digits += what[i];
            if (direction < 0) {
                if (i == 0) break;
                --i;
            } else {
                ++i;
            }
        }
        edge = i;
        if (direction < 0) std::reverse(digits.begin(), digits.end());
        return digits;
    };
    if (of == 0) return share;
    std::size_t haveStart = 0, wantedEnd = 0;
    const std::string have = figures(of - 1, -1, haveStart);
    const std::string wanted = figures(of + 4, +1, wantedEnd);
    if (have.empty() || wanted.empty()) return share;
    const double w = std::strtod(wanted.c_str(), nullptr);
    if (w <= 0) return share;
    share.fraction = std::min(1.0, std::strtod(have.c_str(), nullptr) / w);
    share.step = what.substr(0, haveStart + 1) + "#" + what.substr(of);
    return share;
}

// A number's name on the progress line: short enough to leave room for the
// rest, "152260...6139" for a long one.
std::string Label(const std::string& input) {
    if (input.size() <= 16) return input;
    return input.substr(0, 6) + "..." + input.substr(input.size() - 4);
}

// The line on standard error that says how far the work on a number is,
// rewritten in place by a thread of its own every quarter second (so the
// elapsed time moves also while a method says nothing), and the -v events.
// Everything on standard error goes through here, so that an event or a
// result never lands inside the line.
class Reporter {
public:
    Reporter(bool line, int verbosity) : line_(line), verbosity_(verbosity) {
        if (line_) painter_ = std::thread([this] { Paint(); });
    }
    ~Reporter() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        if (painter_.joinable()) painter_.join();
    }
    Reporter(const Reporter&) = delete;
    // ECM alone with the user's bounds (--b1): its curves are not the
    // schedule's, so -v does not name a schedule's step.
    void SetEcmAlone(bool alone) { ecmAlone_ = alone; }
    Reporter& operator=(const Reporter&) = delete;

    int Verbosity() const { return verbosity_; }
    bool WantsSteps() const { return line_ || verbosity_ >= 2; }

    // A number's work begins; label names it ("2p128+1", cut when long).
    void Begin(const std::string& label, std::size_t digits) {
        std::lock_guard<std::mutex> lock(mutex_);
        label_ = Label(label);
        digits_ = digits;
        pieceDigits_ = digits;
        what_.clear();
        step_.clear();
        method_.clear();
        start_ = stepStart_ = methodStart_ = std::chrono::steady_clock::now();
        active_ = true;
        if (verbosity_ >= 2) EventLocked(label_ + ": " + std::to_string(digits) + " digits");
    }

    // The number's work ended: the line is cleared before its result.
    void End() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (verbosity_ >= 2) EventLocked("  done after " + Seconds(SecondsSince(start_)));
        active_ = false;
        ClearLocked();
    }

    void Piece(std::size_t digits) {
        std::lock_guard<std::mutex> lock(mutex_);
        pieceDigits_ = digits;
        if (verbosity_ >= 2)
            EventLocked("  testing a piece of " + std::to_string(digits) + " digits at " +
                        Seconds(SecondsSince(start_)));
    }

    void Found(const std::string& divisor, const std::string& how) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (verbosity_ < 2) return;
        const std::size_t digits = std::min(divisor.size(), divisor.find('^'));  // "p^e": p's
        EventLocked("  found " + divisor + " (" + std::to_string(digits) + " digits) by " +
                    how + " at " + Seconds(SecondsSince(start_)));
    }

    // What a method says it is doing ("ECM: curve 37 of 90, B1=11000").
    void Step(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        what_ = what;
        const StepShare share = ShareOf(what);
        const auto now = std::chrono::steady_clock::now();
        if (share.step != step_) {
            step_ = share.step;
            stepStart_ = now;
            stepFraction_ = share.fraction;
            stepTimed_ = false;
            NoteMethodLocked(what, share);
        }
        fraction_ = share.fraction;
        // -v: once a tenth of a step is done, what the whole step costs at
        // that pace (for ECM: the time its curves take for that factor size).
        if (verbosity_ >= 2 && !stepTimed_ && fraction_ - stepFraction_ >= 0.1) {
            stepTimed_ = true;
            const double whole = SecondsSince(stepStart_) / (fraction_ - stepFraction_);
            EventLocked("  " + what.substr(0, what.find(':')) + ": this step takes about " +
                        Seconds(whole) + " at this pace");
        }
        if (verbosity_ >= 3) EventLocked("    " + what);
        if (line_) PaintLocked();
    }

    // A key asked for the line: shown at once, and as a line of its own
    // where no progress line is kept.
    void Asked() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (verbosity_ == 0 || !active_) return;
        if (line_) {
            PaintLocked();
        } else {
            WriteError("vexolan: " + LineTextLocked() + "\n");
        }
    }

    // A line of its own (a warning, an error), never inside the progress line.
    void Message(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool wasShown = shown_;
        ClearLocked();
        WriteError(text + "\n");
        if (wasShown) PaintLocked();
    }

    // Before a result goes to standard output.
    void ClearLine() {
        std::lock_guard<std::mutex> lock(mutex_);
        ClearLocked();
    }

private:
    // -v: a method's start (with ECM's plan for the step: the curves and
    // their bound for factors of its size, and the time they take at the
    // pace of the first curves), and the end of the method before it.
    void NoteMethodLocked(const std::string& what, const StepShare& share) {
        if (verbosity_ < 2) return;
        const std::string method = what.substr(0, what.find(':'));
        if (method != method_) {
            method_ = method;
            methodStart_ = std::chrono::steady_clock::now();
            EventLocked("  " + method + " on " + std::to_string(pieceDigits_) + " digits from " +
                        Seconds(SecondsSince(start_)));
        }
        if (method == "ECM" && !ecmAlone_) {
            const auto b1At = what.find("B1=");
            if (b1At == std::string::npos) return;
            const std::uint64_t b1 = std::strtoull(what.c_str() + b1At + 3, nullptr, 10);
            // "ECM: curve 37 of 90, B1=11000": the step's curves are the
            // plan's (before the sieve not the schedule's count).
            const auto ofAt = what.find(" of ");
            const std::uint64_t curves = ofAt == std::string::npos ? 0 : std::strtoull(what.c_str() + ofAt + 4, nullptr, 10);
            for (const modern::EcmStep& step : modern::EcmSchedule(60).steps) {
                if (step.b1 != b1) continue;
                EventLocked("  ECM: " + std::to_string(curves != 0 ? curves : step.curves) + " curves at B1=" +
                            std::to_string(step.b1) + " for factors of " + std::to_string(step.digits) +
                            " digits");
                break;
            }
        }
        (void)share;
    }

    std::string LineTextLocked() const {
        std::string text = label_ + " [" + std::to_string(pieceDigits_) + " digits] ";
        text += what_.empty() ? "working" : what_;
        text += "  " + Seconds(SecondsSince(start_));
        const double spent = SecondsSince(stepStart_);
        if (fraction_ > stepFraction_ && fraction_ < 1.0 && spent > 0.5) {
            const double left = spent * (1.0 - fraction_) / (fraction_ - stepFraction_);
            text += ", ETA " + Seconds(left);
        }
        return text;
    }

    static std::size_t Columns() {
        winsize size{};
        if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col;
        return 80;
    }

    void PaintLocked() {
        if (!line_ || !active_) return;
        std::string text = LineTextLocked();
        const std::size_t width = Columns() - 1;
        if (text.size() > width) text.resize(width);
        WriteError("\r" + text + "\x1b[K");
        shown_ = true;
    }

    void ClearLocked() {
        if (!shown_) return;
        WriteError("\r\x1b[K");
        shown_ = false;
    }

    void EventLocked(const std::string& text) {
        const bool wasShown = shown_;
        ClearLocked();
        WriteError("vexolan: " + text + "\n");
        if (wasShown) PaintLocked();
    }

    // The painter: a line within half a second of a number's start, then
    // four times a second.
    void Paint() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!ending_) {
            wake_.wait_for(lock, std::chrono::milliseconds(250));
            if (ending_) break;
            if (active_ && SecondsSince(start_) >= 0.5) PaintLocked();
        }
    }

    const bool line_;
    const int verbosity_;
    bool ecmAlone_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread painter_;
    bool ending_ = false;
    bool active_ = false;
    bool shown_ = false;
    std::string label_;
    std::size_t digits_ = 0, pieceDigits_ = 0;
    std::string what_, step_, method_;
    double fraction_ = -1.0, stepFraction_ = -1.0;
    bool stepTimed_ = false;
    std::chrono::steady_clock::time_point start_, stepStart_, methodStart_;
};

// The engine's poll on the command line: the deadline, Ctrl-C, and the keys
// (each asks for the progress line); the methods' lines go to the reporter.
class CommandLinePoll final : public libvexolan::HostPoll {
public:
    explicit CommandLinePoll(Reporter& reporter) : reporter_(reporter) {}

    bool Check() override {
        bool stop = Stop();
        if (platform::Interrupts() > 0) {
            // The ESC keys Ctrl-C stood for are no request for progress.
            StopWork();
            stop = true;
        }
        if (TakeKey()) {
            // Where steps are followed anyway the line is up to date; else
            // the method's next line is awaited.
            if (reporter_.WantsSteps())
                reporter_.Asked();
            else
                askedByKey_ = true;
        }
        return stop;
    }

    bool ProgressWanted() const override {
        if (askedByKey_) return true;
        return reporter_.WantsSteps() && SecondsSince(lastStep_) >= 0.2;
    }

    void Progress(std::string_view what) override {
        lastStep_ = std::chrono::steady_clock::now();
        reporter_.Step(std::string(what));
        if (askedByKey_) reporter_.Asked();
        askedByKey_ = false;
    }

private:
    Reporter& reporter_;
    std::chrono::steady_clock::time_point lastStep_{};
    bool askedByKey_ = false;
};

// The job's events on the command line. The classic engine's steps become
// the progress line's step (shown at once where a key asked for it), its
// factors -v events. The pipeline's: each piece's test and each factor found
// are -v events (a factor found is also what --one waits for), the methods'
// lines go to the poll, which keeps the progress line's pace.
class CommandLineReport final : public libvexolan::JobListener {
public:
    explicit CommandLineReport(Reporter& reporter) : reporter_(reporter) {}

    // The poll of the number being factored, null between numbers.
    CommandLinePoll* poll = nullptr;
    // A factor was found in the number being factored.
    bool foundOne = false;

    void Receive(const pipeline::Event& event) override {
        switch (event.kind) {
            case pipeline::EventKind::PieceTested:
                if (reporter_.Verbosity() >= 2) reporter_.Piece(event.value->ToDecimal().size());
                return;
            case pipeline::EventKind::FactorFound:
                foundOne = true;
                reporter_.Found(event.value->ToDecimal(), HowFound(event));
                return;
            case pipeline::EventKind::Progress:
                if (poll != nullptr) poll->Progress(event.text);
                return;
            case pipeline::EventKind::MethodStarted:
            case pipeline::EventKind::PrimeRecorded: return;
        }
    }

    void ClassicFactor(const std::string& decimal, int exponent) override {
        reporter_.Found(decimal + (exponent > 1 ? "^" + std::to_string(exponent) : ""),
                        "the classic methods");
    }
    void ClassicStep(const std::string& what, bool asked) override {
        reporter_.Step(what);
        if (asked) reporter_.Asked();
    }

private:
    // How -v names the finder: "perfect power", "Pollard rho", "ECM (curve
    // 5, B1=2000)", "classic methods", "trial division".
    static std::string HowFound(const pipeline::Event& event) {
        std::string how(event.method);
        const bool properName = how == "ECM" || how == "SIQS" || how.rfind("Pollard", 0) == 0;
        if (!properName && !how.empty())
            how[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(how[0])));
        if (event.exponent <= 1) how += event.detail;
        return how;
    }

    Reporter& reporter_;
};

// ---------------------------------------------------------------------------
// Batches of expressions.
// ---------------------------------------------------------------------------

// An expression as read: its text (only the first bytes of one too long to
// take) and its whole length.
struct Token {
    std::string text;
    std::size_t length = 0;
    bool TooLong() const { return length > kMaxExpressionBytes; }
};

// One expression on its way: evaluated first, in order, on the main thread;
// a value below 2^64 is then factored with the others of its batch on all
// threads (machine words only, no shared state), a larger one alone on the
// main thread when its turn comes, so that the lines keep their order. The
// value waits in a number of its own length, not of the working capacity.
struct Pending {
    Token input;
    std::optional<Rejection> rejection;
    bool notExact = false;
    std::unique_ptr<MPInt> value;
    std::unique_ptr<MPInt> start;  // the start divisor its S operator named, when not 2
    bool negative = false;
    bool small = false;
    std::uint64_t word = 0;
    pipeline::Outcome outcome;
    double seconds = 0.0;
};

std::unique_ptr<MPInt> Compact(const MPInt& x) {
    auto copy = std::make_unique<MPInt>(std::max<int>(x.len, 1));
    copy->SetTo(x);
    return copy;
}

struct Interrupted {};

// What the job takes of the options: the engine's settings as they are, the
// one-factor mode, the time limit and the certificates' form.
libvexolan::JobOptions JobOptionsOf(const Options& options) {
    libvexolan::JobOptions job;
    job.engine = options.settings;
    job.engine.firstSplit = options.one;
    job.timeLimit = options.timeout;
    if (!options.certificateFile.empty()) job.certificates = options.certificateFormat;
    return job;
}

class Run {
public:
    Run(const Options& options, Reporter& reporter) : options_(options), reporter_(reporter) {
        if (options_.job != nullptr) options_.job->CatchTermination();
        if (!options_.certificateFile.empty()) {
            certificates_ = std::make_unique<cli_certificates::Writer>(options_.certificateFile,
                                                                       options_.certificateFormat);
            if (!certificates_->Open()) certificates_.reset();
        }
    }

    void Batch(std::vector<Token>& inputs) {
        if (inputs.empty()) return;
        std::vector<Pending> items(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) Prepare(items[i], std::move(inputs[i]));
        inputs.clear();
        FactorSmallOnes(items);
        for (Pending& item : items) Answer(item);
    }

    // The job's options, with the record (when one is kept) hearing the
    // engine's events before the command line's report does.
    libvexolan::JobOptions JobOptionsWithRecord() {
        libvexolan::JobOptions job = JobOptionsOf(options_);
        if (options_.job != nullptr) job.engine.receiver = options_.job->Receiver(&report_);
        return job;
    }

    void NoteFailure() { invalid_ = true; }
    int Status() const { return invalid_ ? 1 : incomplete_ ? 2 : 0; }

private:
    void Prepare(Pending& item, Token input) {
        item.input = std::move(input);
        if (item.input.TooLong()) {
            Rejection rejection;
            rejection.shown = rejection.plain = "Expression longer than " +
                                                std::to_string(kMaxExpressionBytes) + " characters";
            item.rejection = std::move(rejection);
            return;
        }
        MPInt value(kWorkCapacity), start(kWorkCapacity);
        Evaluation evaluation = Evaluate(item.input.text, value, start);
        item.rejection = std::move(evaluation.rejection);
        item.notExact = evaluation.notExact;
        if (item.rejection) return;
        item.negative = value.negative && !value.IsZero();
        value.negative = false;
        if (!start.EqualsSmall(2)) item.start = Compact(start);
        if (!options_.settings.classicOnly && value.len <= 3 && value.GreaterThanSmall(1)) {
            const modern::Nat magnitude = modern::Nat::FromMP(value);
            if (magnitude.FitsU64()) {
                item.small = true;
                item.word = magnitude.Low64();
                return;
            }
        }
        item.value = Compact(value);
    }

    void FactorSmallOnes(std::vector<Pending>& items) {
        std::vector<Pending*> small;
        for (Pending& item : items)
            if (item.small) small.push_back(&item);
        if (small.empty()) return;
        std::vector<std::uint64_t> words;
        words.reserve(small.size());
        for (const Pending* item : small) words.push_back(item->word);
        std::vector<libvexolan::WordOutcome> outcomes =
            libvexolan::FactorWords(words, options_.settings.threads);
        for (std::size_t i = 0; i < small.size(); ++i) {
            small[i]->outcome = std::move(outcomes[i].outcome);
            small[i]->seconds = outcomes[i].seconds;
        }
    }

    void Refuse(const Pending& item) {
        invalid_ = true;
        reporter_.Message("vexolan: " + Quoted(item.input.text, item.input.length) + ": " +
                          item.rejection->shown);
        if (options_.json) {
            // Of a token too long to take only its first bytes were kept.
            const std::string input = item.input.TooLong() ? item.input.text + "..." : item.input.text;
            WriteResult(JsonErrorLine(input, *item.rejection));
        }
    }

    void Answer(Pending& item) {
        if (platform::Interrupts() > 0) throw Interrupted{};
        if (item.rejection) {
            Refuse(item);
            return;
        }
        if (item.notExact && reporter_.Verbosity() > 0)
            reporter_.Message("vexolan: " + Quoted(item.input.text, item.input.length) +
                              ": warning: a division did not divide evenly (the quotient was truncated)");
        ::Answer answer;
        answer.input = item.input.text;
        answer.negative = item.negative;
        if (answer.negative) answer.value.push_back('-');
        report_.foundOne = false;
        const std::uint64_t index = answered_++;
        const bool recorded = options_.job != nullptr && !item.small && item.value && item.value->GreaterThanSmall(1);
        if (recorded) {
            if (const journal::SavedAnswer* saved = options_.job->Saved(index, item.input.text)) {
                if (saved->incomplete) incomplete_ = true;
                WriteResult(saved->text);
                if (certificates_)
                    for (const std::string& certificate : saved->certificates) certificates_->AddMade(certificate);
                return;
            }
            options_.job->Begin(index, item.input.text, pipeline::PlainDecimal(*item.value).size());
        }
        if (item.small) {
            answer.value += std::to_string(item.word);
            answer.parts = std::move(item.outcome.parts);
            answer.complete = item.outcome.complete;
            answer.seconds = item.seconds;
        } else if (!item.value) {
            answer.value += "0";
            answer.zero = true;
        } else {
            answer.value.append(pipeline::PlainDecimal(*item.value));
            answer.zero = item.value->IsZero();
            if (item.value->GreaterThanSmall(1)) FactorLarge(item, answer);
        }
        item.value.reset();
        item.start.reset();
        libvexolan::SortAscending(answer.parts);
        const bool interrupted = platform::Interrupts() > 0;
        // With --one a value is done once a factor is found (or it is prime).
        bool done = answer.complete;
        if (options_.one && !interrupted) done = done || report_.foundOne;
        if (!done) incomplete_ = true;
        // In JSON each proven factor names its certificate, which is made
        // first; in text the line comes first.
        const bool certify = certificates_ && !interrupted;
        std::vector<std::string> members, written;   // written: the texts put into the file
        if (certify && options_.json) members = Certificates(answer.parts, written);
        reporter_.ClearLine();
        const std::string text =
            options_.json ? JsonLine(answer, certify ? &members : nullptr) : TextLine(answer, options_.exponents);
        // Recorded with its certificates once they are all made (a stop while
        // they are made leaves the value to be done again), and otherwise
        // before its line is shown, so that an answer the user has seen is
        // never done again, however the run ends after it.
        const bool certificates_after_line = certify && !options_.json;
        if (recorded && !interrupted && !certificates_after_line)
            options_.job->Answered(index, item.input.text, text, !done, std::move(written));
        WriteResult(text);
        if (certificates_after_line) {
            Certificates(answer.parts, written);
            if (recorded && platform::Interrupts() == 0)
                options_.job->Answered(index, item.input.text, text, !done, std::move(written));
        }
        if (interrupted) throw Interrupted{};
    }

    // The certificate of every proven part, as the JSON "certificate"
    // members: the file's name or (for "-") the text; null where none. The
    // texts written into the file are added to `written`.
    std::vector<std::string> Certificates(const std::vector<pipeline::Part>& parts,
                                          std::vector<std::string>& written) {
        std::vector<std::string> members;
        for (const pipeline::Part& part : parts) {
            std::optional<std::string> made;
            std::string text;
            if (part.certainty == pipeline::Certainty::Proven)
                made = certificates_->Add(job_, part.value, &text);
            if (!text.empty()) written.push_back(std::move(text));
            members.push_back(made ? JsonString(*made) : std::string("null"));
        }
        return members;
    }

    void FactorLarge(Pending& item, ::Answer& answer) {
        MPInt value(kWorkCapacity), start(kWorkCapacity);
        value.SetTo(*item.value);
        if (item.start)
            start.SetTo(*item.start);
        else
            start.SetSmall(2);
        const auto began = std::chrono::steady_clock::now();
        reporter_.Begin(item.input.text, pipeline::PlainDecimal(value).size());
        CommandLinePoll poll(reporter_);
        report_.poll = &poll;
        pipeline::Outcome outcome = job_.Factor(value, start, poll);
        report_.poll = nullptr;
        reporter_.End();
        answer.parts = std::move(outcome.parts);
        answer.complete = outcome.complete;
        answer.seconds = SecondsSince(began);
    }

    const Options& options_;
    Reporter& reporter_;
    CommandLineReport report_{reporter_};
    libvexolan::Job job_{JobOptionsWithRecord(), report_};
    bool invalid_ = false;
    bool incomplete_ = false;
    std::uint64_t answered_ = 0;   // the expressions answered so far, the journal's numbering
    std::unique_ptr<cli_certificates::Writer> certificates_;
};

// ---------------------------------------------------------------------------
// Reading expressions.
// ---------------------------------------------------------------------------

// The expressions go to the run in batches: a batch ends after kBatchWords
// expressions, or as soon as no more input is waiting, so a line typed or
// piped slowly is answered at once.
constexpr std::size_t kBatchWords = 512;

bool InputWaiting(int fd) {
    pollfd input{fd, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

struct ReadFailed {
    int errorNumber;
};

// Waits for input on fd; false when Ctrl-C came meanwhile.
bool WaitForInput(int fd) {
    for (;;) {
        pollfd input{fd, POLLIN, 0};
        const int ready = poll(&input, 1, -1);
        if (ready >= 0) return true;
        if (errno != EINTR) return true;  // the read says what is wrong
        if (platform::Interrupts() > 0) return false;
    }
}

// Splits the bytes of an input into expressions: whitespace-separated words,
// or (lines) whole lines with their outer blanks removed; a '#' starts a
// comment that runs to the end of its line, blank lines give nothing, and a
// CR is a blank. A token is kept up to its first kShownBytes once it is
// longer than the limit, and counted on.
class Splitter {
public:
    explicit Splitter(bool lines) : lines_(lines) {}

    // Feeds one byte; true when it ended a token, which is then in `out`.
    bool Take(char c, Token& out) {
        if (c == '\n') {
            comment_ = false;
            return Finish(out);
        }
        if (comment_) return false;
        if (c == '#') {
            comment_ = true;
            return Finish(out);
        }
        const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
        if (blank && !lines_) return Finish(out);
        if (blank && token_.length == 0) return false;  // leading blanks of a line
        if (blank) {
            ++pendingBlanks_;
            return false;
        }
        for (; pendingBlanks_ > 0; --pendingBlanks_) Append(' ');
        Append(c);
        return false;
    }

    bool Finish(Token& out) {
        pendingBlanks_ = 0;  // trailing blanks of a line
        if (token_.length == 0) return false;
        out = std::move(token_);
        token_ = Token{};
        return true;
    }

private:
    void Append(char c) {
        ++token_.length;
        if (token_.length <= kMaxExpressionBytes) {
            token_.text += c;
        } else if (token_.text.size() > kShownBytes) {
            token_.text.resize(kShownBytes);
            token_.text.shrink_to_fit();
        }
    }

    bool lines_;
    bool comment_ = false;
    std::size_t pendingBlanks_ = 0;
    Token token_;
};

// Reads the expressions of one input (standard input or a file) batch by
// batch into the run. False when Ctrl-C came while it waited.
bool ReadExpressions(int fd, bool lines, Run& run) {
    std::vector<Token> batch;
    Splitter splitter(lines);
    Token token;
    std::vector<char> buffer(65536);
    for (;;) {
        if (!WaitForInput(fd)) return false;
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            if (splitter.Finish(token)) batch.push_back(std::move(token));
            run.Batch(batch);
            throw ReadFailed{error};
        }
        const bool end = got == 0;
        for (ssize_t i = 0; i < got; ++i) {
            if (!splitter.Take(buffer[static_cast<std::size_t>(i)], token)) continue;
            batch.push_back(std::move(token));
            if (batch.size() >= kBatchWords) run.Batch(batch);
        }
        if (end && splitter.Finish(token)) batch.push_back(std::move(token));
        if (!batch.empty() && (end || !InputWaiting(fd))) run.Batch(batch);
        if (end) return true;
    }
}

// A file's expressions; a file that cannot be opened or read is reported
// and counts as a failure, the other inputs still run.
void ReadFile(const std::string& path, bool lines, Run& run, Reporter& reporter) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reporter.Message("vexolan: cannot open " + Quoted(path, path.size()) + ": " + std::strerror(errno));
        run.NoteFailure();
        return;
    }
    try {
        const bool whole = ReadExpressions(fd, lines, run);
        close(fd);
        if (!whole) throw Interrupted{};
    } catch (const ReadFailed& failed) {
        close(fd);
        reporter.Message("vexolan: cannot read " + Quoted(path, path.size()) + ": " +
                         std::strerror(failed.errorNumber));
        run.NoteFailure();
    } catch (...) {
        close(fd);
        throw;
    }
}

void ReadStandardInput(bool lines, Run& run, Reporter& reporter) {
    try {
        if (!ReadExpressions(STDIN_FILENO, lines, run)) throw Interrupted{};
    } catch (const ReadFailed& failed) {
        reporter.Message(std::string("vexolan: cannot read standard input: ") + std::strerror(failed.errorNumber));
        run.NoteFailure();
    }
}

bool ReadsStandardInput(const Options& options) {
    for (const Source& source : options.sources)
        if (source.kind == SourceKind::StandardInput) return true;
    return false;
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    Options options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& error) {
        WriteError("vexolan: " + error.message + " (try 'vexolan --help')\n");
        return 1;
    }
    if (options.help || options.version) {
        try {
            WriteResult(options.help ? HelpText().substr(0, HelpText().size() - 1) : kVersion);
        } catch (const OutputFailed& failed) {
            WriteError(std::string("vexolan: cannot write to standard output: ") + std::strerror(failed.errorNumber) + "\n");
            return 1;
        }
        return 0;
    }
    if (options.verifyFile) return cli_certificates::VerifyFile(*options.verifyFile, options.timeout);
    if (options.settings.threads == 0) options.settings.threads = AffinityCpus();
    if (options.quiet) options.verbosity = 0;
    // With -v, ECM alone tells each curve's times and the expected curves.
    if (options.verbosity >= 2 && options.settings.ecm.b1 != 0)
        options.settings.ecm.report = [](const std::string& line) { WriteError("vexolan: " + line + "\n"); };
    cluster::Membership cluster;   // the other ranks serve inside Join until the job ends
    if (options.mpi)
        if (const std::optional<int> status = cluster.Join(options.settings)) return *status;
    std::unique_ptr<cli_journal::Job> job;
    try {
        job = cli_journal::Job::Open(options.journalFiles, argc, argv, options.settings);
        options.job = job.get();
    } catch (const journal::Error& error) {
        WriteError(std::string("vexolan: ") + error.what() + "\n");
        return 1;
    }

    // The arithmetic alone, every channel a sink: the prompt's state (its
    // numbers, its switches, its engine) is not started here.
    libvexolan::StartClassicHere();
    // Keys: none from standard input that carries expressions; from a
    // terminal otherwise, without echo, each asking for the progress line.
    // (After the start-up, which may set the terminal up for the editor.)
    if (ReadsStandardInput(options) || !platform::terminal::StdinTerminal())
        platform::DetachKeyboard();
    else
        platform::KeysForProgressOnly();
    platform::CatchInterrupts(true);

    const bool line = options.verbosity > 0 && (options.progress || isatty(STDERR_FILENO) == 1);
    int status = 0;
    {
        Reporter reporter(line, options.verbosity);
        reporter.SetEcmAlone(options.settings.ecm.b1 != 0);
        Run run(options, reporter);
        try {
            std::vector<Token> arguments;  // consecutive expressions of the command line
            for (const Source& source : options.sources) {
                if (source.kind == SourceKind::Expression) {
                    arguments.push_back({source.text, source.text.size()});
                    if (arguments.size() >= kBatchWords) run.Batch(arguments);
                    continue;
                }
                run.Batch(arguments);
                if (source.kind == SourceKind::StandardInput)
                    ReadStandardInput(options.lines, run, reporter);
                else
                    ReadFile(source.text, options.lines, run, reporter);
            }
            run.Batch(arguments);
            status = run.Status();
        } catch (const OutputFailed& failed) {
            reporter.ClearLine();
            std::string message = "vexolan: cannot write to standard output";
            if (failed.errorNumber != 0) message += std::string(": ") + std::strerror(failed.errorNumber);
            reporter.Message(message);
            status = 1;
        } catch (const Interrupted&) {
            reporter.ClearLine();
            status = kInterruptedStatus;
        } catch (const journal::Error& error) {
            reporter.ClearLine();
            reporter.Message(std::string("vexolan: ") + error.what());
            status = 1;
        }
        if (job) {
            std::string error;
            const std::string account = job->Finish(status, error);
            if (!error.empty()) {
                reporter.Message("vexolan: " + error);
                if (status == 0 || status == 2) status = 1;
            }
            if (!account.empty() && reporter.Verbosity() >= 2) reporter.Message("vexolan: " + account);
        }
    }
    // The keys typed meanwhile were for this run: none is left at the shell.
    platform::KeyboardLineMode();
    return status;
}
