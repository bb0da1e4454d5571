// Whole analyses (DRAGfromBmp, decoding excluded, memo emptied before each) of the group photos
// of ../shared/groups-dev, one benchmark per photo, then the set's figures on their own lines:
// the median over the photos of each photo's median, and the largest photo's median (goals:
// at most 150 ms and 400 ms). Skipped, with a message, when the set is absent.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <QString>

#include "DemoPipeline.h"

namespace {

namespace fs = std::filesystem;

struct Photo {
    std::string file;
    tk::TBitmap bitmap;
    std::vector<double> ms;  // one per timed analysis
};

std::vector<Photo>& Photos() {
    static std::vector<Photo> photos;
    return photos;
}

void LoadPhotos(const fs::path& dir) {
    std::ifstream in(dir / "labels.tsv");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        Photo p;
        std::istringstream(line) >> p.file;
        TFaceSDK::ReadJpegFile(QString::fromStdString((dir / p.file).string()), p.bitmap);
        if (!p.bitmap.Empty()) Photos().push_back(std::move(p));
    }
}

void BM_DRAGfromBmpGroup(benchmark::State& state, Photo* photo) {
    tamblet::memo::FaceMemo& store = tamblet::memo::FaceMemo::shared();
    store.clear();
    int faces = demo::Analyse(photo->bitmap);
    for (auto _ : state) {
        state.PauseTiming();
        store.clear();
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        faces = demo::Analyse(photo->bitmap);
        photo->ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    state.counters["faces"] = faces;
    state.counters["megapixels"] = photo->bitmap.Width() * double(photo->bitmap.Height()) / 1e6;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path dir = fs::path(TAMBLET_SHARED_DIR) / "groups-dev";
    if (!fs::is_regular_file(dir / "labels.tsv")) {
        std::printf("bench_groups: skipped, no group photos at %s\n", dir.c_str());
        return 0;
    }
    LoadPhotos(dir);
    for (Photo& p : Photos())
        benchmark::RegisterBenchmark(("BM_DRAGfromBmpGroup/" + p.file).c_str(), BM_DRAGfromBmpGroup, &p)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(3);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<double> medians;
    const Photo* largest = nullptr;
    for (const Photo& p : Photos()) {
        if (p.ms.empty()) continue;
        medians.push_back(Median(p.ms));
        if (!largest || p.bitmap.Width() * double(p.bitmap.Height()) > largest->bitmap.Width() * double(largest->bitmap.Height())) largest = &p;
    }
    if (largest)
        std::printf("groups-dev, %zu photos: median of the photos' medians %.1f ms (goal <= 150); largest, %s (%d x %d): %.1f ms (goal <= 400)\n",
                    medians.size(), Median(medians), largest->file.c_str(), largest->bitmap.Width(), largest->bitmap.Height(), Median(largest->ms));
    return 0;
}
