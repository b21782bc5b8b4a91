// The command-line mode.
//
// Each expression (an argument, or a whitespace-separated word of standard
// input after "-") is evaluated with the prompt's own language and
// substitutions, then factored by the modern pipeline (or the classic engine
// with --classic), and answered with one line on standard output, flushed at
// once:
//     VALUE: p p q            the plain decimal value, the factors ascending
//     VALUE: p^2 q            with -h / --exponents
//     VALUE: 3 p?             p passed the probable-prime test, unproven
//     VALUE: 3 [c]            c was left unfactored (time limit)
// or, with --json, one JSON object. A negative value has -1 as its first
// factor; 0 and 1 have none.
//
// Everything the engine and the evaluator write on the program's channels
// (the prompt's lines) goes nowhere here, except the evaluator's message for
// a rejected expression, which is caught and shown on standard error. No key
// is read, even from a terminal: --timeout is the way to bound the work.
//
// Exit status: 1 when any expression was invalid (or on a usage error, before
// anything runs), else 2 when any number was left incomplete, else 0.
#include "dialogue/cli.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "expr/expr.h"
#include "factor/modern/threadpool.h"
#include "factor/pipeline.h"
#include "factor/primes.h"
#include "factor/report.h"
#include "mpi/cluster.h"
#include "platform/keyboard.h"

namespace {

constexpr const char* kVersion = "vexolan 2.0";

constexpr const char* kHelp =
    "Usage: vexolan                     the interactive program\n"
    "       vexolan [OPTIONS] EXPR...   factor each expression\n"
    "       vexolan [OPTIONS] -         factor the expressions read from standard input\n"
    "\n"
    "Each EXPR is a number or an expression as typed at the prompt, for instance\n"
    "2p127-1, '100!+1', '5*(2+3)/2-3^(2!)', 9r8 or 1234s12. The answer is one line\n"
    "per expression, 'VALUE: p p q' with the prime factors ascending. A factor that\n"
    "passed the probable-prime test but was not proven carries a trailing '?'; a\n"
    "part left unfactored (time limit) stands in brackets.\n"
    "\n"
    "Options:\n"
    "  -h, --exponents     print p^e instead of repeating p\n"
    "      --json          one JSON object per line instead of the text form\n"
    "      --classic       the classic methods only\n"
    "      --timeout SECONDS\n"
    "                      time limit per number (decimals allowed); what is left\n"
    "                      is shown as an unfactored part\n"
    "  -j, --jobs N        threads for the methods that use several (default: all)\n"
    "      --prove         prove probable primes above 2^64 where the budget allows\n"
    "                      (the default)\n"
    "      --no-prove      do not try to prove them\n"
    "      --b1 B1         ECM alone with this B1 on every composite part (10 to\n"
    "                      10^9; 1e6 and 25e4 are understood)\n"
    "      --b2 B2         its B2 (up to 10^10; default: where stage 2 costs what\n"
    "                      stage 1 does; B2 <= B1: stage 1 only)\n"
    "      --curves N      the number of curves for --b1 (default 1)\n"
    "      --mpi           one process of a job started by mpirun: rank 0 answers,\n"
    "                      the other ranks run its ECM curves (see the manual)\n"
    "  -,  --stdin         read whitespace-separated expressions from standard input\n"
    "      --              end of the options (vexolan -- -5)\n"
    "      --help          this text\n"
    "      --version       the version\n"
    "An argument that starts with '-' and a digit or '(' is an expression.\n"
    "\n"
    "Exit status: 0 when every expression was valid and completely factored,\n"
    "1 when one was invalid (or the options were wrong), 2 when a number was left\n"
    "incomplete.\n"
    "\n"
    "At the interactive prompt, the command X switches the modern methods on and\n"
    "off for the numbers that follow (they are off at start).\n";

struct Options {
    bool exponents = false;
    bool json = false;
    pipeline::Settings settings;
    double timeout = 0.0;  // seconds; 0 means none
    bool mpi = false;
    // The expressions in order; an empty optional stands for standard input.
    std::vector<std::optional<std::string>> sources;
};

// A channel that takes everything and keeps nothing.
class Discard final : public platform::Channel {
public:
    void Write(std::string_view) override {}
};

struct UsageError {
    std::string message;
};

void PrintLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

bool StartsExpression(std::string_view argument) {
    return argument.size() >= 2 && argument[0] == '-' &&
           ((argument[1] >= '0' && argument[1] <= '9') || argument[1] == '(');
}

double ParseSeconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0.0)
        throw UsageError{"invalid time '" + text + "' for '" + option + "'"};
    return value;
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
    const long value = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || value < 1 || value > 4096)
        throw UsageError{"invalid number of jobs '" + text + "' for '" + option + "'"};
    return static_cast<int>(value);
}

// What the arguments ask for; std::nullopt after --help or --version, which
// are answered at once.
std::optional<Options> ParseArguments(int argc, char** argv) {
    Options options;
    bool optionsEnded = false;
    bool ecmGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.empty() || argument[0] != '-' || StartsExpression(argument)) {
            options.sources.emplace_back(argument);
            continue;
        }
        // An option's value: the text after '=', or the next argument.
        auto value = [&](const std::string& name, std::string::size_type eq) -> std::string {
            if (eq != std::string::npos) return argument.substr(eq + 1);
            if (i + 1 >= argc) throw UsageError{"option '" + name + "' needs a value"};
            return argv[++i];
        };
        const auto eq = argument.find('=');
        const std::string name = argument.substr(0, eq);
        if (argument == "--") {
            optionsEnded = true;
        } else if (argument == "-" || argument == "--stdin") {
            options.sources.emplace_back(std::nullopt);
        } else if (argument == "-h" || argument == "--exponents") {
            options.exponents = true;
        } else if (argument == "--json") {
            options.json = true;
        } else if (argument == "--classic") {
            options.settings.classicOnly = true;
        } else if (argument == "--prove") {
            options.settings.prove = true;
        } else if (argument == "--no-prove") {
            options.settings.prove = false;
        } else if (name == "--b1") {
            options.settings.ecm.b1 = ParseCount(name, value(name, eq), 10, 1e9);
        } else if (name == "--b2") {
            options.settings.ecm.b2 = ParseCount(name, value(name, eq), 1, 1e10);
            ecmGiven = true;
        } else if (name == "--curves") {
            options.settings.ecm.curves = ParseCount(name, value(name, eq), 1, 1e9);
            ecmGiven = true;
        } else if (name == "--timeout") {
            options.timeout = ParseSeconds(name, value(name, eq));
        } else if (name == "--jobs" || argument == "-j") {
            options.settings.threads = ParseJobs(name, value(name, eq));
        } else if (argument.rfind("-j", 0) == 0 && argument.size() > 2) {
            options.settings.threads = ParseJobs("-j", argument.substr(2));
        } else if (argument == "--mpi") {
            options.mpi = true;
        } else if (argument == "--help") {
            std::fputs(kHelp, stdout);
            return std::nullopt;
        } else if (argument == "--version") {
            PrintLine(stdout, kVersion);
            return std::nullopt;
        } else {
            throw UsageError{"unknown option '" + argument + "'"};
        }
    }
    CheckEcmAlone(options.settings.ecm, ecmGiven);
    // Options alone: the expressions come from standard input.
    if (options.sources.empty()) options.sources.emplace_back(std::nullopt);
    return options;
}

// ---------------------------------------------------------------------------
// Evaluation.
// ---------------------------------------------------------------------------

std::string FirstLine(const std::string& text) {
    std::string::size_type begin = 0;
    while (begin < text.size() && text[begin] == '\n') ++begin;
    const auto end = text.find('\n', begin);
    return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Evaluates the expression into value and the start divisor its S operator
// names into start; the evaluator's message when it is rejected, as the
// prompt would show it.
std::optional<std::string> Evaluate(std::string text, MPInt& value, MPInt& start) {
    platform::StringChannel messages;
    platform::Channel* before = OutChannels[0];
    OutChannels[0] = &messages;
    MPWarned = false;
    MPAborted = false;
    ExprEffects effects;
    SubstituteTyped(text);
    SkipChars(text, 0);
    bool ok = !text.empty() && ParseExpression(text, value, effects);
    start.SetTo(effects.Start);
    if (!text.empty())
        ParseError(std::string("Unkown Operation, Command line discarded: ") + kMarker, text);
    if (MPWarned || MPAborted) ok = false;
    OutChannels[0] = before;
    if (ok) return std::nullopt;
    std::string message = FirstLine(messages.Text());
    return message.empty() ? std::string("Expression expected") : message;
}

// ---------------------------------------------------------------------------
// Output.
// ---------------------------------------------------------------------------

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

struct Answer {
    std::string input;
    std::string value;  // signed decimal
    bool negative = false;
    std::vector<pipeline::Part> parts;  // ascending
    bool complete = true;
    double seconds = 0.0;
};

std::string PartText(const pipeline::Part& part, bool withExponent) {
    const bool left = part.certainty == pipeline::Certainty::Composite;
    std::string text;
    if (left) text += '[';
    text += part.value.ToDecimal();
    if (left) text += ']';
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

std::string JsonLine(const Answer& answer) {
    std::string line = "{\"input\":" + JsonString(answer.input) +
                       ",\"value\":" + JsonString(answer.value) + ",\"factors\":[";
    bool first = true;
    for (const pipeline::Part& part : answer.parts) {
        if (!first) line += ",";
        first = false;
        const bool prime = part.certainty != pipeline::Certainty::Composite;
        const bool proven = part.certainty == pipeline::Certainty::Proven;
        line += "{\"factor\":" + JsonString(part.value.ToDecimal()) +
                ",\"exponent\":" + std::to_string(part.exponent) +
                ",\"prime\":" + (prime ? "true" : "false") +
                ",\"proven\":" + (proven ? "true" : "false") +
                ",\"proof\":" + (proven ? JsonString(part.proof) : std::string("null")) + "}";
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", answer.seconds);
    line += std::string("],\"complete\":") + (answer.complete ? "true" : "false") +
            ",\"seconds\":" + seconds + "}";
    return line;
}

// ---------------------------------------------------------------------------
// Batches of expressions.
// ---------------------------------------------------------------------------

// One expression on its way: evaluated first, in order, on the main thread;
// a value below 2^64 is then factored with the others of its batch on all
// threads (machine words only, no shared state), a larger one alone on the
// main thread when its turn comes, so that the lines keep their order.
struct Pending {
    std::string input;
    std::optional<std::string> error;
    std::unique_ptr<MPInt> value;
    std::unique_ptr<MPInt> start;  // the start divisor its S operator named (the classic methods')
    bool small = false;
    std::uint64_t word = 0;
    pipeline::Outcome outcome;
    double seconds = 0.0;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void SortParts(std::vector<pipeline::Part>& parts) {
    std::sort(parts.begin(), parts.end(),
              [](const pipeline::Part& a, const pipeline::Part& b) { return a.value < b.value; });
}

class Run {
public:
    explicit Run(const Options& options) : options_(options) {}

    void Batch(const std::vector<std::string>& inputs) {
        std::vector<Pending> items(inputs.size());
        for (std::size_t i = 0; i < inputs.size(); ++i) Prepare(items[i], inputs[i]);
        FactorSmallOnes(items);
        for (Pending& item : items) Answer(item);
    }

    int Status() const { return invalid_ ? 1 : incomplete_ ? 2 : 0; }

private:
    void Prepare(Pending& item, const std::string& input) {
        item.input = input;
        item.value = std::make_unique<MPInt>(kWorkCapacity);
        item.start = std::make_unique<MPInt>(kWorkCapacity);
        item.error = Evaluate(input, *item.value, *item.start);
        if (item.error || options_.settings.classicOnly || item.value->len > 3) return;
        if (!item.value->GreaterThanSmall(1)) return;
        const modern::Nat magnitude = modern::Nat::FromMP(*item.value);
        if (!magnitude.FitsU64()) return;
        item.small = true;
        item.word = magnitude.Low64();
    }

    void FactorSmallOnes(std::vector<Pending>& items) {
        std::vector<Pending*> small;
        for (Pending& item : items)
            if (item.small) small.push_back(&item);
        if (small.empty()) return;
        if (MaxP == 0) FillPrimeTable();
        std::atomic<std::size_t> next{0};
        auto work = [&] {
            for (std::size_t i = next++; i < small.size(); i = next++) {
                const auto start = std::chrono::steady_clock::now();
                small[i]->outcome = pipeline::FactorizeSmall(small[i]->word);
                small[i]->seconds = SecondsSince(start);
            }
        };
        const int threads = std::min<std::size_t>(
            static_cast<std::size_t>(modern::ThreadPool::ThreadsFor(options_.settings.threads)),
            (small.size() + 15) / 16);
        std::vector<std::thread> helpers;
        for (int t = 1; t < threads; ++t) helpers.emplace_back(work);
        work();
        for (std::thread& helper : helpers) helper.join();
    }

    void Answer(Pending& item) {
        if (item.error) {
            invalid_ = true;
            PrintLine(stderr, "vexolan: '" + item.input + "': " + *item.error);
            if (options_.json)
                PrintLine(stdout, "{\"input\":" + JsonString(item.input) +
                                      ",\"error\":" + JsonString(*item.error) + "}");
            return;
        }
        MPInt& value = *item.value;
        ::Answer answer;
        answer.input = item.input;
        answer.negative = value.negative && !value.IsZero();
        if (answer.negative) answer.value.push_back('-');
        answer.value.append(pipeline::PlainDecimal(value));
        value.negative = false;
        if (item.small) {
            answer.parts = std::move(item.outcome.parts);
            answer.complete = item.outcome.complete;
            answer.seconds = item.seconds;
        } else if (value.GreaterThanSmall(1)) {
            const auto start = std::chrono::steady_clock::now();
            if (options_.timeout > 0.0) SetAbortDeadline(options_.timeout);
            pipeline::EnginePoll poll;
            pipeline::Outcome outcome =
                pipeline::Factorize(value, *item.start, options_.settings, poll, engine_);
            ClearAbortDeadline();
            MPAborted = false;
            answer.parts = std::move(outcome.parts);
            answer.complete = outcome.complete;
            answer.seconds = SecondsSince(start);
        }
        SortParts(answer.parts);
        if (!answer.complete) incomplete_ = true;
        PrintLine(stdout, options_.json ? JsonLine(answer) : TextLine(answer, options_.exponents));
        item.value.reset();
        item.start.reset();
    }

    const Options& options_;
    EngineReport silent_;  // the classic engine's lines: none here
    FactorContext engine_{silent_};
    bool invalid_ = false;
    bool incomplete_ = false;
};

// The words of standard input in batches: a batch ends after kBatchWords
// words, or as soon as no more input is waiting, so a line typed or piped
// slowly is answered at once.
constexpr std::size_t kBatchWords = 512;

bool InputWaiting() {
    pollfd input{0, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
}

template <class Each>
void ForEachBatchOfWords(Each&& each) {
    std::vector<std::string> batch;
    std::string word;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        const bool end = got <= 0;
        for (ssize_t i = 0; i < (end ? 0 : got); ++i) {
            const char c = buffer[i];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
                if (!word.empty()) batch.push_back(std::move(word));
                word.clear();
                if (batch.size() >= kBatchWords) {
                    each(batch);
                    batch.clear();
                }
            } else {
                word += c;
            }
        }
        if (end && !word.empty()) batch.push_back(std::move(word));
        if (!batch.empty() && (end || !InputWaiting())) {
            each(batch);
            batch.clear();
        }
        if (end) return;
    }
}

}  // namespace

int RunCommandLine(int argc, char** argv) {
    std::optional<Options> options;
    try {
        options = ParseArguments(argc, argv);
    } catch (const UsageError& error) {
        PrintLine(stderr, "vexolan: " + error.message + " (try 'vexolan --help')");
        return 1;
    }
    if (!options) return 0;
    cluster::Membership cluster;   // the other ranks serve inside Join until the job ends
    if (options->mpi)
        if (const std::optional<int> status = cluster.Join(options->settings)) return *status;

    platform::DetachKeyboard();
    MPStartUp();
    StartUpState();
    Discard nowhere;
    OutChannels[0] = &nowhere;
    OutChannels[1] = nullptr;
    OutLast = 0;

    Run run(*options);
    std::vector<std::string> arguments;  // consecutive expressions of the command line
    for (const std::optional<std::string>& source : options->sources) {
        if (source) {
            arguments.push_back(*source);
            continue;
        }
        run.Batch(arguments);
        arguments.clear();
        ForEachBatchOfWords([&](const std::vector<std::string>& words) { run.Batch(words); });
    }
    run.Batch(arguments);
    ReleaseNumbers();
    return run.Status();
}
