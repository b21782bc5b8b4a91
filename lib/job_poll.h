// The poll of a library call: its cancel flag, its deadline, a stop the
// classic part saw, its progress events.
#pragma once
#include <string>
#include <string_view>

#include "factor/modern/poll.h"
#include "lib/classic.h"
#include "lib/vexolan.h"

namespace libvexolan {

// Why a call stopped early.
enum class Stop { None, Cancelled, TimedOut, OutOfMemory };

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
            if (call_.shortOfMemory) {
                stop_ = Stop::OutOfMemory;
            } else if (call_.cancel->load(std::memory_order_relaxed)) {
                stop_ = Stop::Cancelled;
            } else if (call_.hasDeadline &&
                       (call_.classicAborted || Clock::now() >= call_.deadline)) {
                stop_ = Stop::TimedOut;
            } else if (call_.classicAborted) {
                // The classic arithmetic stopped by itself.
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

    bool Wanted() const { return options_.on_event != nullptr; }

    void Emit(vexolan_event_kind kind, const std::string& method, const std::string& text,
              const std::string& value = "") const {
        if (options_.on_event == nullptr) return;
        vexolan_event event;
        event.kind = kind;
        event.method = method.c_str();
        event.text = text.c_str();
        event.value = value.c_str();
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

}  // namespace libvexolan
