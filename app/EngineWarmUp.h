#pragma once
// TEngineWarmUp: one job (preparing the engines' networks) on a worker thread of its own, so
// that the window stays responsive while it runs and the first analysis the user asks for
// costs no more than later ones.
// - Start(job): runs job on a new thread; only the first Start of an object does anything.
// - Wait(): returns once the job has finished (at once when it never started or is done).
//   After Wait() the caller may use what the job used: the job's writes are visible to it.
//   Every action that uses the engines calls Wait() first, so they never run on two threads.
// - The destructor waits as well.
// An exception that leaves the job is dropped: a failed warm-up only means that the first
// analysis pays for the preparation itself. For the user-interface thread only.
#include <functional>
#include <thread>

class TEngineWarmUp {
public:
    TEngineWarmUp() = default;
    ~TEngineWarmUp();
    TEngineWarmUp(const TEngineWarmUp&) = delete;
    TEngineWarmUp& operator=(const TEngineWarmUp&) = delete;

    void Start(std::function<void()> job);
    void Wait();
    bool Started() const { return started_; }

private:
    std::thread thread_;
    bool started_ = false;
};
