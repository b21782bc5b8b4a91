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

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "arith/arith.h"
#include "dialogue/command.h"
#include "dialogue/state.h"
#include "expr/expr.h"
#include "factor/pipeline.h"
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
        } else if (name == "--timeout") {
            options.timeout = ParseSeconds(name, value(name, eq));
        } else if (name == "--jobs" || argument == "-j") {
            options.settings.threads = ParseJobs(name, value(name, eq));
        } else if (argument.rfind("-j", 0) == 0 && argument.size() > 2) {
            options.settings.threads = ParseJobs("-j", argument.substr(2));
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

// Evaluates the expression into value; the evaluator's message when it is
// rejected, as the prompt would show it.
std::optional<std::string> Evaluate(std::string text, MPInt& value) {
    platform::StringChannel messages;
    platform::Channel* before = OutChannels[0];
    OutChannels[0] = &messages;
    MPWarned = false;
    MPAborted = false;
    NotExact = false;
    StartDivisor->SetSmall(2);
    SubstituteTyped(text);
    SkipChars(text, 0);
    bool ok = !text.empty() && ParseExpression(text, value);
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
// One expression.
// ---------------------------------------------------------------------------

class Run {
public:
    explicit Run(const Options& options) : options_(options) {}

    void Expression(const std::string& input) {
        MPInt value(kWorkCapacity);
        if (std::optional<std::string> error = Evaluate(input, value)) {
            invalid_ = true;
            PrintLine(stderr, "vexolan: '" + input + "': " + *error);
            if (options_.json)
                PrintLine(stdout, "{\"input\":" + JsonString(input) +
                                      ",\"error\":" + JsonString(*error) + "}");
            return;
        }
        Answer answer = Factor(input, value);
        if (!answer.complete) incomplete_ = true;
        PrintLine(stdout, options_.json ? JsonLine(answer) : TextLine(answer, options_.exponents));
    }

    int Status() const { return invalid_ ? 1 : incomplete_ ? 2 : 0; }

private:
    Answer Factor(const std::string& input, MPInt& value) {
        Answer answer;
        answer.input = input;
        answer.negative = value.negative && !value.IsZero();
        if (answer.negative) answer.value = "-";
        answer.value.append(pipeline::PlainDecimal(value));
        value.negative = false;
        const auto started = std::chrono::steady_clock::now();
        if (value.GreaterThanSmall(1)) {
            if (options_.timeout > 0.0) SetAbortDeadline(options_.timeout);
            pipeline::EnginePoll poll;
            pipeline::Outcome outcome =
                pipeline::Factorize(value, *StartDivisor, options_.settings, poll);
            ClearAbortDeadline();
            MPAborted = false;
            answer.parts = std::move(outcome.parts);
            answer.complete = outcome.complete;
            std::sort(answer.parts.begin(), answer.parts.end(),
                      [](const pipeline::Part& a, const pipeline::Part& b) { return a.value < b.value; });
        }
        answer.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return answer;
    }

    const Options& options_;
    bool invalid_ = false;
    bool incomplete_ = false;
};

// Calls each for every whitespace-separated word of standard input, as it comes.
template <class Each>
void ForEachWord(Each&& each) {
    std::string word;
    for (int c = std::getchar(); ; c = std::getchar()) {
        const bool blank = c == EOF || c == ' ' || c == '\t' || c == '\n' || c == '\r' ||
                           c == '\v' || c == '\f';
        if (!blank) {
            word += static_cast<char>(c);
            continue;
        }
        if (!word.empty()) {
            each(word);
            word.clear();
        }
        if (c == EOF) return;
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

    platform::DetachKeyboard();
    MPStartUp();
    StartUpState();
    Discard nowhere;
    OutChannels[0] = &nowhere;
    OutChannels[1] = nullptr;
    OutLast = 0;

    Run run(*options);
    for (const std::optional<std::string>& source : options->sources) {
        if (source) {
            run.Expression(*source);
        } else {
            ForEachWord([&](const std::string& word) { run.Expression(word); });
        }
    }
    ReleaseNumbers();
    return run.Status();
}
