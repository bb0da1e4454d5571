// Pipeline figures on the real face libraries: DRAGfromBmp on each demo photo (decoding
// excluded, warm), on the first demo photo scaled to 320, 1280, 2560 and 5120 px wide (goal: at
// 5120 px, 17 MP, no more than 40 ms above the 1280-px figure, the same faces found), its raster
// step alone, MatchFace, and reading a 12-megapixel JPEG. Counter "faces": the faces found in the
// photo. Run with --benchmark_repetitions=5 for medians.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

#include <unistd.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <QString>

#include "DemoPipeline.h"
#include "sdk/FaceSDK.h"
#include "sdk/FaceSDK_Raster.h"
#include "toolkit/Bitmap.h"
#include "engine/memo/FaceMemo.h"
#include "toolkit/TrackedHeap.h"

namespace {

using demo::Analyse;
using demo::Sdk;
const tk::TBitmap& Demo(int n) { return demo::Photo(n); }

// BM_DRAGfromBmpMemoOff: the same with the memo off, every face library computing its own
// landmarks and age/gender.
void DRAGfromBmp(benchmark::State& state, bool memo) {
    tamblet::memo::FaceMemo& store = tamblet::memo::FaceMemo::shared();
    store.setLimits(memo ? tamblet::memo::MemoLimits{} : tamblet::memo::MemoLimits{0, 0});
    demo::TimeAnalyses(state, Demo(static_cast<int>(state.range(0))));
    store.setLimits({});
}
void BM_DRAGfromBmp(benchmark::State& state) { DRAGfromBmp(state, true); }
void BM_DRAGfromBmpMemoOff(benchmark::State& state) { DRAGfromBmp(state, false); }
BENCHMARK(BM_DRAGfromBmp)->DenseRange(1, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_DRAGfromBmpMemoOff)->DenseRange(1, 6)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The first demo photo as pixels (empty when it is missing), and pixels as a 24-bit bitmap.
cv::Mat FirstPhotoPixels() {
    const tk::TBitmap& photo = Demo(1);
    if (photo.Empty() || photo.PixelFormat() != tk::pf24bit) return {};
    cv::Mat pixels(photo.Height(), photo.Width(), CV_8UC3);
    for (int y = 0; y < photo.Height(); ++y) std::memcpy(pixels.ptr(y), photo.ScanLine(y), 3 * std::size_t(photo.Width()));
    return pixels;
}
tk::TBitmap ToBitmap(const cv::Mat& APixels) {
    tk::TBitmap b;
    if (APixels.empty()) return b;
    b.NewPicture(tk::pf24bit, APixels.cols, APixels.rows);
    for (int y = 0; y < APixels.rows; ++y) std::memcpy(b.ScanLine(y), APixels.ptr(y), 3 * std::size_t(APixels.cols));
    return b;
}

// The bitmap of AMake()'s pixels, made on the first call for AKey and kept in ACache.
template <class TMake>
const tk::TBitmap& MadeOnce(std::map<int, tk::TBitmap>& ACache, int AKey, TMake AMake) {
    auto it = ACache.find(AKey);
    if (it == ACache.end()) it = ACache.emplace(AKey, ToBitmap(AMake())).first;
    return it->second;
}

// The first demo photo resized to AWidth pixels wide, aspect kept (shrunk by area averaging,
// enlarged bilinearly), as a 24-bit bitmap.
const tk::TBitmap& Scaled(int AWidth) {
    static std::map<int, tk::TBitmap> scaled;
    return MadeOnce(scaled, AWidth, [AWidth] {
        const cv::Mat source = FirstPhotoPixels();
        cv::Mat resized;
        if (!source.empty()) {
            const int height = static_cast<int>(std::lround(double(source.rows) * AWidth / source.cols));
            cv::resize(source, resized, {AWidth, height}, 0, 0, AWidth < source.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
        }
        return resized;
    });
}

// The same photo at different sizes: the networks see the same 512-pixel input every time,
// so what grows with the width is the work around them.
void BM_DRAGfromBmpWidth(benchmark::State& state) {
    const tk::TBitmap& photo = Scaled(static_cast<int>(state.range(0)));
    demo::TimeAnalyses(state, photo);
    state.counters["megapixels"] = photo.Width() * double(photo.Height()) / 1e6;
}
BENCHMARK(BM_DRAGfromBmpWidth)->ArgName("width")->Arg(320)->Arg(1280)->Arg(2560)->Arg(5120)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// Pictures on which nothing upright is found, whole analyses: the first demo photo turned by
// 90 degrees (the upright pass and the turned one the probe asks for), a 150 x 150 face crop of
// it (the tight-crop inputs) and a plain grey picture without faces.
const char* const kNothingUpright[] = {"turned_photo", "face_crop_150", "faceless"};
const tk::TBitmap& NothingUpright(int AWhich) {
    static std::map<int, tk::TBitmap> pictures;
    return MadeOnce(pictures, AWhich, [AWhich] {
        if (AWhich == 2) return cv::Mat(480, 640, CV_8UC3, cv::Scalar(120, 120, 120));
        const cv::Mat photo = FirstPhotoPixels();
        cv::Mat picture;
        if (photo.empty()) return picture;
        if (AWhich == 0)
            cv::rotate(photo, picture, cv::ROTATE_90_CLOCKWISE);
        else
            cv::resize(photo(cv::Rect(380, 330, 250, 250)), picture, {150, 150}, 0, 0, cv::INTER_AREA);
        return picture;
    });
}
void BM_DRAGfromBmpNothingUpright(benchmark::State& state) {
    const auto which = static_cast<int>(state.range(0));
    state.SetLabel(kNothingUpright[which]);
    demo::TimeAnalyses(state, NothingUpright(which));
}
BENCHMARK(BM_DRAGfromBmpNothingUpright)->ArgName("picture")->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

// The pipeline's own share of DRAGfromBmp: the raster copy of the bitmap (the rest is the
// engines' work).
void BM_ReadBmp(benchmark::State& state) {
    const tk::TBitmap& photo = Demo(1);
    for (auto _ : state) {
        TImgDataInfo raster;
        TFaceSDK::ReadBmp(photo, raster);
        tk::HeapFree(raster.pImgData);
    }
}
BENCHMARK(BM_ReadBmp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MatchFace(benchmark::State& state) {
    std::unique_ptr<TFaceBaseInfoList> faces;
    std::unique_ptr<TFaceModels> models;
    Sdk().DRAGfromBmp(Demo(1), faces, models);
    Sdk().DRAGfromBmp(Demo(4), faces, models);
    if (models->Count() < 4) {
        state.SkipWithError("demo photos give too few features");
        return;
    }
    const FR_FACEMODEL a = models->Items(0).Model, b = models->Items(3).Model;
    for (auto _ : state) benchmark::DoNotOptimize(Sdk().MatchFace(a, b));
}
BENCHMARK(BM_MatchFace)->Unit(benchmark::kMicrosecond);

// A 4000 × 3000 colour JPEG (quality 90) with detail everywhere, written once and removed
// at exit.
const std::string* g12mpFile = nullptr;

const std::string& TwelveMegapixelJpeg() {
    if (!g12mpFile) {
        cv::Mat m(3000, 4000, CV_8UC3);
        cv::RNG rng(12345);
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        for (int y = 0; y < m.rows; ++y)
            for (int x = 0; x < m.cols; ++x) {
                auto& p = m.at<cv::Vec3b>(y, x);
                p[0] = static_cast<uchar>(p[0] / 4 + x * 191 / 4000);
                p[1] = static_cast<uchar>(p[1] / 4 + y * 191 / 3000);
            }
        g12mpFile = new std::string(
            (std::filesystem::temp_directory_path() / ("tamblet_bench_12mp_" + std::to_string(::getpid()) + ".jpg"))
                .string());
        cv::imwrite(*g12mpFile, m, {cv::IMWRITE_JPEG_QUALITY, 90});
        std::atexit([] { std::filesystem::remove(*g12mpFile); });
    }
    return *g12mpFile;
}

void BM_ReadJpegFile12MP(benchmark::State& state) {
    const QString file = QString::fromStdString(TwelveMegapixelJpeg());
    for (auto _ : state) {
        tk::TBitmap b;
        TFaceSDK::ReadJpegFile(file, b);
        benchmark::DoNotOptimize(b.Width());
    }
    state.counters["megapixels"] = 12;
}
BENCHMARK(BM_ReadJpegFile12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole pipeline on that picture (no faces in it): raster copy and detection's resize.
void BM_DRAGfromBmp12MP(benchmark::State& state) {
    tk::TBitmap b;
    TFaceSDK::ReadJpegFile(QString::fromStdString(TwelveMegapixelJpeg()), b);
    int faces = Analyse(b);
    for (auto _ : state) faces = Analyse(b);
    state.counters["faces"] = faces;
}
BENCHMARK(BM_DRAGfromBmp12MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
