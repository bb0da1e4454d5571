/*
 * Builds identify's gallery from a folder and finds the entry most like a given face. Workers
 * reduce each analysis to a small record; the deliver step runs on the calling thread in file
 * order and alone writes to the gallery and the error stream, so neither needs a lock.
 */
#include "Gallery.h"

#include <filesystem>
#include <ostream>

#include "CliEngineSet.h"
#include "CommandRun.h"
#include "Inputs.h"
#include "OrderedRun.h"
#include "PictureAnalysis.h"

// The result points into Feature, so it is valid only while this entry lives and its Feature is
// unchanged.
FR_FACEMODEL TGalleryEntry::Model() const {
    // The engine only reads a feature it matches.
    return FR_FACEMODEL{const_cast<std::uint8_t*>(Feature.data()), static_cast<std::int32_t>(Feature.size())};
}

namespace {

struct TGalleryPicture {
    std::string Error;
    bool HasFace = false;
    int Faces = 0;
    std::vector<std::uint8_t> Feature;
};

}  // namespace

TGallery LoadGallery(const std::string& AFolder, int AJobs, TEngineSets& AEngines, std::ostream& AErr) {
    const std::vector<std::string> files = PicturesInFolder(AFolder, false);
    TGallery gallery;
    auto makeWorker = [&] {
        return [&files, sdk = std::shared_ptr<TCliEngineSet>(AEngines.Make())](std::size_t i) {
            const TPictureAnalysis a = AnalysePicture(*sdk, files[i], files[i]);
            TGalleryPicture p;
            p.Error = a.Error;
            // The bytes are copied because the analysis ends with this call, while the record
            // travels on to another thread.
            if (const FR_FACEMODEL* m = a.FirstFeature(); m && m->pbFeature) {
                p.HasFace = true;
                p.Feature.assign(m->pbFeature, m->pbFeature + m->lFeatureSize);
            }
            p.Faces = a.Faces ? a.Faces->Count() : 0;
            return p;
        };
    };
    auto deliver = [&](std::size_t i, TGalleryPicture&& p) {
        for (const std::string& w : AEngines.TakeWarnings()) AErr << w << '\n';
        // Only a failed analysis changes the status; a picture without a usable feature is just
        // left out.
        if (!p.Error.empty()) {
            AErr << ErrorLine(files[i], p.Error) << '\n';
            gallery.Status = 1;
        } else if (!p.HasFace) {
            AErr << ErrorLine(files[i], "no face; left out of the gallery") << '\n';
        } else {
            if (p.Faces > 1)
                AErr << ErrorLine(files[i], std::to_string(p.Faces) + " faces; the first is the person's") << '\n';
            // stem() drops the last extension only: "anna.b.jpg" becomes "anna.b". "anna.jpg" and
            // "anna.png" give two entries of the same name.
            gallery.Entries.push_back({std::filesystem::path(files[i]).stem().string(), std::move(p.Feature)});
        }
    };
    RunInOrder(files.size(), AJobs, makeWorker, deliver);
    return gallery;
}

TBestMatch BestMatch(TFaceSDK& ASdk, const FR_FACEMODEL& AFace, const std::vector<TGalleryEntry>& AGallery) {
    TBestMatch best;
    for (std::size_t j = 0; j < AGallery.size(); ++j) {
        // The picture's face first, the gallery's second, as the window matches.
        const float score = ASdk.MatchFace(AFace, AGallery[j].Model());
        // The first entry is taken whatever its score; after that only a higher one replaces it.
        // Scores 0.4, 0.9, 0.9 give entry 1.
        if (best.Entry < 0 || score > best.Score) best = {static_cast<int>(j), score};
    }
    return best;
}
