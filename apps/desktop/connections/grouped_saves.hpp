#pragma once
// Calls that change one stored file, run one after another on a worker in call order, sharing
// the file's saves. The worker takes every call queued so far as one group, applies the group in
// order, saves once when any call of it changed the store, and only then answers the group's
// calls, in order: a call that changed the store with the save's result, any other with its own.
// Calls that arrive while a save is in flight make the next group, so a flood of changes costs
// one write and one fsync per group, and the thread that queues a call never waits for a disk.
//
// A save that fails undoes its changes: the store goes back to the checkpoint taken before the
// first of them, so the store in memory always equals the file. A call that only reads comes
// after the save of the changes queued before it, so it never sees a change that may be undone.
//
//   if (saves.enqueue({apply, responder}))
//       asio::post(pool, [state] { state->saves.drain(save, checkpoint); });

#include "lib/json.hpp"
#include "lib/responder.hpp"
#include "ostrel/atomic_file.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace ostrel {

class GroupedSaves {
public:
    // What one call did: its answer, or the error that ended it before it changed anything; and
    // whether it changed the store (it is then answered with its group's save).
    struct Outcome {
        Json value;
        std::optional<std::string> error;
        bool changed = false;
    };

    struct Call {
        // Runs on the worker. A CommandError or other exception it throws is the call's error.
        std::function<Outcome()> apply;
        Responder responder;
        // The call changes nothing (a load): it waits for the save of the changes before it.
        bool reads_only = false;
    };

    // Called on the worker before a group's first change; what it returns puts the store back as
    // it was then.
    using Checkpoint = std::function<std::function<void()>()>;

    // Queues the call. True when no worker is draining the queue: the caller then starts drain()
    // on a worker thread.
    bool enqueue(Call call);

    // Runs groups until the queue is empty. `save` writes the store as the applied calls left it
    // and returns its error text; it runs with no lock held. When it fails, the store is put back
    // by the checkpoint's undo (none: the changes stay in memory).
    void drain(const std::function<FileResult()>& save, const Checkpoint& checkpoint = nullptr);

    // Waits until every queued call has been applied, saved and answered, at most `limit`; true
    // when nothing is left. For the end of the process, so a change made just before the window
    // closed still reaches the disk.
    bool wait_idle(std::chrono::milliseconds limit);

private:
    std::mutex mu_;
    std::condition_variable idle_;
    std::deque<Call> queue_;
    bool draining_ = false;
};

}  // namespace ostrel
