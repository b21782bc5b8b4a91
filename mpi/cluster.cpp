// The MPI job: the leader (rank 0) hands out blocks of ECM curves, the
// sieve's work items (A values) and ECPP's strong tests of order rests, the
// other ranks run them.
//
// Messages are short text lines, each a tag of its own:
//   block      leader -> rank   "JOB INDEX N SEED B1 B2 FIRST COUNT PATH"
//   result     rank -> leader   "JOB INDEX COMPLETE DONE FOUND CURVE STAGE FACTOR K" and K
//                                curves' "CURVE SIGMA B1 B2 STAGE1-SECONDS STAGE2-SECONDS FOUND-STAGE"
//   cancel     leader -> rank   "JOB INDEX": that block is not needed any more
//   heartbeat  leader -> rank   (empty) the leader is alive
//   roll call  leader -> rank   (empty) at the end: who is still there?
//   present    rank -> leader   (empty) the answer to the roll call
//   quit       leader -> rank   (empty) the job is over
//   sieve item / sieve result / sieve drop: see SieveLeader below
//   prp item / prp result / prp drop: the same for ECPP (PrpLeader)
// Every block sent gets exactly one result (incomplete when cancelled), so
// the leader knows when a slot is free again. A block is one lane batch of
// eight curves and runs on one thread: each rank has a slot per -j thread
// and holds one block in each (BlockServer), so the blocks are shared out
// as finely as one process's threads share its curves, and at the end of a
// step no rank waits with idle threads for another's last large block.
// JOB numbers the leader's calls of Run, so a late result of an earlier
// step is recognised and dropped.
//
// The leader computes too: a lane per -j thread runs blocks on the
// leader's own threads, like one more rank, while the calling thread hands
// out the blocks, gathers the results and polls (deadline, interrupt).
//
// Failures. A block not answered within max(2 s, 4 x the median block of
// its step so far) -- counted only once some block of the step has come
// back, so that a first slow step is not mistaken for a dead rank, and by
// the median, so that the first block's setup (the stage-2 plan) does not
// stretch it -- is given again to another rank or to the leader's own
// lanes, with every other block of that rank, and the rank gets no more
// work until it answers (a late answer makes it usable again). At the end
// of a step, when no block is left to give out, an idle runner takes a
// second copy of the lowest block out for more than twice the median, so a
// dead rank's block is often done before its timeout (blocks merely
// running are not copied: the copies would take threads from the others).
// Running a block twice is harmless: the curves are numbered, the result is
// the same, and the first one in is taken. Whether the job outlives a dead
// rank at all is mpirun's decision: Open MPI ends the whole job unless it
// was started with --enable-recovery. The leader sends a heartbeat every
// two seconds (from a thread of its own, MPI being asked for serialised
// calls from several threads, every call under one lock); a rank that hears
// nothing for a minute takes the leader for dead and ends. MPI's own start
// has a deadline too (StartWatch): a rank that died inside MPI_Init would
// hold every other rank there.
#include <mpi.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "factor/modern/bpsw.h"
#include "factor/modern/distribute.h"
#include "factor/modern/siqs.h"
#include "mpi/cluster.h"

namespace cluster {
namespace {

using Clock = std::chrono::steady_clock;
using modern::CurveBlock;
using modern::CurveBlockResult;

enum Tag : int { kBlock = 1, kResult = 2, kCancel = 3, kHeartbeat = 4, kQuit = 5, kSieveItem = 6, kSieveResult = 7, kRollCall = 8, kPresent = 9,
                 kSieveDrop = 10, kPrpItem = 11, kPrpResult = 12, kPrpDrop = 13 };

constexpr double kLeastItemSeconds = 2.0;      // a block's timeout is never below this
constexpr double kItemTimeoutFactor = 4.0;     // times the median block of its step
constexpr auto kHeartbeatEvery = std::chrono::seconds(2);
constexpr double kLeaderSilenceSeconds = 60.0;
constexpr double kLastAnswerSeconds = 2.0;     // for the ranks' last answers at the end
constexpr double kRollCallSeconds = 10.0;      // for a live rank's answer to the roll call
constexpr const char* kLeave = "leave";        // quit: leave without MPI's ending

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every MPI call of this process goes through here, one at a time. Sends
// do not wait: a rank that died (or stopped) never takes its messages, and
// a blocking send to it could hang the leader. Each message stays here until
// MPI is done with it; a rank with many messages not taken gets no more.
class Wire {
public:
    ~Wire() { Abandon(); }

    void Send(int rank, Tag tag, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        Reap();
        int waiting = 0;
        for (const Outgoing& o : outgoing_) waiting += o.rank == rank ? 1 : 0;
        if (waiting >= kMostUntaken) return;
        outgoing_.push_back(Outgoing{rank, text, MPI_REQUEST_NULL});
        Outgoing& o = outgoing_.back();
        if (MPI_Isend(o.text.data(), static_cast<int>(o.text.size()), MPI_CHAR, rank, tag, MPI_COMM_WORLD,
                      &o.request) != MPI_SUCCESS)
            outgoing_.pop_back();
    }
    // A waiting message from `from` (MPI_ANY_SOURCE: anyone) with `tag`
    // (MPI_ANY_TAG: any), received; false when none is waiting.
    // The message is taken without a blocking receive: one whose sender
    // died while sending it (a long one, cut off) would never complete, so
    // it is given a moment and then left, its buffer kept for MPI.
    bool TryReceive(int from, int tag, int& source, int& got_tag, std::string& text) {
        std::unique_lock<std::mutex> lock(mutex_);
        Reap();
        int flag = 0;
        MPI_Status status;
        MPI_Message message;
        if (MPI_Improbe(from, tag, MPI_COMM_WORLD, &flag, &message, &status) != MPI_SUCCESS || !flag) return false;
        int length = 0;
        MPI_Get_count(&status, MPI_CHAR, &length);
        auto buffer = std::make_unique<std::string>(static_cast<std::size_t>(std::max(length, 0)), '\0');
        MPI_Request request = MPI_REQUEST_NULL;
        if (MPI_Imrecv(buffer->data(), length, MPI_CHAR, &message, &request) != MPI_SUCCESS) return false;
        const auto begin = Clock::now();
        for (;;) {
            int done = 0;
            MPI_Test(&request, &done, MPI_STATUS_IGNORE);
            if (done) break;
            if (SecondsSince(begin) > kLongestReceiveSeconds) {
                cut_off_.push_back({request, std::move(buffer)});
                return false;
            }
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            lock.lock();
        }
        text = std::move(*buffer);
        source = status.MPI_SOURCE;
        got_tag = status.MPI_TAG;
        return true;
    }
    // Before MPI ends: a moment for the last messages to go out, then the
    // ones nobody takes are given up.
    void Abandon() {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto begin = Clock::now();
        while (Reap() > 0 && SecondsSince(begin) < 1.0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (Outgoing& o : outgoing_) {
            MPI_Request_free(&o.request);
        }
        outgoing_.clear();
        for (CutOff& c : cut_off_) MPI_Request_free(&c.request);
        cut_off_.clear();
    }

private:
    static constexpr int kMostUntaken = 16;
    struct Outgoing {
        int rank;
        std::string text;
        MPI_Request request;
    };
    // Drops the messages MPI is done with; the number left.
    std::size_t Reap() {
        for (auto it = outgoing_.begin(); it != outgoing_.end();) {
            int flag = 0;
            MPI_Test(&it->request, &flag, MPI_STATUS_IGNORE);
            it = flag ? outgoing_.erase(it) : std::next(it);
        }
        return outgoing_.size();
    }

    static constexpr double kLongestReceiveSeconds = 2.0;
    struct CutOff {
        MPI_Request request;
        std::unique_ptr<std::string> buffer;
    };

    std::mutex mutex_;
    std::list<Outgoing> outgoing_;   // a list: the buffers must not move
    std::vector<CutOff> cut_off_;    // receives that never completed
};

std::string BlockText(std::uint64_t job, std::uint64_t index, const CurveBlock& b) {
    std::ostringstream out;
    out << job << ' ' << index << ' ' << b.n.ToDecimal() << ' ' << b.seed << ' ' << b.b1 << ' ' << b.b2 << ' '
        << b.first << ' ' << b.count << ' ' << static_cast<int>(b.path);
    return out.str();
}

bool ParseBlock(const std::string& text, std::uint64_t& job, std::uint64_t& index, CurveBlock& b) {
    std::istringstream in(text);
    std::string n;
    int path = 0;
    if (!(in >> job >> index >> n >> b.seed >> b.b1 >> b.b2 >> b.first >> b.count >> path)) return false;
    const auto value = modern::Nat::FromDecimal(n);
    if (!value || path < 0 || path > static_cast<int>(modern::kLastEcmPath)) return false;
    b.n = *value;
    b.path = static_cast<modern::EcmPath>(path);
    return true;
}

std::string ResultText(std::uint64_t job, std::uint64_t index, const CurveBlockResult& r) {
    std::ostringstream out;
    out << job << ' ' << index << ' ' << (r.complete ? 1 : 0) << ' ' << r.curves_done << ' ' << (r.found ? 1 : 0)
        << ' ' << r.curve << ' ' << r.stage << ' ' << (r.found ? r.factor.ToDecimal() : std::string("0"));
    // The curves' times (to the microsecond), for the leader's report of
    // each curve.
    out << ' ' << r.curve_reports.size();
    char seconds[64];
    for (const modern::EcmCurveReport& c : r.curve_reports) {
        std::snprintf(seconds, sizeof seconds, "%.6f %.6f", c.stage1_seconds, c.stage2_seconds);
        out << ' ' << c.curve << ' ' << c.sigma << ' ' << c.b1 << ' ' << c.b2 << ' ' << seconds << ' '
            << c.found_stage;
    }
    return out.str();
}

bool ParseResult(const std::string& text, std::uint64_t& job, std::uint64_t& index, CurveBlockResult& r) {
    std::istringstream in(text);
    int complete = 0, found = 0;
    std::string factor;
    if (!(in >> job >> index >> complete >> r.curves_done >> found >> r.curve >> r.stage >> factor)) return false;
    const auto value = modern::Nat::FromDecimal(factor);
    if (!value) return false;
    r.complete = complete != 0;
    r.found = found != 0;
    r.factor = *value;
    std::size_t reports = 0;
    if (!(in >> reports) || reports > r.curves_done) return false;
    r.curve_reports.resize(reports);
    for (modern::EcmCurveReport& c : r.curve_reports)
        if (!(in >> c.curve >> c.sigma >> c.b1 >> c.b2 >> c.stage1_seconds >> c.stage2_seconds >> c.found_stage))
            return false;
    return true;
}

std::string PairText(std::uint64_t job, std::uint64_t index) {
    return std::to_string(job) + ' ' + std::to_string(index);
}

// ---------------------------------------------------------------------------
// The leader's own thread of blocks.
// ---------------------------------------------------------------------------

class LocalLane {
public:
    explicit LocalLane(int threads) : pool_(threads), thread_([this] { Loop(); }) {}
    ~LocalLane() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

    bool Idle() {
        std::lock_guard<std::mutex> lock(mutex_);
        return !busy_;
    }
    void Start(std::uint64_t job, std::uint64_t index, const CurveBlock& block) {
        std::lock_guard<std::mutex> lock(mutex_);
        job_ = job;
        index_ = index;
        block_ = block;
        busy_ = true;
        ready_ = false;
        stop_ = false;
        wake_.notify_all();
    }
    // The finished block's result, once.
    bool TakeResult(std::uint64_t& job, std::uint64_t& index, CurveBlockResult& result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ready_) return false;
        ready_ = false;
        busy_ = false;
        // What the block threw (out of memory) is thrown again here, on
        // the leader's calling thread.
        if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
        job = job_;
        index = index_;
        result = std::move(result_);
        return true;
    }
    void Cancel() { stop_ = true; }
    // Waits until the running block (if any) is over, its result dropped.
    void Drain() {
        Cancel();
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return !busy_ || ready_; });
        ready_ = false;
        busy_ = false;
    }

private:
    void Loop() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || (busy_ && !ready_ && !running_); });
            if (quit_) return;
            running_ = true;
            const CurveBlock block = block_;
            lock.unlock();
            CurveBlockResult result;
            std::exception_ptr failure;
            try {
                result = modern::RunCurveBlock(block, pool_, [&] { return stop_.load(); });
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            running_ = false;
            result_ = std::move(result);
            ready_ = true;
            done_.notify_all();
        }
    }

    modern::ThreadPool pool_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::atomic<bool> stop_{false};
    bool quit_ = false, busy_ = false, ready_ = false, running_ = false;
    std::uint64_t job_ = 0, index_ = 0;
    CurveBlock block_;
    CurveBlockResult result_;
    std::exception_ptr failure_;
    std::thread thread_;   // last: starts once the rest is in place
};

// ---------------------------------------------------------------------------
// The leader's runner.
// ---------------------------------------------------------------------------

// One block at a time on a runner's thread: a slot of a rank, or one of the
// leader's lanes. `counted` says whether the block is counted among the
// copies out on runners thought alive (a rank taken for silent is not).
struct Slot {
    bool busy = false;
    bool counted = false;
    bool cancelled = false;   // told its block is not needed
    std::uint64_t job = 0, index = 0;
    Clock::time_point started;
};

struct Rank {
    int rank = 0;
    bool suspect = false;   // silent past a block's timeout
    bool present = false;   // answered the roll call at the end
    std::vector<Slot> slots;   // one per thread of the rank
    bool AnyBusy() const {
        for (const Slot& s : slots)
            if (s.busy) return true;
        return false;
    }
};

class Leader final : public modern::CurveBlockRunner {
public:
    Leader(Wire& wire, int size, int threads, bool heartbeat)
        : wire_(wire), threads_(modern::ThreadPool::ThreadsFor(threads)) {
        for (int t = 0; t < threads_; ++t) local_.push_back(std::make_unique<LocalLane>(1));
        for (int r = 1; r < size; ++r) {
            Rank entry;
            entry.rank = r;
            entry.slots.resize(static_cast<std::size_t>(threads_));
            ranks_.push_back(std::move(entry));
        }
        if (heartbeat && size > 1) beat_ = std::thread([this] { Beat(); });
    }
    ~Leader() override { Finish(); }

    // The end of the job: every rank is told to quit.
    void Finish() {
        if (finished_) return;
        finished_ = true;
        for (auto& lane : local_) lane->Drain();
        {
            std::lock_guard<std::mutex> lock(beat_mutex_);
            beat_quit_ = true;
        }
        beat_wake_.notify_all();
        if (beat_.joinable()) beat_.join();
        // The ranks still out on a cancelled block answer within moments
        // when alive; one that does not is lost.
        const auto begin = Clock::now();
        for (;;) {
            TakeLateResults();
            if (!AnyLost() || SecondsSince(begin) > kLastAnswerSeconds) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        RollCall();
        lost_ = AnyLost();
        for (const Rank& r : ranks_)
            if (!r.AnyBusy()) wire_.Send(r.rank, kQuit, lost_ ? kLeave : "");
    }

    // A rank that died while it had nothing to do (between steps, or after
    // its last answer) left no block behind to time out; MPI's own ending
    // would wait for it for ever. So at the end every rank is asked to
    // answer, and one that does not within moments counts as lost.
    void RollCall() {
        for (Rank& r : ranks_) {
            r.present = false;
            wire_.Send(r.rank, kRollCall, "");
        }
        const auto asked = Clock::now();
        int source = 0, tag = 0;
        std::string text;
        for (;;) {
            while (wire_.TryReceive(MPI_ANY_SOURCE, kPresent, source, tag, text))
                if (Rank* from = Find(source)) from->present = true;
            TakeLateResults();
            bool everyone = true;
            for (const Rank& r : ranks_) everyone = everyone && r.present;
            if (everyone || SecondsSince(asked) > kRollCallSeconds) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (Rank& r : ranks_)
            if (!r.present) r.suspect = true;
    }

    // Whether a rank was lost on the way: MPI's own ending would then wait
    // for it for ever, so nobody goes through it.
    bool Lost() const { return lost_; }
    // A rank the sieve found silent (before Finish, on the calling thread).
    void MarkLost(int rank) {
        if (Rank* r = Find(rank)) r->suspect = true;
    }

    // One lane batch: every thread of every rank runs blocks of its own, so
    // the work is shared out as finely as the threads of one process share
    // it, and the last blocks of a step leave no thread idle for long.
    std::uint64_t CurvesPerBlock() const override { return kCurvesPerBlock; }

    bool Run(const std::vector<CurveBlock>& blocks,
             const std::function<std::uint64_t(std::uint64_t, const CurveBlockResult&)>& done_callback,
             modern::Poll& poll) override {
        const std::uint64_t job = ++job_;
        const std::uint64_t count = blocks.size();
        std::vector<bool> done(count, false);
        std::vector<int> copies(count, 0);   // copies out on runners thought alive
        std::vector<Clock::time_point> issued(count, Clock::now());
        std::vector<double> times;           // of the blocks back so far
        std::deque<std::uint64_t> pending;
        for (std::uint64_t i = 0; i < count; ++i) pending.push_back(i);
        std::uint64_t bound = count;
        std::vector<Slot> lanes(local_.size());   // what each of the leader's lanes runs

        auto accept = [&](std::uint64_t index, const CurveBlockResult& result) {
            if (index >= count || done[index]) return;
            if (!result.complete) {
                if (index < bound && copies[index] == 0) pending.push_front(index);
                return;
            }
            done[index] = true;
            times.push_back(SecondsSince(issued[index]));
            bound = std::min(bound, done_callback(index, result));
        };
        auto median = [&] {
            std::vector<double> sorted = times;
            std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
            return sorted[sorted.size() / 2];
        };
        // The lowest block not yet given out; when there is none, a second
        // copy of the lowest block out for longer than twice the median
        // block (a straggler, or a silent rank's block, then done before
        // its timeout), once. Blocks that merely started later are left
        // alone: a second copy of them would only take a thread from the
        // machine's other work.
        auto next_block = [&](std::uint64_t& index) {
            std::sort(pending.begin(), pending.end());
            while (!pending.empty()) {
                index = pending.front();
                pending.pop_front();
                if (index < bound && !done[index]) return true;
            }
            if (times.empty()) return false;
            const double straggling = kStragglerFactor * median();
            for (index = 0; index < bound; ++index)
                if (!done[index] && copies[index] == 1 && SecondsSince(issued[index]) > straggling) return true;
            return false;
        };
        auto finished = [&] {
            for (std::uint64_t i = 0; i < bound; ++i)
                if (!done[i]) return false;
            return true;
        };
        auto give = [&](Slot& slot, std::uint64_t index) {
            slot.busy = slot.counted = true;
            slot.cancelled = false;
            slot.job = job;
            slot.index = index;
            slot.started = Clock::now();
            issued[index] = copies[index] == 0 ? slot.started : issued[index];
            ++copies[index];
        };
        auto not_needed = [&](const Slot& slot) {
            return slot.busy && !slot.cancelled && slot.job == job && (slot.index >= bound || done[slot.index]);
        };

        for (;;) {
            // Results.
            std::uint64_t rjob = 0, rindex = 0;
            CurveBlockResult result;
            for (std::size_t l = 0; l < local_.size(); ++l) {
                if (!local_[l]->TakeResult(rjob, rindex, result)) continue;
                lanes[l].busy = false;
                if (rjob != job) continue;
                --copies[rindex];
                accept(rindex, result);
            }
            int source = 0, tag = 0;
            std::string text;
            while (wire_.TryReceive(MPI_ANY_SOURCE, kResult, source, tag, text)) {
                Rank* from = Find(source);
                if (from == nullptr) continue;
                from->suspect = false;   // a late answer makes it usable again
                if (!ParseResult(text, rjob, rindex, result)) continue;
                Slot* slot = SlotOf(*from, rjob, rindex);
                if (slot == nullptr) continue;
                const bool counted = slot->counted && slot->job == job;
                slot->busy = slot->counted = false;
                if (rjob != job || rindex >= count) continue;
                if (counted) --copies[rindex];
                accept(rindex, result);
            }
            if (finished()) {
                CancelAll(job);
                return true;
            }
            // Silent ranks: their blocks go to somebody else.
            if (!times.empty()) {
                const double limit = std::max(kLeastItemSeconds, kItemTimeoutFactor * median());
                for (Rank& r : ranks_) {
                    bool silent = false;
                    for (const Slot& s : r.slots)
                        silent = silent || (s.busy && s.counted && s.job == job && SecondsSince(s.started) > limit);
                    if (!silent) continue;
                    r.suspect = true;
                    for (Slot& s : r.slots) {
                        if (!s.busy || !s.counted || s.job != job) continue;
                        s.counted = false;
                        --copies[s.index];
                        if (s.index < bound && !done[s.index] && copies[s.index] == 0) pending.push_front(s.index);
                    }
                }
            }
            // Work for whoever is free: the leader's own lanes first.
            std::uint64_t index = 0;
            for (std::size_t l = 0; l < local_.size(); ++l) {
                if (lanes[l].busy || !next_block(index)) continue;
                give(lanes[l], index);
                local_[l]->Start(job, index, blocks[index]);
            }
            for (Rank& r : ranks_) {
                if (r.suspect) continue;
                for (Slot& s : r.slots) {
                    if (s.busy || !next_block(index)) continue;
                    give(s, index);
                    wire_.Send(r.rank, kBlock, BlockText(job, index, blocks[index]));
                }
            }
            // Copies no longer needed: done elsewhere, or above a success.
            for (std::size_t l = 0; l < local_.size(); ++l)
                if (not_needed(lanes[l])) {
                    local_[l]->Cancel();
                    lanes[l].cancelled = true;
                }
            for (Rank& r : ranks_) {
                if (r.suspect) continue;
                for (Slot& s : r.slots) {
                    if (!not_needed(s)) continue;
                    wire_.Send(r.rank, kCancel, PairText(s.job, s.index));
                    s.cancelled = true;
                }
            }
            if (poll.Check()) {
                CancelAll(job);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

private:
    static constexpr std::uint64_t kCurvesPerBlock = 8;
    static constexpr double kStragglerFactor = 2.0;

    bool AnyLost() const {
        for (const Rank& r : ranks_)
            if (r.suspect || r.AnyBusy()) return true;
        return false;
    }

    Rank* Find(int rank) {
        for (Rank& r : ranks_)
            if (r.rank == rank) return &r;
        return nullptr;
    }
    // The slot of `rank` out on that block, or null.
    static Slot* SlotOf(Rank& rank, std::uint64_t job, std::uint64_t index) {
        for (Slot& s : rank.slots)
            if (s.busy && s.job == job && s.index == index) return &s;
        return nullptr;
    }

    // Results that come in after their step (in Finish and the roll call):
    // they free their slots.
    void TakeLateResults() {
        int source = 0, tag = 0;
        std::string text;
        std::uint64_t job = 0, index = 0;
        CurveBlockResult result;
        while (wire_.TryReceive(MPI_ANY_SOURCE, kResult, source, tag, text)) {
            Rank* from = Find(source);
            if (from == nullptr) continue;
            from->suspect = false;
            if (!ParseResult(text, job, index, result)) continue;
            if (Slot* slot = SlotOf(*from, job, index)) slot->busy = slot->counted = false;
        }
    }

    // Every block still out is abandoned; the leader's lanes are free again
    // on return, the ranks' slots once their (incomplete) results come in.
    void CancelAll(std::uint64_t job) {
        for (Rank& r : ranks_) {
            if (r.suspect) continue;
            for (Slot& s : r.slots) {
                if (!s.busy || s.cancelled || s.job != job) continue;
                wire_.Send(r.rank, kCancel, PairText(s.job, s.index));
                s.cancelled = true;
            }
        }
        for (auto& lane : local_) lane->Drain();
    }

    void Beat() {
        std::unique_lock<std::mutex> lock(beat_mutex_);
        while (!beat_wake_.wait_for(lock, kHeartbeatEvery, [&] { return beat_quit_; })) {
            for (const Rank& r : ranks_) wire_.Send(r.rank, kHeartbeat, "");
        }
    }

    Wire& wire_;
    int threads_;
    std::vector<std::unique_ptr<LocalLane>> local_;   // one per thread of the leader
    std::vector<Rank> ranks_;
    std::uint64_t job_ = 0;
    std::thread beat_;
    std::mutex beat_mutex_;
    std::condition_variable beat_wake_;
    bool beat_quit_ = false;
    bool lost_ = false;
    bool finished_ = false;
};

// ---------------------------------------------------------------------------
// A serving rank.
// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// The sieve's items (and ECPP's tests, PrpLeader, by the same ItemLeader).
//
//   item    leader -> rank   "ID N SEED INDEX MODE"
//   result  rank -> leader   "ID\n" and the item's text (SiqsItemText)
//   drop    leader -> rank   "ID": not needed any more (if not begun)
// The leader has two slots per thread of every other rank (its own -j, which
// the job's ranks share); each slot's thread sends one item and waits for
// its answer. Two per thread keep an item waiting at the rank while the
// other one is sieved, so a thread of the rank does not stand idle for the
// round trip of its answer and the next item. An item not answered within
// max(3 s, 20 x the mean item so far) is sieved by the leader itself, and
// the rank gets no more items until an answer of its comes in; a rank still
// silent at the end is lost. One waiting thread at a time looks for answers
// (the others sleep until it has some), so the waits do not take the
// leader's own sieving threads' time.
// ---------------------------------------------------------------------------

constexpr double kLeastSieveItemSeconds = 3.0;
constexpr double kSieveItemTimeoutFactor = 20.0;
constexpr int kSieveItemsPerThread = 2;

// The items' three tags: the item, its answer, its drop.
struct ItemTags {
    Tag item, result, drop;
};

class ItemLeader {
public:
    ItemLeader(Wire& wire, int size, int threads, ItemTags tags)
        : wire_(wire), ranks_(std::max(size - 1, 0)), threads_(threads), tags_(tags) {
        silent_ = std::vector<bool>(static_cast<std::size_t>(ranks_), false);
    }

    int Slots() const { return ranks_ * threads_ * kSieveItemsPerThread; }

    // Sends the item `body` on `slot` and puts its answer in `text`; false
    // when it did not come in time or `stop` went up.
    bool Ask(int slot, const std::string& body, std::string& text, const std::atomic<bool>& stop) {
        if (ranks_ == 0) return false;
        const int rank = 1 + slot % ranks_;
        std::uint64_t id = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        if (silent_[static_cast<std::size_t>(rank - 1)]) {
            Collect();   // a late answer makes it usable again
            if (silent_[static_cast<std::size_t>(rank - 1)]) return false;
        }
        id = ++last_id_;
        awaited_.insert(id);
        const auto sent = Clock::now();
        wire_.Send(rank, tags_.item, std::to_string(id) + ' ' + body);
        bool collector = false;
        auto leave = [&] {
            awaited_.erase(id);
            if (collector) {
                collecting_ = false;
                arrived_.notify_all();   // somebody else looks from now on
            }
        };
        for (;;) {
            if (!collecting_) collector = collecting_ = true;
            if (collector && Collect() > 0) arrived_.notify_all();
            const auto it = answers_.find(id);
            if (it != answers_.end()) {
                text = std::move(it->second);
                answers_.erase(it);
                seconds_total_ += SecondsSince(sent);
                ++answered_;
                leave();
                return true;
            }
            const double mean = answered_ > 0 ? seconds_total_ / static_cast<double>(answered_) : 0;
            const bool late = SecondsSince(sent) > std::max(kLeastSieveItemSeconds, kSieveItemTimeoutFactor * mean);
            if (stop.load(std::memory_order_relaxed) || late) {
                if (late) silent_[static_cast<std::size_t>(rank - 1)] = true;
                wire_.Send(rank, tags_.drop, std::to_string(id));
                leave();
                return false;
            }
            if (collector) {
                lock.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                lock.lock();
            } else {
                arrived_.wait_for(lock, std::chrono::milliseconds(20));
            }
        }
    }

    // The ranks silent at the end.
    std::vector<int> Silent() {
        std::lock_guard<std::mutex> lock(mutex_);
        Collect();
        std::vector<int> silent;
        for (int r = 0; r < ranks_; ++r)
            if (silent_[static_cast<std::size_t>(r)]) silent.push_back(r + 1);
        return silent;
    }

private:
    // Takes every answer waiting (under mutex_); answers nobody awaits are
    // dropped. The number taken.
    int Collect() {
        int source = 0, tag = 0, taken = 0;
        std::string message;
        while (wire_.TryReceive(MPI_ANY_SOURCE, tags_.result, source, tag, message)) {
            if (source >= 1 && source <= ranks_) silent_[static_cast<std::size_t>(source - 1)] = false;
            const std::size_t end = message.find('\n');
            if (end == std::string::npos) continue;
            std::uint64_t id = 0;
            try {
                id = std::stoull(message.substr(0, end));
            } catch (const std::exception&) {
                continue;
            }
            if (awaited_.count(id) != 0) {
                answers_[id] = message.substr(end + 1);
                ++taken;
            }
        }
        return taken;
    }

    Wire& wire_;
    int ranks_, threads_;
    ItemTags tags_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    bool collecting_ = false;   // a waiting thread looks for answers
    std::uint64_t last_id_ = 0;
    std::set<std::uint64_t> awaited_;
    std::map<std::uint64_t, std::string> answers_;
    std::vector<bool> silent_;
    double seconds_total_ = 0;
    std::uint64_t answered_ = 0;
};

class SieveLeader final : public modern::SieveItemRunner {
public:
    SieveLeader(Wire& wire, int size, int threads) : items_(wire, size, threads, {kSieveItem, kSieveResult, kSieveDrop}) {}
    int Slots() const override { return items_.Slots(); }
    bool Run(int slot, const modern::SieveItem& item, std::string& text, const std::atomic<bool>& stop) override {
        std::ostringstream body;
        body << item.n.ToDecimal() << ' ' << item.seed << ' ' << item.index << ' ' << item.resieve_mode;
        return items_.Ask(slot, body.str(), text, stop);
    }
    std::vector<int> Silent() { return items_.Silent(); }

private:
    ItemLeader items_;
};

// ECPP's strong tests of order rests, the same way: an item is the rests
// in decimal, "Q1 Q2 ...", its answer a '1' or '0' per rest. Two rests an
// item: at 1,000 digits some 20 ms of tests against a round trip of a few.
constexpr std::size_t kPrpTestsPerItem = 2;
// Below about 750 digits a test takes a few milliseconds, no more than its
// round trip, and the tests stay on rank 0;
// VEXOLAN_MPI_ECPP_LEAST_BITS sets another bound.
constexpr std::size_t kPrpLeastBits = 2500;

std::size_t PrpLeastBits() {
    const char* text = std::getenv("VEXOLAN_MPI_ECPP_LEAST_BITS");
    if (text == nullptr) return kPrpLeastBits;
    char* end = nullptr;
    const unsigned long long bits = std::strtoull(text, &end, 10);
    return end != text && *end == '\0' ? static_cast<std::size_t>(bits) : kPrpLeastBits;
}

class PrpLeader final : public modern::PrpBatchRunner {
public:
    PrpLeader(Wire& wire, int size, int threads)
        : items_(wire, size, threads, {kPrpItem, kPrpResult, kPrpDrop}), least_bits_(PrpLeastBits()) {}
    int Slots() const override { return items_.Slots(); }
    std::size_t TestsPerItem() const override { return kPrpTestsPerItem; }
    std::size_t LeastBits() const override { return least_bits_; }
    bool Run(int slot, const std::vector<modern::Nat>& qs, std::vector<char>& passed,
             const std::atomic<bool>& stop) override {
        std::string body;
        for (const modern::Nat& q : qs) {
            if (!body.empty()) body += ' ';
            body += q.ToDecimal();
        }
        std::string text;
        if (!items_.Ask(slot, body, text, stop) || text.size() != qs.size()) return false;
        passed.clear();
        for (char c : text) {
            if (c != '0' && c != '1') return false;
            passed.push_back(c == '1' ? 1 : 0);
        }
        return true;
    }
    std::vector<int> Silent() { return items_.Silent(); }

private:
    ItemLeader items_;
    std::size_t least_bits_;
};

// A serving rank's side of one kind of item: its threads take the items
// ("ID BODY") as they come and send each answer back ("ID\n" and the text
// `answer` makes of the body; nothing when it cannot read it); an item
// dropped before it begins is not done.
class ItemServer {
public:
    using Answer = std::function<std::optional<std::string>(const std::string& body, const std::atomic<bool>& stop)>;
    ItemServer(Wire& wire, int threads, Tag result_tag, Answer answer)
        : wire_(wire), result_tag_(result_tag), answer_(std::move(answer)) {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Loop(); });
    }
    ~ItemServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        stop_ = true;
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void Take(std::string message) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(message));
        }
        wake_.notify_one();
    }
    void Drop(const std::string& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::string prefix = id + ' ';
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (it->compare(0, prefix.size(), prefix) == 0) {
                queue_.erase(it);
                return;
            }
    }

private:
    void Loop() {
        for (;;) {
            std::string message;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
                if (quit_) return;
                message = std::move(queue_.front());
                queue_.pop_front();
            }
            const std::size_t space = message.find(' ');
            if (space == std::string::npos) continue;
            const std::optional<std::string> text = answer_(message.substr(space + 1), stop_);
            if (text && !stop_) wire_.Send(0, result_tag_, message.substr(0, space) + "\n" + *text);
        }
    }

    Wire& wire_;
    Tag result_tag_;
    Answer answer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::string> queue_;
    bool quit_ = false;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;   // last: they start once the rest is in place
};

// A serving rank's blocks: one thread per -j thread, each running one block
// at a time on a pool of one thread of its own (the leader sends a block per
// thread), and sending its result back. The rank's main thread takes the
// messages and hands them here.
class BlockServer {
public:
    BlockServer(Wire& wire, int threads) : wire_(wire) {
        for (int t = 0; t < threads; ++t) threads_.emplace_back([this] { Loop(); });
    }
    ~BlockServer() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
            for (Running* r : running_) r->stop = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    void Take(std::string text) {
        Queued queued;
        if (!ParseBlock(text, queued.job, queued.index, queued.block)) {
            // Every block sent gets a result, so that its slot is free again.
            wire_.Send(0, kResult, ResultText(queued.job, queued.index, CurveBlockResult{}));
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(queued));
        }
        wake_.notify_one();
    }
    // The leader needs the block JOB INDEX no more: one not begun is
    // answered incomplete at once, a running one is stopped.
    void Cancel(const std::string& pair) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end(); ++it)
            if (PairText(it->job, it->index) == pair) {
                wire_.Send(0, kResult, ResultText(it->job, it->index, CurveBlockResult{}));
                queue_.erase(it);
                return;
            }
        for (Running* r : running_)
            if (PairText(r->job, r->index) == pair) r->stop = true;
    }

private:
    struct Queued {
        std::uint64_t job = 0, index = 0;
        CurveBlock block;
    };
    struct Running {
        std::uint64_t job, index;
        std::atomic<bool> stop{false};
    };
    void Loop() {
        modern::ThreadPool pool(1);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_) return;
            Queued queued = std::move(queue_.front());
            queue_.pop_front();
            Running running;
            running.job = queued.job;
            running.index = queued.index;
            running_.push_back(&running);
            lock.unlock();
            const CurveBlockResult result =
                modern::RunCurveBlock(queued.block, pool, [&] { return running.stop.load(); });
            lock.lock();
            running_.erase(std::find(running_.begin(), running_.end(), &running));
            if (quit_) return;
            wire_.Send(0, kResult, ResultText(queued.job, queued.index, result));
        }
    }

    Wire& wire_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Queued> queue_;
    std::vector<Running*> running_;
    bool quit_ = false;
    std::vector<std::thread> threads_;   // last: they start once the rest is in place
};

// A sieve item's text: "N SEED INDEX MODE".
std::optional<std::string> SieveAnswer(const std::string& body, const std::atomic<bool>& stop) {
    std::istringstream in(body);
    std::string n;
    modern::SieveItem item;
    if (!(in >> n >> item.seed >> item.index >> item.resieve_mode)) return std::nullopt;
    const std::optional<modern::Nat> value = modern::Nat::FromDecimal(n);
    if (!value) return std::nullopt;
    item.n = *value;
    return modern::SiqsItemText(item, stop);
}

// The strong tests to base 2 of "Q1 Q2 ...": a '1' or '0' per rest.
std::optional<std::string> PrpAnswer(const std::string& body, const std::atomic<bool>& stop) {
    std::istringstream in(body);
    std::string text, q;
    while (in >> q) {
        if (stop.load()) return std::nullopt;
        const std::optional<modern::Nat> value = modern::Nat::FromDecimal(q);
        if (!value) return std::nullopt;
        text += modern::IsStrongProbablePrime(*value, 2) ? '1' : '0';
    }
    return text;
}

int Serve(Wire& wire, int threads, bool heartbeat, bool& leave) {
    ItemServer sieve(wire, modern::ThreadPool::ThreadsFor(threads), kSieveResult, SieveAnswer);
    ItemServer prp(wire, modern::ThreadPool::ThreadsFor(threads), kPrpResult, PrpAnswer);
    BlockServer blocks(wire, modern::ThreadPool::ThreadsFor(threads));
    Clock::time_point heard = Clock::now();
    int source = 0, tag = 0;
    std::string text;
    for (;;) {
        if (!wire.TryReceive(0, MPI_ANY_TAG, source, tag, text)) {
            if (heartbeat && SecondsSince(heard) > kLeaderSilenceSeconds) {
                std::fputs("vexolan: --mpi: rank 0 silent for a minute; this rank ends\n", stderr);
                return 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        heard = Clock::now();
        switch (tag) {
        case kQuit: leave = text == kLeave; return 0;
        case kSieveItem: sieve.Take(std::move(text)); break;
        case kRollCall: wire.Send(0, kPresent, ""); break;
        case kBlock: blocks.Take(std::move(text)); break;
        case kCancel: blocks.Cancel(text); break;
        case kSieveDrop: sieve.Drop(text); break;
        case kPrpItem: prp.Take(std::move(text)); break;
        case kPrpDrop: prp.Drop(text); break;
        default: break;   // a heartbeat
        }
    }
}

// mpirun binds each rank to a core (or a socket) unless told otherwise; a
// rank whose -j threads all share one core runs at a fraction of its speed.
void WarnOfBinding(int rank, int threads) {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return;
    const int usable = CPU_COUNT(&cpus);
    if (usable >= threads) return;
    std::fprintf(stderr,
                 "vexolan: --mpi: rank %d may use %d CPU%s for its %d threads (mpirun binds its ranks: "
                 "start it with --bind-to none)\n",
                 rank, usable, usable == 1 ? "" : "s", threads);
}

// MPI's start waits for every rank: one that dies there (killed, its
// machine gone) leaves the others waiting in MPI_Init for ever, whatever
// mpirun was told (with --enable-recovery it does not end the job). So the
// start has a deadline, VEXOLAN_MPI_START_SECONDS (default 60): a rank still
// in MPI_Init then says so and ends with status 1, and once every rank has
// ended so, mpirun ends too.
class StartWatch {
public:
    StartWatch() : seconds_(StartSeconds()), watcher_([this] { Watch(); }) {}
    ~StartWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        watcher_.join();
    }

private:
    static double StartSeconds() {
        const char* text = std::getenv("VEXOLAN_MPI_START_SECONDS");
        if (text == nullptr) return kStartSeconds;
        char* end = nullptr;
        const double seconds = std::strtod(text, &end);
        return end != text && *end == '\0' && seconds > 0 ? seconds : kStartSeconds;
    }
    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::duration<double>(seconds_), [this] { return done_; })) return;
        std::fprintf(stderr,
                     "vexolan: --mpi: MPI did not start within %g s (a rank may have died while starting)\n",
                     seconds_);
        std::fflush(stderr);
        std::_Exit(1);
    }
    static constexpr double kStartSeconds = 60.0;
    double seconds_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::thread watcher_;
};

}  // namespace

class Member {
public:
    Member(int rank, int size, bool serialized) : rank_(rank), size_(size), serialized_(serialized) {}
    ~Member() {
        if (leader_) {
            if (sieve_)
                for (int rank : sieve_->Silent()) leader_->MarkLost(rank);
            if (prp_)
                for (int rank : prp_->Silent()) leader_->MarkLost(rank);
            sieve_.reset();
            prp_.reset();
            leader_->Finish();
            leave_ = leader_->Lost();
            leader_.reset();
        }
        wire_.Abandon();
        if (!leave_) MPI_Finalize();
    }
    int rank_, size_;
    bool serialized_;
    bool leave_ = false;
    Wire wire_;
    std::unique_ptr<Leader> leader_;
    std::unique_ptr<SieveLeader> sieve_;
    std::unique_ptr<PrpLeader> prp_;
};

Membership::Membership() = default;
Membership::~Membership() = default;

std::optional<int> Membership::Join(pipeline::Settings& settings) {
    int provided = 0;
    bool started = false;
    {
        StartWatch watch;
        started = MPI_Init_thread(nullptr, nullptr, MPI_THREAD_SERIALIZED, &provided) == MPI_SUCCESS;
    }
    if (!started) {
        std::fputs("vexolan: --mpi: MPI did not start\n", stderr);
        return 1;
    }
    // A rank that dies must not take the leader's calls down with it.
    MPI_Comm_set_errhandler(MPI_COMM_WORLD, MPI_ERRORS_RETURN);
    int rank = 0, size = 1;
    MPI_Comm_rank(MPI_COMM_WORLD, &rank);
    MPI_Comm_size(MPI_COMM_WORLD, &size);
    WarnOfBinding(rank, modern::ThreadPool::ThreadsFor(settings.threads));
    const bool serialized = provided >= MPI_THREAD_SERIALIZED;
    member_ = std::make_unique<Member>(rank, size, serialized);
    if (rank != 0) {
        const int status = Serve(member_->wire_, settings.threads, serialized, member_->leave_);
        member_.reset();
        return status;
    }
    member_->leader_ = std::make_unique<Leader>(member_->wire_, size, settings.threads, serialized);
    settings.curveRunner = member_->leader_.get();
    member_->sieve_ = std::make_unique<SieveLeader>(member_->wire_, size,
                                                     modern::ThreadPool::ThreadsFor(settings.threads));
    settings.sieveRunner = member_->sieve_.get();
    member_->prp_ = std::make_unique<PrpLeader>(member_->wire_, size, modern::ThreadPool::ThreadsFor(settings.threads));
    settings.prpRunner = member_->prp_.get();
    return std::nullopt;
}

}  // namespace cluster
