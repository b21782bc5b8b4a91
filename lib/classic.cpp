// The classic arithmetic started once for the process, and its lock.
//
// The world lives as long as the process (it is never freed), so that a job
// that ends during the process's exit still finds it.
#include "lib/classic.h"

#include <algorithm>
#include <mutex>

#include "arith/arith.h"
#include "factor/primes.h"
#include "platform/channel.h"
#include "platform/keyboard.h"

namespace libvexolan {
namespace {

class Sink final : public platform::Channel {
public:
    void Write(std::string_view) override {}
};

struct ClassicWorld {
    std::mutex lock;
    Sink sink;
};

ClassicWorld& World() {
    static ClassicWorld* world = [] {
        auto* made = new ClassicWorld;
        std::lock_guard<std::mutex> hold(made->lock);
        platform::DetachKeyboard();  // the library never reads keys
        // Memory the system refuses is an error of the call, not the end of
        // the caller's program.
        MPStopOnRefusedMemory(false);
        StartClassicHere();
        return made;
    }();
    return *world;
}

}  // namespace

void StartClassicOnce() { World(); }

void Gate::Enter() {
    ClassicWorld& world = World();
    world.lock.lock();
    OutChannels[0] = &world.sink;
    OutChannels[1] = nullptr;
    OutLast = 0;
    MPAborted = false;
    MPWarned = false;
    SoftAbort = false;
    KeyHit = false;
    SetAbortRequest(call_.cancel);
    shortBefore_ = MPShortMemoryCount();
    if (call_.hasDeadline) SetAbortDeadline(std::max(1e-6, call_.SecondsLeft()));
}

void Gate::Leave() {
    if (MPAborted) call_.classicAborted = true;
    if (MPShortMemoryCount() != shortBefore_) {
        call_.shortOfMemory = true;
        call_.shortMemoryLine = MPLastShortMemoryLine();
    }
    ClearAbortDeadline();
    SetAbortRequest(nullptr);
    MPAborted = false;
    World().lock.unlock();
}

ClassicNumbers::ClassicNumbers(Gate& heldBy) : gate(heldBy) {
    GateSection section(gate);
    value = std::make_unique<MPInt>(kWorkCapacity);
    start = std::make_unique<MPInt>(kWorkCapacity);
    start->SetSmall(2);
}

Job& ClassicNumbers::MakeJob(const JobOptions& options, JobListener& listener) {
    GateSection section(gate);
    job = std::make_unique<Job>(options, listener);
    return *job;
}

ClassicNumbers::~ClassicNumbers() {
    GateSection section(gate);
    job.reset();
    value.reset();
    start.reset();
}

}  // namespace libvexolan
