// identify: each face of each picture named after its best gallery match, or null.
#include <filesystem>
#include <ostream>

#include "CliEngineSet.h"
#include "CommandRun.h"
#include "Gallery.h"
#include "Inputs.h"
#include "OrderedRun.h"
#include "PictureAnalysis.h"
#include "PictureLine.h"
#include "Progress.h"
#include "app/MatchRule.h"

namespace {

// {file, faces:[{rect, name, score}]}: name null unless the best score is a gallery match,
// score the best score (null without a feature or without a gallery).
nlohmann::ordered_json IdentifyJson(TFaceSDK& ASdk, const TPictureAnalysis& A, const std::vector<TGalleryEntry>& AGallery) {
    // Returning here keeps a failed picture away from the loop below, which uses Faces without a
    // check.
    if (A.Failed()) return ErrorJson(A.File, A.Error);
    nlohmann::ordered_json j;
    j["file"] = A.File;
    nlohmann::ordered_json faces = nlohmann::ordered_json::array();
    for (int i = 0; i < A.Faces->Count(); ++i) {
        const __tag_rect r = A.Faces->Items(i).FaceRect;
        nlohmann::ordered_json face;
        face["rect"] = {r.left, r.top, r.right, r.bottom};
        // Both keys are set to null first, so that they are present for every face and in the same
        // order, whatever is found below.
        face["name"] = nullptr;
        face["score"] = nullptr;
        // Translates a face's index into its feature's index, which can differ. With FeatureOfFace
        // {0, -1, 1}, face 1 keeps its nulls and face 2 uses model 1. A face beyond the end of the
        // list counts as having no feature.
        const int k = i < static_cast<int>(A.FeatureOfFace.size()) ? A.FeatureOfFace[i] : -1;
        if (k >= 0) {
            const TBestMatch best = BestMatch(ASdk, A.Models->Items(k).Model, AGallery);
            if (best.Entry >= 0) {
                // The score is written even when it is too low for a name, so the reader can see
                // how near the best entry came.
                if (IsGalleryMatch(best.Score)) face["name"] = AGallery[static_cast<std::size_t>(best.Entry)].Name;
                face["score"] = ScoreJson(best.Score);
            }
        }
        faces.push_back(std::move(face));
    }
    j["faces"] = std::move(faces);
    return j;
}

}  // namespace

// Works in two passes with the same worker count: the whole gallery first, then the pictures. The
// gallery is complete and const before the second pass starts, so its workers can share it without
// a lock.
int RunIdentifyCommand(const TCommandRun& ARun) {
    const TCliOptions& o = ARun.Options;
    std::error_code ec;
    // With the error code a path that cannot be examined gives false here instead of an exception.
    if (!std::filesystem::is_directory(o.Gallery, ec)) {
        ARun.Err << ErrorLine(o.Gallery, "the gallery is not a folder") << '\n';
        return 1;
    }
    // The inputs are expanded before the gallery is loaded, so a folder that throws ends the run
    // before the slow part.
    const std::vector<std::string> files = ExpandInputs(o.Operands, o.Recursive, ARun.In);
    const int jobs = WorkerCount(o.Jobs);
    TEngineSets engines;
    const TGallery gallery = LoadGallery(o.Gallery, jobs, engines, ARun.Err);
    // An empty gallery does not end the run: the faces are still listed, with null names and
    // scores.
    if (gallery.Entries.empty()) ARun.Err << ErrorLine(o.Gallery, "no person in the gallery") << '\n';
    // An unreadable gallery picture thus makes the status 1 even when every input picture
    // succeeds.
    int status = gallery.Status;

    TProgressLine progress(ARun.Err, !o.Quiet && ErrorIsTerminal(), files.size());
    auto makeWorker = [&] {
        // These engine sets are new, but they come from the same TEngineSets as the gallery's, so
        // missing engines are not reported a second time.
        return [&files, &gallery, sdk = std::shared_ptr<TCliEngineSet>(engines.Make())](std::size_t i) {
            const TPictureAnalysis a = AnalysePicture(*sdk, files[i], files[i]);
            return TPictureLine{JsonLine(IdentifyJson(*sdk, a, gallery.Entries)), a.Error};
        };
    };
    auto deliver = [&](std::size_t i, TPictureLine&& r) {
        for (const std::string& w : engines.TakeWarnings()) progress.Message(w);
        if (!DeliverPictureLine(ARun.Out, progress, files[i], i, r)) status = 1;
    };
    RunInOrder(files.size(), jobs, makeWorker, deliver);
    return status;
}
