#pragma once
// RunInOrder: one piece of work per index 0 … ACount − 1 on AJobs threads, each result handed
// to AEmit on the calling thread in index order as soon as it is the next one. Every worker
// thread calls AMakeWorker() once and runs all its indices on what that returns (say, an
// engine set of its own), so nothing is shared between threads but this queue. Workers stay
// at most a few indices per thread ahead of the output, so memory does not grow with the
// length of the run. With AJobs <= 1 all runs on the calling thread. The first exception of a
// worker or of AEmit stops the run and is rethrown once every thread has ended.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

template <class MakeWorker, class Emit>
void RunInOrder(std::size_t ACount, int AJobs, MakeWorker&& AMakeWorker, Emit&& AEmit) {
    if (AJobs <= 1 || ACount <= 1) {
        auto work = AMakeWorker();
        for (std::size_t i = 0; i < ACount; ++i) AEmit(i, work(i));
        return;
    }
    using Result = decltype(AMakeWorker()(std::size_t{0}));
    const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(AJobs), ACount);
    const std::size_t window = 4 * threads;

    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::size_t, Result> ready;
    std::size_t next = 0;     // the next index to hand out
    std::size_t emitted = 0;  // indices below this have been emitted
    bool stop = false;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        const std::lock_guard lock(mutex);
        if (!error) error = e;
        stop = true;
        changed.notify_all();
    };

    auto body = [&] {
        try {
            auto work = AMakeWorker();
            for (;;) {
                std::size_t i = 0;
                {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return stop || next >= ACount || next < emitted + window; });
                    if (stop || next >= ACount) return;
                    i = next++;
                }
                Result r = work(i);
                const std::lock_guard lock(mutex);
                ready.emplace(i, std::move(r));
                changed.notify_all();
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(body);

    try {
        for (std::size_t i = 0; i < ACount; ++i) {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return stop || ready.count(i) > 0; });
            if (stop) break;
            Result r = std::move(ready.extract(i).mapped());
            lock.unlock();
            AEmit(i, std::move(r));
            lock.lock();
            emitted = i + 1;
            changed.notify_all();
        }
    } catch (...) {
        fail(std::current_exception());
    }
    {
        const std::lock_guard lock(mutex);
        stop = true;
        changed.notify_all();
    }
    for (std::thread& t : pool) t.join();
    if (error) std::rethrow_exception(error);
}
