// What the certificate tests share: a number proven prime through Certify
// (the test fails if it is not), and a certificate's text split into lines
// and joined again, so that a test can change, swap or drop one line and
// hand the result back to a checker.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "factor/modern/certificate.h"
#include "factor/modern/ecpp.h"

namespace testsupport {

// n's certificate from Certify on two threads (ECPP alone when ecpp_only);
// a failure of the calling test when n is not proven.
inline modern::Certificate ProvenCertificate(const modern::Nat& n, bool ecpp_only) {
    modern::NoPoll poll;
    modern::CertifyOptions options;
    options.threads = 2;
    options.ecpp_only = ecpp_only;
    const modern::CertifyResult r = modern::Certify(n, poll, options);
    EXPECT_EQ(r.outcome, modern::CertifyOutcome::Proven) << n.ToDecimal() << ": " << r.why;
    return r.certificate;
}

// The text's lines without their '\n'; a last line without one counts too.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return out;
}

// The lines again as one text, each ended by '\n'.
inline std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
}

}  // namespace testsupport
