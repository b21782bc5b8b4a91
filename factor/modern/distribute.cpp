// The local runner of curve blocks: in order, on this process's pool, each
// block stopping its successors once it has succeeded (see distribute.h).
#include "factor/modern/distribute.h"

#include <algorithm>

namespace modern {

LocalCurveBlockRunner::LocalCurveBlockRunner(int threads, std::uint64_t curves_per_block)
    : pool_(ThreadPool::ThreadsFor(threads)), curves_per_block_(std::max<std::uint64_t>(curves_per_block, 1)) {}

bool LocalCurveBlockRunner::Run(const std::vector<CurveBlock>& blocks,
                                const std::function<std::uint64_t(std::uint64_t, const CurveBlockResult&)>& done,
                                Poll& poll) {
    std::uint64_t bound = blocks.size();
    for (std::uint64_t i = 0; i < bound; ++i) {
        const CurveBlockResult result = RunCurveBlock(blocks[i], pool_, [&] { return poll.Check(); });
        if (!result.complete) return false;
        bound = std::min(bound, done(i, result));
    }
    return true;
}

}  // namespace modern
