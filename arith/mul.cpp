// The full product of two numbers: schoolbook rows over the shorter factor.
//
// The rows add into 64-bit column sums (see kernels/mul.h), four per pass in
// integer lanes or, under the FMA shapes, eight per pass in exact doubles
// (kernels/fma.h). Under the IFMA shapes the product is formed at once in
// digit pairs of base 10^14 (kernels/pairmul.h), a quarter of the
// multiply-adds. The operator's polls follow the product row by row, as the
// rows would have asked them (the idle ones counted in one step). The carries are
// resolved once at the end and the digits copied into Self, so Self may be
// either factor or both without a copy: nothing of Self is written before the
// last row has been read. The operator is asked once per row of the shorter
// factor; an abort leaves Self = 0, and a key asks for one progress line
// "Integer Multiply: <percent> Percent done" after the row in which it came.
// The quiet product asks nothing and runs through.
//
// Overflow. The product of a p-digit and a q-digit number (neither zero) has
// p + q - 1 or p + q digits. When p + q - 1 exceeds Self's capacity the product
// cannot fit and only the low `cap` columns are formed; otherwise all p + q
// columns are formed and the product fits when its normalised length does.
// Either way a product that does not fit warns "Multiplication overflow,
// continuing..." and keeps its low `cap` digits (the product modulo
// 10^7^cap), whatever the digits above happen to be.
#include <cmath>
#include <string>
#include <vector>

#include "arith/channels.h"
#include "arith/interrupt.h"
#include "arith/kernels/mul.h"
#include "arith/kernels/pairmul.h"
#include "arith/kernels/simd.h"
#include "arith/number.h"

std::uint64_t MPProductOverflows = 0;

namespace {

// Scratch of the product, kept between calls so that repeated products (the
// powers) allocate nothing.
struct ProductScratch {
    std::vector<std::uint64_t> columns;
    std::vector<std::uint64_t> longer;   // the longer factor widened, zero-padded
    std::vector<double> longerDoubles;   // the same as doubles, for the FMA rows
    std::vector<std::int64_t> longerLanes;   // the same in 64-bit lanes with zeros around, for the IFMA rows
    std::vector<Digit> digits;
    std::vector<std::uint64_t> pairs;    // the scratch of the product in digit pairs
};
ProductScratch& Scratch() {
    static ProductScratch scratch;
    return scratch;
}

// The rows of the shorter factor: four or eight per pass of the kernel, by
// the shape in use.
class RowPasses {
public:
    RowPasses(ProductScratch& scratch, const MPInt& P, const MPInt& Q, int columns)
        : scratch_(scratch), P_(P), Q_(Q), columns_(columns),
          form_(kernels::IfmaInUse() ? Form::Ifma : kernels::FmaInUse() ? Form::Fma : Form::Integer) {
        switch (form_) {
            case Form::Ifma:
                scratch.longerLanes.resize(P.len + kernels::kLanePadBefore + kernels::kLanePadAfter);
                kernels::WidenPaddedLanes(P.digits, P.len, scratch.longerLanes.data() + kernels::kLanePadBefore);
                // The column sums in registers run up to 64 columns past the last.
                scratch.columns.resize(columns + kernels::kLaneColumnsBeyond);
                break;
            case Form::Fma:
                scratch.longerDoubles.resize(P.len + 14);
                kernels::WidenPaddedDoubles(P.digits, P.len, scratch.longerDoubles.data() + 7);
                break;
            case Form::Integer:
                scratch.longer.resize(P.len + 6);
                kernels::WidenPadded(P.digits, P.len, scratch.longer.data() + 3);
                break;
        }
    }
    void Rows(int rowBegin, int rowEnd) {
        switch (form_) {
            case Form::Ifma:
                kernels::MulAddRowsIfma(scratch_.columns.data(), columns_,
                                        scratch_.longerLanes.data() + kernels::kLanePadBefore, P_.len, Q_.digits,
                                        rowBegin, rowEnd);
                break;
            case Form::Fma:
                kernels::MulAddRowsFma(scratch_.columns.data(), columns_, scratch_.longerDoubles.data() + 7, P_.len,
                                       Q_.digits, rowBegin, rowEnd);
                break;
            case Form::Integer:
                kernels::MulAddRows(scratch_.columns.data(), columns_, scratch_.longer.data() + 3, P_.len, Q_.digits,
                                    rowBegin, rowEnd);
                break;
        }
    }

private:
    enum class Form { Integer, Fma, Ifma };
    ProductScratch& scratch_;
    const MPInt& P_;
    const MPInt& Q_;
    int columns_;
    Form form_;
};

void MultiplyProgress(int rowsDone, int rows) {
    const double percent = std::trunc(double(rowsDone) * 100.0 / double(rows));
    LineEvery("Integer Multiply: " + std::to_string(static_cast<long>(percent)) + " Percent done");
}

// Self := a * b; with `quiet` the operator is not asked and an abort already
// raised does not stop the product.
void FormProduct(MPInt& self, const MPInt& a, const MPInt& b, bool quiet) {
    const MPInt& P = (a.len < b.len) ? b : a;   // the longer factor, a on a tie
    const MPInt& Q = (a.len < b.len) ? a : b;
    const int p = P.len, q = Q.len;
    const bool productNegative = P.negative != Q.negative;
    // The overflow test counts only significant digits, should a factor not be
    // in normal form.
    auto significant = [](const MPInt& x) {
        int n = x.len;
        while (n > 1 && x.digits[n - 1] == 0) --n;
        return n;
    };
    const int pSignificant = significant(P), qSignificant = significant(Q);
    const bool zeroFactor = (pSignificant == 1 && P.digits[0] == 0) || (qSignificant == 1 && Q.digits[0] == 0);
    const bool surelyTooLong = !zeroFactor && pSignificant + qSignificant - 1 > self.cap;
    const int columns = surelyTooLong ? self.cap : p + q;

    ProductScratch& scratch = Scratch();
    if (kernels::IfmaInUse() && kernels::PairProductFits(p, q)) {
        // The whole product in digit pairs: every column is formed, and the
        // low `columns` of them are the same digits.
        scratch.pairs.resize(kernels::PairProductScratch(p, q));
        scratch.digits.resize(p + q);
        kernels::PairProduct(scratch.digits.data(), P.digits, p, Q.digits, q, scratch.pairs.data());
    } else {
        scratch.columns.assign(columns, 0);
        scratch.digits.resize(columns);
        RowPasses passes(scratch, P, Q, columns);
        passes.Rows(0, q);
        kernels::ResolveColumns(scratch.columns.data(), columns, scratch.digits.data());
    }
    if (!quiet) {
        // The operator's polls row by row, as the rows would have asked them.
        KeyHit = false;
        const bool finished = PollRun(q, [&](int done) {
            if (MPAborted) return false;
            if (KeyHit) {
                MultiplyProgress(done, q);
                KeyHit = false;
            }
            return true;
        });
        if (!finished) {
            self.SetZero();
            return;
        }
    }
    int length = columns;
    while (length > 1 && scratch.digits[length - 1] == 0) --length;
    if (surelyTooLong || length > self.cap) {
        length = self.cap;
        ++MPProductOverflows;
        MPWarn("Multiplication overflow, continuing...");
    }
    for (int i = 0; i < length; ++i) self.digits[i] = scratch.digits[i];
    self.len = static_cast<std::int16_t>(length);
    self.negative = productNegative;
    self.Normalize();
}

}  // namespace

void MPInt::SetProduct(const MPInt& a, const MPInt& b) { FormProduct(*this, a, b, false); }

void MPInt::SetProductQuiet(const MPInt& a, const MPInt& b) { FormProduct(*this, a, b, true); }
