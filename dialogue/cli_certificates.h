// Primality certificates on the command line: --certificate FILE writes one
// for every proven prime factor, --certificate-format picks the form, and
// --verify FILE checks a file of native certificates on its own.
#pragma once
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "factor/modern/limbs.h"

namespace cli_certificates {

enum class Format { Native, Pari };

// "native" or "pari"; nullopt for anything else.
std::optional<Format> ParseFormat(std::string_view name);

// Reads and checks the file; prints "FILE: valid: ..." on standard output or
// "FILE: invalid: why" on standard error. Exit status 0 when valid, else 1.
int VerifyFile(const std::string& path);

// Collects the certificates of one run and writes them to the file as they
// come (the native ones one after the other, the PARI ones one per line).
class Writer {
public:
    Writer(std::string path, Format format) : path_(std::move(path)), format_(format) {}
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Opens (truncates) the file; false with a message on standard error.
    bool Open();
    // The certificate of a prime the pipeline proved (the one it made, or a
    // new one within the proof budget); false, with a message on standard
    // error, when none could be made in time.
    bool Add(const modern::Nat& prime, int threads);

private:
    std::string path_;
    Format format_;
    std::FILE* file_ = nullptr;
};

}  // namespace cli_certificates
