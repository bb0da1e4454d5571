// DRAGfromBmp on an idle and on a busy machine: each demo photo analysed once per run (warm,
// decoding excluded, face memo emptied), 5 runs, with no other load (busy:0) and with two
// busy-loop processes beside it (busy:2), which this program lets spin during the busy runs
// only (and the kernel kills should the program die). Goal: busy no worse than 2.5 x idle
// (medians), and steady: max/min of the 5 busy runs <= 1.5. Read the median, min and max rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include "engine/graph/ThreadBudget.h"
#include "engine/memo/FaceMemo.h"
#include "DemoPipeline.h"
#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"

namespace {

// Busy-loop child processes, as a compiler or a browser would keep the cores busy. They are
// forked once, before main() loads the engine, and kept stopped until a busy run resumes them:
// a child forked from the loaded program would make every page of the program copy-on-write,
// and the program's next runs would pay a page fault for each page they write (up to 140 ms
// of CPU time in the first run after the load ends). The kernel kills them should this
// process die; the last object kills and reaps them.
class TSpinners {
public:
    static constexpr int kMax = 2;

    TSpinners() {
        const pid_t parent = ::getpid();
        for (int i = 0; i < kMax; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                if (::getppid() != parent) ::_exit(0);
                ::raise(SIGSTOP);
                for (;;) __asm__ volatile("");
            }
            if (pid > 0) {
                FPids.push_back(pid);
                int status = 0;
                ::waitpid(pid, &status, WUNTRACED);  // stopped before it spins
            }
        }
    }
    ~TSpinners() {
        for (const pid_t pid : FPids) ::kill(pid, SIGKILL);
        for (const pid_t pid : FPids) ::waitpid(pid, nullptr, 0);
    }
    TSpinners(const TSpinners&) = delete;
    TSpinners& operator=(const TSpinners&) = delete;

    // Lets `count` of them spin and stops the others; false when there are not that many.
    bool Spin(int count) {
        if (count > static_cast<int>(FPids.size())) return false;
        for (std::size_t i = 0; i < FPids.size(); ++i) ::kill(FPids[i], static_cast<int>(i) < count ? SIGCONT : SIGSTOP);
        FSpinning = count;
        return true;
    }
    int Spinning() const { return FSpinning; }

private:
    std::vector<pid_t> FPids;
    int FSpinning = 0;
};

TSpinners& Spinners() {
    static TSpinners spinners;
    return spinners;
}
// Forked while the program is still small.
const bool kSpinnersForked = (Spinners(), true);

// One analysis of a photo seen as new (face memo emptied first).
int Analyse(const tk::TBitmap& ABitmap) {
    tamblet::memo::FaceMemo::shared().clear();
    return demo::Analyse(ABitmap);
}

// The busy loops for the runs under way: resumed by the first busy run, kept through the
// following ones (the load of a busy machine lasts), stopped when a run asks for another count.
// `started` tells whether this call changed the load.
bool SpinnersFor(int ACount, bool& started) {
    started = Spinners().Spinning() != ACount;
    return !started || Spinners().Spin(ACount);
}

// One run: one analysis warms up beside the load (untimed), one is timed. When the load has
// just changed, the engine's thread budget first needs a whole reading window of it (two, to be
// sure), and one more analysis builds the runtimes for the new thread count (a one-time cost
// of up to 300 ms, paid once per process by the first analysis after a load begins) before
// the runs.
void BM_DRAGfromBmpBusy(benchmark::State& state) {
    const int busy = static_cast<int>(state.range(0));
    const tk::TBitmap& photo = demo::Photo(static_cast<int>(state.range(1)));
    if (photo.Empty()) {
        state.SkipWithError("demo photo missing: run scripts/fetch-models.sh");
        return;
    }
    bool started = false;
    if (!SpinnersFor(busy, started)) {
        state.SkipWithError("could not start the busy loops");
        return;
    }
    if (started) std::this_thread::sleep_for(2 * tamblet::engine::ThreadBudget::kMinWindow);
    int faces = Analyse(photo);
    if (started) faces = Analyse(photo);
    for (auto _ : state) faces = Analyse(photo);
    state.counters["faces"] = faces;
}

double MinOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double MaxOf(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

BENCHMARK(BM_DRAGfromBmpBusy)
    ->ArgNames({"busy", "photo"})
    ->ArgsProduct({{0, 2}, {1, 2, 3, 4, 5, 6}})
    ->Iterations(1)
    ->Repetitions(5)
    ->ComputeStatistics("min", MinOf)
    ->ComputeStatistics("max", MaxOf)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The console's rows, then the goal figures per photo: busy median against idle median, and
// max/min of the busy runs.
class TGoalReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& ARuns) override {
        ConsoleReporter::ReportRuns(ARuns);
        for (const Run& run : ARuns) {
            if (run.run_type != Run::RT_Aggregate || run.error_occurred) continue;
            int busy = 0, photo = 0;
            if (std::sscanf(run.run_name.args.c_str(), "busy:%d/photo:%d", &busy, &photo) != 2) continue;
            FFigures[photo][busy][run.aggregate_name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nphoto  idle median ms  busy median ms  busy/idle (goal <= 2.5)  busy max/min (goal <= 1.5)\n");
        for (auto& [photo, loads] : FFigures) {
            auto& idle = loads[0];
            auto& busy = loads[2];
            if (!idle.count("median") || !busy.count("median") || !busy.count("min") || busy["min"] <= 0) continue;
            std::printf("%5d  %14.1f  %14.1f  %23.2f  %26.2f\n", photo, idle["median"], busy["median"], busy["median"] / idle["median"],
                        busy["max"] / busy["min"]);
        }
    }

private:
    std::map<int, std::map<int, std::map<std::string, double>>> FFigures;  // photo, busy, statistic
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TGoalReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
