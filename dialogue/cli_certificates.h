// Primality certificates on the command line: --certificate FILE writes one
// for every proven prime factor, --certificate-format picks the form, and
// --verify FILE checks a file of native certificates on its own. The job
// (lib/job.h) makes and checks them; here they are written and read.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "factor/modern/limbs.h"
#include "lib/job.h"

namespace cli_certificates {

// The forms the job makes (CertificateForm::None is never parsed).
using Format = libvexolan::CertificateForm;

// The exit status of a --verify stopped by Ctrl-C.
constexpr int kInterruptedStatus = 130;

// "native", "pari" or "primo"; nullopt for anything else.
std::optional<Format> ParseFormat(std::string_view name);

// Reads and checks the file; prints "FILE: valid: ..." on standard output or
// "FILE: invalid: why" on standard error. Exit status 0 when valid, else 1.
// The check stops at Ctrl-C ("FILE: not checked: interrupted", status 130)
// and after `timeout` seconds when that is above 0 ("FILE: not checked: the
// time limit of T s ran out", status 1).
int VerifyFile(const std::string& path, double timeout = 0.0);

// The certificates of one run: written to the file as they come (the
// native ones one after the other, the PARI ones one per line, the Primo
// ones a blank line apart), or, for the path "-", kept for the JSON output
// (each proven factor's "certificate" member holds the text).
class Writer {
public:
    Writer(std::string path, Format format) : path_(std::move(path)), format_(format) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens (truncates) the file; false with a message on standard error.
    bool Open();
    // The certificate of a prime the job proved, as the job makes it (the
    // one the proof made, or a new one within the proof budget and the
    // job's time limit; Ctrl-C stops it): written, and then the file's name
    // is returned, or (for "-") the text. nullopt when there is none: none
    // in time (a message on standard error), or a prime below 2^64 in the
    // Primo form, which takes none.
    // made: when set, the text written (for a file only) is put there.
    std::optional<std::string> Add(const libvexolan::Job& job, const modern::Nat& prime,
                                   std::string* made = nullptr);
    // A certificate made before (a resumed run's record): written as Add
    // writes one.
    void AddMade(const std::string& text);
    // True for "-": the certificates go into the JSON output.
    bool Inline() const { return path_ == "-"; }

private:
    std::string path_;
    Format format_;
    std::FILE* file_ = nullptr;
    int written_ = 0;
};

}  // namespace cli_certificates
