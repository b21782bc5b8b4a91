// The command line's certificates (see cli_certificates.h).
//
// A prime the pipeline has just proven by Certify has its certificate in
// the prover's recent list and is written at once; another (proven by the
// pipeline's N - 1 / N + 1 search, or below 2^64) gets a certificate of its
// own, within the proof budget. The PARI form needs one chain of ECPP steps,
// so there the certificate is made afresh without classic steps unless the
// recent one already has that shape.
#include "dialogue/cli_certificates.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"
#include "platform/keyboard.h"

namespace cli_certificates {
namespace {

// A certificate file is read whole, up to this size.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

void PrintLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// The check's poll: Ctrl-C (counted by platform::Interrupts) and the
// --timeout deadline stop it; which one did is kept for the message.
class VerifyPoll final : public modern::Poll {
public:
    explicit VerifyPoll(double seconds)
        : limited_(seconds > 0.0),
          seconds_(seconds),
          deadline_(std::chrono::steady_clock::now() +
                    std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                        std::chrono::duration<double>(limited_ ? seconds : 0.0))),
          interrupts_(platform::Interrupts()) {}
    bool Check() override {
        if (platform::Interrupts() > interrupts_) interrupted_ = true;
        else if (limited_ && std::chrono::steady_clock::now() >= deadline_) timed_out_ = true;
        return interrupted_ || timed_out_;
    }
    bool Interrupted() const { return interrupted_; }
    bool TimedOut() const { return timed_out_; }
    double Seconds() const { return seconds_; }

private:
    bool limited_;
    double seconds_;
    std::chrono::steady_clock::time_point deadline_;
    int interrupts_;
    bool interrupted_ = false;
    bool timed_out_ = false;
};

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view name) {
    if (name == "native") return Format::Native;
    if (name == "pari") return Format::Pari;
    if (name == "primo") return Format::Primo;
    return std::nullopt;
}

int VerifyFile(const std::string& path, double timeout) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        PrintLine(stderr, path + ": invalid: cannot open the file");
        return 1;
    }
    std::string text;
    char buffer[65536];
    bool too_long = false;
    for (;;) {
        const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
        if (got == 0) break;
        if (text.size() + got > kMaxFileBytes) {
            too_long = true;
            break;
        }
        text.append(buffer, got);
    }
    std::fclose(file);
    if (too_long) {
        PrintLine(stderr, path + ": invalid: the file is larger than 64 MiB");
        return 1;
    }
    // The exports are for their own checkers; say so rather than "not a
    // certificate".
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first != std::string::npos && (text.compare(first, 6, "[PRIMO") == 0 || text.compare(first, 2, "[[") == 0)) {
        PrintLine(stderr, path + ": invalid: a " + (text[first + 1] == '[' ? "PARI" : "Primo") +
                              " certificate; --verify checks the native form (--certificate-format native)");
        return 1;
    }
    // Ctrl-C stops the check at its next poll (a second one ends the program).
    platform::CatchInterrupts(true);
    VerifyPoll poll(timeout);
    const modern::CheckResult result = modern::CheckCertificateText(text, poll);
    if (poll.Interrupted()) {
        PrintLine(stderr, path + ": not checked: interrupted");
        return kInterruptedStatus;
    }
    if (poll.TimedOut()) {
        PrintLine(stderr, path + ": not checked: the time limit of " + SecondsText(poll.Seconds()) + " s ran out");
        return 1;
    }
    if (!result.valid) {
        PrintLine(stderr, path + ": invalid: " + result.why);
        return 1;
    }
    std::size_t begin = 0;
    while (begin <= result.why.size()) {
        const std::size_t end = result.why.find('\n', begin);
        const std::string line = result.why.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        PrintLine(stdout, path + ": valid: " + line);
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return 0;
}

Writer::~Writer() {
    if (file_) std::fclose(file_);
}

bool Writer::Open() {
    if (Inline()) return true;
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) PrintLine(stderr, "vexolan: cannot write the certificate file '" + path_ + "'");
    return file_ != nullptr;
}

std::optional<std::string> Writer::Make(const modern::Nat& prime, int threads, double timeout) {
    // Primo certifies no prime below 2^64: it needs none.
    if (format_ == Format::Primo && prime.BitLength() <= 64) return std::nullopt;
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = modern::ProofBudgetSeconds(prime);
    if (timeout > 0.0) options.seconds = std::min(options.seconds, timeout);
    // Both exports take one chain of elliptic-curve steps.
    options.ecpp_only = format_ != Format::Native;
    options.classic_only = modern::CertifyClassicOnly(prime);
    // The pipeline proved it: BPSW passed (and the certificate is checked
    // before it is handed out all the same).
    options.bpsw_passed = true;
    VerifyPoll poll(0.0);
    const modern::CertifyResult result = modern::Certify(prime, poll, options);
    if (result.outcome != modern::CertifyOutcome::Proven) {
        PrintLine(stderr, "vexolan: no certificate for " + prime.ToDecimal() +
                              (result.why.empty() ? std::string(" within the time") : ": " + result.why));
        return std::nullopt;
    }
    std::optional<std::string> text;
    switch (format_) {
        case Format::Native: text = modern::WriteCertificate(result.certificate); break;
        case Format::Pari:
            text = modern::WritePariCertificate(result.certificate);
            if (text) *text += "\n";
            break;
        case Format::Primo: text = modern::WritePrimoCertificate(result.certificate); break;
    }
    if (!text)
        PrintLine(stderr, std::string("vexolan: no ") + (format_ == Format::Pari ? "PARI" : "Primo") +
                              " certificate for " + prime.ToDecimal());
    return text;
}

std::optional<std::string> Writer::Add(const modern::Nat& prime, int threads, double timeout) {
    if (!Inline() && !file_) return std::nullopt;
    const std::optional<std::string> text = Make(prime, threads, timeout);
    if (!text) return std::nullopt;
    if (Inline()) return text;
    // Primo certificates stand apart, a blank line between two.
    if (format_ == Format::Primo && written_ > 0) std::fputc('\n', file_);
    std::fputs(text->c_str(), file_);
    std::fflush(file_);
    ++written_;
    return path_;
}

}  // namespace cli_certificates
