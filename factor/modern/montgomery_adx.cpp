// The table of the short Montgomery kernels by length, for contexts whose
// length is known only at run time (MontN). The kernels themselves and their
// account are in montgomery_adx.h.
#include "factor/modern/montgomery_adx.h"

#include <array>
#include <utility>

#include "platform/cpu.h"

namespace modern {
#if defined(__x86_64__)
#include "factor/modern/montgomery_adx_long.inc"
#endif
}  // namespace modern

namespace modern {

namespace {

// The square as a product of the operand with itself where the dedicated
// square does not pay (the rule of MontSqrFixed).
template <std::size_t K, ScalarMontMul Mul>
void SqrByMul(Limb* r, const Limb* a, const Limb* n, Limb inv) {
    Mul(r, a, a, n, inv);
}

template <std::size_t K>
constexpr ScalarMontKernels PlainKernels() {
    if constexpr (K < kPlainSqrFromLimbs)
        return {MontMulPlain<K>, SqrByMul<K, MontMulPlain<K>>};
    else
        return {MontMulPlain<K>, MontSqrPlain<K>};
}

template <std::size_t... Ks>
constexpr std::array<ScalarMontKernels, sizeof...(Ks)> PlainTable(std::index_sequence<Ks...>) {
    return {PlainKernels<Ks + 1>()...};
}

#if defined(__x86_64__)
template <std::size_t... Ks>
constexpr std::array<ScalarMontKernels, sizeof...(Ks)> AdxTable(std::index_sequence<Ks...>) {
    return {ScalarMontKernels{MontMulAdx<Ks + 1>,
                              Ks == 0 ? SqrByMul<1, MontMulAdx<1>> : MontSqrAdx<Ks + 1>}...};
}
#endif


}  // namespace

ScalarMontKernels ScalarMontKernelsFor(std::size_t k, bool adx) {
    if (k == 0) return {};
    static constexpr auto plain = PlainTable(std::make_index_sequence<kMaxPlainMontLimbs>{});
#if defined(__x86_64__)
    static constexpr auto withAdx = AdxTable(std::make_index_sequence<kMaxScalarMontLimbs>{});
    static const bool processorHas = platform::HasBmi2() && platform::HasAdx();
    if (adx && processorHas) return k <= kMaxScalarMontLimbs ? withAdx[k - 1] : ScalarMontKernels{};
#else
    (void)adx;
#endif
    return k <= kMaxPlainMontLimbs ? plain[k - 1] : ScalarMontKernels{};
}

}  // namespace modern
