#pragma once
// What every command of tamblet-cli gets: its parsed options and the three streams; and the
// pieces the commands share. Commands return the exit status (Commands.h).
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Options.h"

class TCliEngineSet;

struct TCommandRun {
    const TCliOptions& Options;
    std::istream& In;
    std::ostream& Out;
    std::ostream& Err;
};

int RunAnalyzeCommand(const TCommandRun& ARun);
int RunIdentifyCommand(const TCommandRun& ARun);
int RunCompareCommand(const TCommandRun& ARun);
int RunPairsCommand(const TCommandRun& ARun);

// One JSON line; invalid UTF-8 in a file name is replaced rather than ending the run.
std::string JsonLine(const nlohmann::ordered_json& AJson);
nlohmann::ordered_json ErrorJson(const std::string& AFile, const std::string& AError);
// "tamblet-cli: FILE: ERROR", the standard-error line of a picture that failed.
std::string ErrorLine(const std::string& AFile, const std::string& AError);

// The worker count: AJobs, or one per core when it is 0. With more than one worker, each runs
// its networks on one thread, so that N workers keep N cores busy without their thread pools
// competing.
int WorkerCount(int AJobs);

// Engine sets for the workers of a run. Make() is called once per worker thread; the engines
// that did not start are reported once, by TakeWarnings() on the calling thread.
class TEngineSets {
public:
    // AFeatures: whether the pictures' features are wanted (analyze without --features: not).
    std::unique_ptr<TCliEngineSet> Make(bool AFeatures = true);
    std::vector<std::string> TakeWarnings();

private:
    std::mutex FMutex;
    bool FChecked = false;
    std::vector<std::string> FWarnings;
};
