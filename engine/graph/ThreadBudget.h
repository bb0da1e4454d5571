#pragma once
// How many threads the engine's next parallel step (a net's run, a detector input) may use: the
// caller's limit (cv::getNumThreads()) cut to the processors that other processes leave free.
//
// Why: a net's threads meet at a barrier after every layer, so a thread that another process's
// work pushes off its core stalls the others until it gets the core back. On a machine whose
// cores are busy, one thread is quicker than two and far steadier (bench_busy).
//
// How: the busy time of the processors this process may run on (/proc/stat), less this
// process's own CPU time, over the time since the previous reading, is the other processes'
// load in cores. The reading is renewed at most every kMinWindow; until the first window is
// complete, and where /proc/stat cannot be read, the limit is used as it is.
// Thread-safe; one budget per process (shared()).
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/EngineApi.h"

namespace tamblet::engine {

// Busy and total clock ticks of a set of processors, and this process's CPU seconds, at one time.
struct CpuReading {
    std::uint64_t busyTicks = 0;
    std::uint64_t totalTicks = 0;
    double ownSeconds = 0;
    std::chrono::steady_clock::time_point at;
};

// The processors' lines of /proc/stat's text ("cpuN user nice system idle iowait irq softirq
// steal ..."): busy = all but idle and iowait. Processors not in `cpus` are left out; nothing
// when no line of theirs is found.
TAMBLET_ENGINE_API std::optional<CpuReading> parseCpuTicks(std::string_view procStat, const std::vector<int>& cpus);

// Threads for a limit of `limit` on `cpus` processors whose other load was `otherCores` cores:
// the free cores rounded to the nearest whole one, at least 1, at most the limit.
TAMBLET_ENGINE_API int threadsForLoad(int limit, int cpus, double otherCores);

class TAMBLET_ENGINE_API ThreadBudget {
public:
    static constexpr std::chrono::milliseconds kMinWindow{200};

    static ThreadBudget& shared();

    // The threads for a step of the engine under `limit` (>= 1) threads.
    int threads(int limit);
    // The other processes' load of the last complete window, in cores (nothing yet: none).
    std::optional<double> otherLoad() const;

private:
    ThreadBudget();
    std::optional<CpuReading> read() const;

    mutable std::mutex mutex_;
    std::vector<int> cpus_;  // the processors this process may run on
    std::optional<CpuReading> last_;
    std::optional<double> otherCores_;
};

}  // namespace tamblet::engine
