// The command line's certificates (see cli_certificates.h).
//
// A prime the pipeline has just proven by Certify has its certificate in
// the prover's recent list and is written at once; another (proven by the
// pipeline's N - 1 / N + 1 search, or below 2^64) gets a certificate of its
// own, within the proof budget. The PARI form needs one chain of ECPP steps,
// so there the certificate is made afresh without classic steps unless the
// recent one already has that shape.
#include "dialogue/cli_certificates.h"

#include <string>

#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"

namespace cli_certificates {
namespace {

// A certificate file is read whole, up to this size.
constexpr std::size_t kMaxFileBytes = std::size_t{64} << 20;

void PrintLine(std::FILE* stream, const std::string& text) {
    std::fputs(text.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

}  // namespace

std::optional<Format> ParseFormat(std::string_view name) {
    if (name == "native") return Format::Native;
    if (name == "pari") return Format::Pari;
    return std::nullopt;
}

int VerifyFile(const std::string& path) {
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
    modern::NoPoll poll;
    const modern::CheckResult result = modern::CheckCertificateText(text, poll);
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
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) PrintLine(stderr, "vexolan: cannot write the certificate file '" + path_ + "'");
    return file_ != nullptr;
}

bool Writer::Add(const modern::Nat& prime, int threads) {
    if (!file_) return false;
    modern::CertifyOptions options;
    options.threads = threads;
    options.seconds = modern::ProofBudgetSeconds(prime);
    options.ecpp_only = format_ == Format::Pari;
    modern::NoPoll poll;
    const modern::CertifyResult result = modern::Certify(prime, poll, options);
    if (result.outcome != modern::CertifyOutcome::Proven) {
        PrintLine(stderr, "vexolan: no certificate for " + prime.ToDecimal() +
                              (result.why.empty() ? std::string(" within the time") : ": " + result.why));
        return false;
    }
    std::string text;
    if (format_ == Format::Native) {
        text = modern::WriteCertificate(result.certificate);
    } else {
        const std::optional<std::string> pari = modern::WritePariCertificate(result.certificate);
        if (!pari) {
            PrintLine(stderr, "vexolan: no PARI certificate for " + prime.ToDecimal());
            return false;
        }
        text = *pari + "\n";
    }
    std::fputs(text.c_str(), file_);
    std::fflush(file_);
    return true;
}

}  // namespace cli_certificates
