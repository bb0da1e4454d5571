// ThreadBudget: the processors' ticks read from /proc/stat's text, the threads a load leaves,
// and the budget of a machine whose every core is kept busy by other processes.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "engine/graph/ThreadBudget.h"

namespace te = tamblet::engine;

namespace {

constexpr const char* kProcStat =
    "cpu  1000 20 300 5000 40 5 6 7 0 0\n"
    "cpu0 100 2 30 500 4 1 1 2 0 0\n"
    "cpu1 200 4 60 1000 8 2 2 3 0 0\n"
    "cpu3 10 0 5 50\n"
    "intr 123456 1 2 3\n"
    "ctxt 98765\n"
    "cpu7 this line is not where processors are listed\n";

TEST(CpuTicks, TheProcessorsLinesOfTheTextAreSummed) {
    struct Case {
        const char* what;
        std::vector<int> cpus;
        bool found;
        std::uint64_t busy, total;
    };
    const Case cases[] = {
        {"one processor", {0}, true, 100 + 2 + 30 + 1 + 1 + 2, 640},
        {"two processors", {0, 1}, true, 136 + 271, 640 + 1279},
        {"a line of four fields (older kernels)", {3}, true, 15, 65},
        {"processors not listed are left out", {1, 5}, true, 271, 1279},
        {"no processor of the set", {5, 6}, false, 0, 0},
        {"no processor at all", {}, false, 0, 0},
        {"a malformed line counts for nothing", {7}, false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto r = te::parseCpuTicks(kProcStat, c.cpus);
        ASSERT_EQ(r.has_value(), c.found) << c.what;
        if (!r) continue;
        EXPECT_EQ(r->busyTicks, c.busy) << c.what;
        EXPECT_EQ(r->totalTicks, c.total) << c.what;
    }
    EXPECT_FALSE(te::parseCpuTicks("", {0}).has_value());
    EXPECT_FALSE(te::parseCpuTicks("cpu0\n", {0}).has_value());
}

TEST(CpuTicks, TheLoadOfOtherProcessesLeavesTheFreeCoresRounded) {
    struct Case {
        int limit, cpus;
        double other;
        int threads;
    };
    const Case cases[] = {
        {2, 2, 0.0, 2},  {2, 2, 0.3, 2},  {2, 2, 0.6, 1},   {2, 2, 2.0, 1},  {2, 2, 5.0, 1},
        {2, 2, -0.2, 2},  // measurement noise below zero
        {1, 2, 0.0, 1},   // never above the limit
        {4, 2, 0.0, 2},   // nor above the processors
        {8, 8, 3.2, 5},  {8, 8, 2.6, 5},  {0, 2, 0.0, 1},   // a limit below 1 counts as 1
        {2, 0, 2.0, 2},   // processors unknown: the limit
    };
    for (const Case& c : cases)
        EXPECT_EQ(te::threadsForLoad(c.limit, c.cpus, c.other), c.threads)
            << "limit " << c.limit << ", " << c.cpus << " processors, other load " << c.other;
}

// One busy-loop child per processor of this process; killed and reaped at the end, and by the
// kernel should the test die first.
class Spinners {
public:
    explicit Spinners(int count) {
        const pid_t parent = ::getpid();
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                for (;;) __asm__ volatile("");
            }
            if (pid > 0) pids_.push_back(pid);
        }
    }
    ~Spinners() {
        for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    std::size_t count() const { return pids_.size(); }

private:
    std::vector<pid_t> pids_;
};

TEST(ThreadBudget, EveryCoreBusyElsewhereLeavesOneThread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const int cpus = CPU_COUNT(&set);
    if (cpus < 2) GTEST_SKIP() << "one processor: there is nothing to cut";
    te::ThreadBudget& budget = te::ThreadBudget::shared();
    EXPECT_EQ(budget.threads(1), 1);
    const Spinners spinners(cpus);
    ASSERT_EQ(static_cast<int>(spinners.count()), cpus);
    budget.threads(cpus);  // the window starts with the spinners running
    std::this_thread::sleep_for(2 * te::ThreadBudget::kMinWindow);
    EXPECT_EQ(budget.threads(cpus), 1);
    ASSERT_TRUE(budget.otherLoad().has_value()) << "no reading of /proc/stat";
    EXPECT_GT(*budget.otherLoad(), cpus - 0.5);
}

}  // namespace
