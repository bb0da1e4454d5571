#pragma once
// What the pipeline benchmarks share: the window's engine set (started once, like the
// window's), the demo photos as bitmaps (read once), one DRAGfromBmp, and the timed loop of
// DRAGfromBmp on one bitmap with the face memo emptied before each analysis, outside the
// timing, so that each round sees the photo as new, as the window sees each photo it loads.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QString>

#include "engine/memo/FaceMemo.h"
#include "sdk/FaceSDK.h"
#include "toolkit/Bitmap.h"

namespace demo {

inline TFaceSDK& Sdk() {
    static TFaceSDK* sdk = new TFaceSDK;
    return *sdk;
}

// Demo photo n (1..6); empty when it is missing.
inline const tk::TBitmap& Photo(int n) {
    static std::map<int, tk::TBitmap> photos;
    auto it = photos.find(n);
    if (it == photos.end()) {
        tk::TBitmap b;
        TFaceSDK::ReadJpegFile(QString(TAMBLET_DEMO_DIR "/sample%1.jpg").arg(n), b);
        it = photos.emplace(n, std::move(b)).first;
    }
    return it->second;
}

// One DRAGfromBmp; the faces found.
inline int Analyse(const tk::TBitmap& ABitmap) {
    std::unique_ptr<TFaceBaseInfoList> faces;
    std::unique_ptr<TFaceModels> models;
    Sdk().DRAGfromBmp(ABitmap, faces, models);
    return faces->Count();
}

// A warm-up analysis (first-run costs stay out of the figure), then one timed analysis per
// iteration; counter "faces". Skips with an error when the photo is missing.
inline void TimeAnalyses(benchmark::State& state, const tk::TBitmap& APhoto) {
    tamblet::memo::FaceMemo& store = tamblet::memo::FaceMemo::shared();
    if (APhoto.Empty()) {
        state.SkipWithError("demo photo missing: run scripts/fetch-models.sh");
        return;
    }
    store.clear();
    int faces = Analyse(APhoto);
    for (auto _ : state) {
        state.PauseTiming();
        store.clear();
        state.ResumeTiming();
        faces = Analyse(APhoto);
    }
    state.counters["faces"] = faces;
    store.clear();
}

}  // namespace demo
