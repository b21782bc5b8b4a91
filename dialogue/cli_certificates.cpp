// The command line's certificates (see cli_certificates.h): the files, the
// messages and the exit statuses; the job makes the certificates and checks
// them.
#include "dialogue/cli_certificates.h"

#include <algorithm>
#include <chrono>
#include <string>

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
    // Ctrl-C stops the check at its next poll (a second one ends the program).
    platform::CatchInterrupts(true);
    VerifyPoll poll(timeout);
    const libvexolan::Verification result = libvexolan::Verify(text, poll);
    // The exports are for their own checkers; say so rather than "not a
    // certificate".
    if (result.form != Format::Native) {
        PrintLine(stderr, path + ": invalid: a " + (result.form == Format::Pari ? "PARI" : "Primo") +
                              " certificate; --verify checks the native form (--certificate-format native)");
        return 1;
    }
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

std::optional<std::string> Writer::Add(const libvexolan::Job& job, const modern::Nat& prime, std::string* made) {
    if (!Inline() && !file_) return std::nullopt;
    // Only Ctrl-C stops the making; the time limit is the job's.
    VerifyPoll poll(0.0);
    const libvexolan::MadeCertificate certificate = job.Certificate(prime, poll);
    if (!certificate.why.empty()) PrintLine(stderr, "vexolan: " + certificate.why);
    const std::optional<std::string>& text = certificate.text;
    if (!text) return std::nullopt;
    if (Inline()) return text;
    AddMade(*text);
    if (made != nullptr) *made = *text;
    return path_;
}

void Writer::AddMade(const std::string& text) {
    if (!file_) return;
    // Primo certificates stand apart, a blank line between two.
    if (format_ == Format::Primo && written_ > 0) std::fputc('\n', file_);
    std::fputs(text.c_str(), file_);
    std::fflush(file_);
    ++written_;
}

}  // namespace cli_certificates
