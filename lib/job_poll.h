// The polls of a library call: the job's own (its cancel flag, its
// deadline, a stop the classic part saw, its progress events) and a fixed
// budget for the quick test of the pieces left.
#pragma once
#include <string>
#include <string_view>

#include "factor/modern/poll.h"
#include "lib/classic.h"
#include "lib/vexolan.h"

namespace libvexolan {

// Why a call stopped early.
enum class Stop { None, Cancelled, TimedOut };

// Says stop once the job is cancelled, its deadline passed or its classic
// part saw an abort, and remembers which; hands the methods' progress lines
// to the job's callback at most once per progress interval.
class JobPoll final : public modern::Poll {
public:
    JobPoll(CallState& call, const vexolan_options& options) : call_(call), options_(options) {
        lastProgress_ = call_.started;
    }

    bool Check() override {
        if (stop_ == Stop::None) {
            if (call_.cancel->load(std::memory_order_relaxed)) {
                stop_ = Stop::Cancelled;
            } else if (call_.hasDeadline &&
                       (call_.classicAborted || Clock::now() >= call_.deadline)) {
                stop_ = Stop::TimedOut;
            } else if (call_.classicAborted) {
                // The classic arithmetic stopped by itself: its memory budget
                // ran out.
                stop_ = Stop::Cancelled;
            }
        }
        return stop_ != Stop::None;
    }

    bool ProgressWanted() const override {
        return options_.on_event != nullptr &&
               SecondsBetween(lastProgress_, Clock::now()) >= options_.progress_interval;
    }

    void Progress(std::string_view what) override {
        lastProgress_ = Clock::now();
        const std::string line(what);
        const auto colon = line.find(':');
        Emit(VEXOLAN_EVENT_PROGRESS, colon == std::string::npos ? "" : line.substr(0, colon), line);
    }

    void Emit(vexolan_event_kind kind, const std::string& method, const std::string& text) const {
        if (options_.on_event == nullptr) return;
        vexolan_event event;
        event.kind = kind;
        event.method = method.c_str();
        event.text = text.c_str();
        event.seconds = SecondsBetween(call_.started, Clock::now());
        options_.on_event(&event, options_.user_data);
    }

    Stop Stopped() const { return stop_; }

private:
    CallState& call_;
    const vexolan_options& options_;
    Clock::time_point lastProgress_;
    Stop stop_ = Stop::None;
};

// Stops after a fixed time: the quick test of the pieces left.
class BudgetPoll final : public modern::Poll {
public:
    explicit BudgetPoll(double seconds)
        : until_(Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds))) {}
    bool Check() override { return Clock::now() >= until_; }

private:
    Clock::time_point until_;
};

}  // namespace libvexolan
