// The question the long digit loops ask after every digit they produce: go on?
//
// The kernels know nothing of keyboards or progress lines. The object layer
// hands them a DigitPoll wrapping whatever it needs (the operator's poll and
// progress line, or nothing at all for the quiet operations); the kernel
// calls it with the position of the digit just finished and stops at once
// when it answers false.
#pragma once

namespace kernels {

class DigitPoll {
public:
    // Wraps a callable bool(int) that outlives the poll.
    template <class F>
    explicit DigitPoll(F& ask)
        : context_(&ask), call_([](void* context, int at) { return (*static_cast<F*>(context))(at); }) {}
    // The poll of a loop that nobody stops (the operator asked afterwards,
    // or not at all): answers true without a call.
    static DigitPoll GoOn() { return DigitPoll(); }
    bool operator()(int at) const { return call_ == nullptr || call_(context_, at); }

private:
    DigitPoll() : context_(nullptr), call_(nullptr) {}
    void* context_;
    bool (*call_)(void*, int);
};

}  // namespace kernels
