/*
 * Estimates how many cores other processes are using and sizes a thread count to what is left.
 * threads() compares two readings of the kernel's per-processor tick counters, subtracts this
 * process's own CPU time and keeps the result until the next window. The first call has no earlier
 * reading to compare with, so it returns the full limit, as do calls for which no load could be
 * measured. The readings and the estimate are shared by all callers under one mutex.
 */
#include "engine/graph/ThreadBudget.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace tamblet::engine {
namespace {

std::vector<int> allowedCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    // On failure the list stays empty. parseCpuTicks() then matches no line, no load is measured,
    // and threads() falls back to its limit.
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set)) cpus.push_back(c);
    return cpus;
}

double ownCpuSeconds() {
    timespec t{};
    // This clock covers all threads of the process, as needed to take its whole share out of the
    // busy time.
    if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The head of /proc/stat, where the processors' lines are (a read of the file costs tens of
// microseconds, hence the window).
std::string readProcStat() {
    const int fd = ::open("/proc/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text(std::size_t(64) << 10, '\0');
    std::size_t filled = 0;
    // A read may return less than asked, so it is repeated until the window is full, the file ends
    // or an error occurs. What was read up to then is kept.
    while (filled < text.size()) {
        const ssize_t n = ::read(fd, text.data() + filled, text.size() - filled);
        if (n <= 0) break;
        filled += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(filled);
    return text;
}

}  // namespace

// Sums the counters of the given processors only, since load elsewhere takes nothing from this
// process. Returns nothing if none of them has a usable line.
std::optional<CpuReading> parseCpuTicks(std::string_view text, const std::vector<int>& cpus) {
    CpuReading r;
    bool found = false;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // "cpuN ..." only: the first line ("cpu  ...") sums every processor of the machine.
        if (line.size() < 4 || line.substr(0, 3) != "cpu" || line[3] < '0' || line[3] > '9') continue;
        int cpu = -1;
        const auto [p, ec] = std::from_chars(line.data() + 3, line.data() + line.size(), cpu);
        if (ec != std::errc() || std::find(cpus.begin(), cpus.end(), cpu) == cpus.end()) continue;
        line.remove_prefix(static_cast<std::size_t>(p - line.data()));
        // Guest time, in the fields after these eight, is left out because the kernel already
        // counts it in user time.
        std::uint64_t field[8] = {};  // user nice system idle iowait irq softirq steal
        std::size_t k = 0;
        while (k < 8) {
            while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
            if (line.empty()) break;
            const auto [q, e] = std::from_chars(line.data(), line.data() + line.size(), field[k]);
            if (e != std::errc()) break;
            line.remove_prefix(static_cast<std::size_t>(q - line.data()));
            ++k;
        }
        // Without the fourth field, idle, busy time cannot be told from the total. A line that
        // stops there is still usable, as iowait then stays 0.
        if (k < 4) continue;
        std::uint64_t all = 0;
        for (std::size_t i = 0; i < k; ++i) all += field[i];
        r.totalTicks += all;
        r.busyTicks += all - field[3] - field[4];
        found = true;
    }
    if (!found) return std::nullopt;
    return r;
}

int threadsForLoad(int limit, int cpus, double otherCores) {
    limit = std::max(1, limit);
    if (cpus <= 0 || !std::isfinite(otherCores)) return limit;
    const double free = static_cast<double>(cpus) - std::max(0.0, otherCores);
    const long rounded = std::lround(std::max(0.0, free));
    return static_cast<int>(std::clamp<long>(rounded, 1, limit));
}

ThreadBudget& ThreadBudget::shared() {
    static ThreadBudget budget;
    return budget;
}

ThreadBudget::ThreadBudget() : cpus_(allowedCpus()) {}

// The ticks, the own CPU time and the clock are taken one right after the other, because threads()
// treats them as one moment.
std::optional<CpuReading> ThreadBudget::read() const {
    auto r = parseCpuTicks(readProcStat(), cpus_);
    if (!r) return std::nullopt;
    r->ownSeconds = ownCpuSeconds();
    r->at = std::chrono::steady_clock::now();
    return r;
}

int ThreadBudget::threads(int limit) {
    limit = std::max(1, limit);
    if (limit == 1) return 1;
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // Within kMinWindow of the last reading the old estimate is used again, which saves the file
    // read and avoids differences of just a few ticks.
    if (!last_ || now - last_->at >= kMinWindow) {
        if (const auto r = read()) {
            // The counters are unsigned, so a drop would wrap to a huge difference, and equal
            // times would divide by zero. In either case the old estimate stays.
            if (last_ && r->busyTicks >= last_->busyTicks && r->at > last_->at) {
                static const double hz = static_cast<double>(::sysconf(_SC_CLK_TCK));
                const double wall = std::chrono::duration<double>(r->at - last_->at).count();
                const double busy = static_cast<double>(r->busyTicks - last_->busyTicks) / hz;
                // Over 0.5 s at 100 ticks per second, 150 busy ticks are 1.5 s; less 0.9 s of our
                // own, that is 0.6 / 0.5 = 1.2 cores. Coarse ticks can make this slightly
                // negative, which threadsForLoad() treats as 0.
                otherCores_ = (busy - (r->ownSeconds - last_->ownSeconds)) / wall;
            }
            // Each good reading starts the next window, even if it gave no estimate. After a
            // failed one last_ is unchanged, so the next call tries again.
            last_ = r;
        }
    }
    if (!otherCores_) return limit;
    return threadsForLoad(limit, static_cast<int>(cpus_.size()), *otherCores_);
}

std::optional<double> ThreadBudget::otherLoad() const {
    const std::lock_guard lock(mutex_);
    return otherCores_;
}

}  // namespace tamblet::engine
