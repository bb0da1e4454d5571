// analyze: one JSON line per picture, in input order, on as many workers as asked.
#include <ostream>

#include "CliEngineSet.h"
#include "CommandRun.h"
#include "Inputs.h"
#include "OrderedRun.h"
#include "PictureAnalysis.h"
#include "PictureLine.h"
#include "Progress.h"

// Returns 1 once DeliverPictureLine has given false for at least one picture, else 0; deliver only
// records that failure, it does not end the run.
int RunAnalyzeCommand(const TCommandRun& ARun) {
    const TCliOptions& o = ARun.Options;
    const std::vector<std::string> files = ExpandInputs(o.Operands, o.Recursive, ARun.In);
    const int jobs = WorkerCount(o.Jobs);
    TEngineSets engines;
    TProgressLine progress(ARun.Err, !o.Quiet && ErrorIsTerminal(), files.size());
    int status = 0;

    // Each call makes a separate engine set, owned by the worker it returns; the shared_ptr keeps
    // that closure copyable.
    auto makeWorker = [&] {
        return [&files, &o, sdk = std::shared_ptr<TCliEngineSet>(engines.Make(o.Features))](std::size_t i) {
            const TPictureAnalysis a = AnalysePicture(*sdk, files[i], files[i]);
            return TPictureLine{JsonLine(AnalysisJson(a, o.Features)), a.Error};
        };
    };
    // Pending engine warnings go out through progress before the picture's own line.
    auto deliver = [&](std::size_t i, TPictureLine&& r) {
        for (const std::string& w : engines.TakeWarnings()) progress.Message(w);
        if (!DeliverPictureLine(ARun.Out, progress, files[i], i, r)) status = 1;
    };
    // Both lambdas refer to locals of this function, so no worker may outlive this call.
    RunInOrder(files.size(), jobs, makeWorker, deliver);
    return status;
}
