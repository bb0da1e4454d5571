/*
 * Parses the arguments, hands the run to the chosen command and returns its exit status; it also
 * holds the pieces the commands share: output lines, the worker count and the engine sets. RunCli
 * settles usage errors, --version and --help before a command runs, so these cost no engine start.
 * The options live in RunCli's frame and TCommandRun only refers to them, so a command must be
 * done with them when it returns.
 */
#include "Commands.h"

#include <ostream>
#include <thread>

#include <opencv2/core/utility.hpp>
#include <sched.h>

#include "CliEngineSet.h"
#include "CommandRun.h"
#include "Options.h"
#include "toolkit/FpuMask.h"

#ifndef TAMBLET_VERSION
#error "TAMBLET_VERSION must be defined by the build"
#endif

std::string JsonLine(const nlohmann::ordered_json& AJson) {
    return AJson.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + '\n';
}

nlohmann::ordered_json ErrorJson(const std::string& AFile, const std::string& AError) {
    nlohmann::ordered_json j;
    j["file"] = AFile;
    j["error"] = AError;
    return j;
}

std::string ErrorLine(const std::string& AFile, const std::string& AError) {
    return "tamblet-cli: " + AFile + ": " + AError;
}

int WorkerCount(int AJobs) {
    int jobs = AJobs;
    if (jobs <= 0) {
        cpu_set_t cpus;
        // The affinity mask counts only the cores this process may use: pinned to 2 cores of 16,
        // it gets 2 workers.
        jobs = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus)
                                                             : static_cast<int>(std::thread::hardware_concurrency());
        // hardware_concurrency() may return 0 when the count is unknown.
        jobs = std::max(jobs, 1);
    }
    // This setting is process-wide, so it is made here, before the commands start their workers.
    if (jobs > 1) cv::setNumThreads(1);
    return jobs;
}

// The set is built outside the lock, so workers can start their engines side by side. Only the
// first to take the lock records what is missing: 8 workers still give one warning per engine.
std::unique_ptr<TCliEngineSet> TEngineSets::Make(bool AFeatures) {
    auto sdk = std::make_unique<TCliEngineSet>(AFeatures);
    const std::lock_guard lock(FMutex);
    if (!FChecked) {
        FChecked = true;
        for (const std::string& engine : sdk->Missing())
            FWarnings.push_back("tamblet-cli: warning: the " + engine + " engine did not start");
    }
    return sdk;
}

std::vector<std::string> TEngineSets::TakeWarnings() {
    const std::lock_guard lock(FMutex);
    // Move construction leaves FWarnings empty, so a later call returns nothing and no warning is
    // printed twice.
    return std::move(FWarnings);
}

int RunCli(const std::vector<std::string>& AArgs, std::istream& AIn, std::ostream& AOut, std::ostream& AErr) {
    if (AArgs.empty()) {
        AErr << UsageText(TCommand::None);
        return 2;
    }
    TCliOptions options;
    try {
        options = ParseCli(AArgs);
    } catch (const TUsageError& e) {
        AErr << "tamblet-cli: " << e.what() << '\n';
        return 2;
    }
    if (options.Version) {
        AOut << "tamblet-cli " TAMBLET_VERSION "\n";
        return 0;
    }
    if (options.Help) {
        AOut << HelpText(options.Command);
        return 0;
    }

    // Every floating-point exception stays masked (on Linux an unmasked one ends the process);
    // worker threads inherit the mask.
    tk::SetFpuExceptionMask(tk::fpuAllExceptions);
    const TCommandRun run{options, AIn, AOut, AErr};
    switch (options.Command) {
        case TCommand::Analyze: return RunAnalyzeCommand(run);
        case TCommand::Identify: return RunIdentifyCommand(run);
        case TCommand::Compare: return RunCompareCommand(run);
        case TCommand::Pairs: return RunPairsCommand(run);
        case TCommand::None: break;
    }
    return 2;
}
