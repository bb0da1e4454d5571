// Per-face networks: landmarks + descriptor per face (goal 12 ms), age + gender per face
// (goal 5 ms), on 1 and 2 threads, warm; and the starts of the recognition, age and gender
// libraries (goal: all five starts within 1 s). Faces: the 22 reference boxes of the six demo photos.
// The nets' own figures run with the face memo off; the library figures show it off (memo:0)
// and on (memo:1), each photo new to the memo.
// Read the "per_face" counter (seconds per face) and real time.
#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>

#include "FaceSDK_Age_Estimation.h"
#include "FaceSDK_Face_Detection.h"
#include "FaceSDK_Face_Recognition.h"
#include "FaceSDK_Gender_Estimation.h"
#include "engine/face/FaceEstimator.h"
#include "engine/face/FaceRecognizer.h"
#include "engine/memo/FaceMemo.h"

namespace te = tamblet::engine;

namespace {

struct Photo {
    cv::Mat bgr;
    std::vector<te::FaceRegion> faces;
};

const std::vector<Photo>& photos() {
    static const std::vector<Photo> all = [] {
        std::vector<Photo> out;
        std::ifstream in(std::string(TAMBLET_TEST_SOURCE_DIR) + "/fixtures/peer/facenets-samples.json");
        const auto fx = nlohmann::json::parse(in);
        for (const auto& img : fx["images"]) {
            Photo p;
            p.bgr = cv::imread(std::string(TAMBLET_DEMO_DIR) + "/" + img["file"].get<std::string>(),
                               cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION);
            for (const auto& f : img["faces"]) {
                const auto& b = f["box"];
                const cv::Rect r(int(b["x"].get<double>()), int(b["y"].get<double>()), int(b["w"].get<double>()),
                                 int(b["h"].get<double>()));
                p.faces.push_back({r, te::Orientation::Up});
            }
            out.push_back(std::move(p));
        }
        return out;
    }();
    return all;
}

// The face memo off (no face kept) or on (default bounds) while in scope; empty either way.
class MemoSetting {
public:
    explicit MemoSetting(bool on) {
        tamblet::memo::FaceMemo::shared().clear();
        tamblet::memo::FaceMemo::shared().setLimits(on ? tamblet::memo::MemoLimits{} : tamblet::memo::MemoLimits{0, 0});
    }
    ~MemoSetting() {
        tamblet::memo::FaceMemo::shared().clear();
        tamblet::memo::FaceMemo::shared().setLimits({});
    }
};

void perFace(benchmark::State& state, std::int64_t faces) {
    state.counters["per_face"] = benchmark::Counter(double(faces), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LandmarksAndDescriptor(benchmark::State& state, te::Alignment alignment) {
    cv::setNumThreads(int(state.range(0)));
    const MemoSetting memo(false);
    te::FaceRecognizer recognizer(TAMBLET_MODEL_DIR, alignment);
    recognizer.extract(photos()[0].bgr, photos()[0].faces[0]);  // warm
    std::int64_t faces = 0;
    for (auto _ : state) {
        for (const auto& p : photos())
            for (const auto& f : p.faces) {
                benchmark::DoNotOptimize(recognizer.extract(p.bgr, f));
                ++faces;
            }
    }
    perFace(state, faces);
}

// The age and gender libraries each run landmarks + the age/gender net on all faces of a
// picture in one batch; this is one library's call. Both libraries together cost twice this.
void BM_AgeGenderPerCall(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    const MemoSetting memo(false);
    te::FaceEstimator estimator(TAMBLET_MODEL_DIR);
    estimator.estimate(photos()[0].bgr, photos()[0].faces);
    std::int64_t faces = 0;
    for (auto _ : state) {
        for (const auto& p : photos()) {
            benchmark::DoNotOptimize(estimator.estimate(p.bgr, p.faces));
            faces += std::int64_t(p.faces.size());
        }
    }
    perFace(state, faces);
}

// The nets alone, one face at a time (what batching saves shows against the calls above).
void BM_AgeGenderNetOnly(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    te::AgeGenderNet net(te::WeightSet::load(TAMBLET_MODEL_DIR, te::AgeGenderNet::kModelName));
    const auto& p = photos()[0];
    const cv::Rect crop = p.faces[0].rect;
    net.estimate(p.bgr, crop);
    for (auto _ : state) benchmark::DoNotOptimize(net.estimate(p.bgr, crop));
    perFace(state, state.iterations());
}

void BM_LandmarksOnly(benchmark::State& state) {
    cv::setNumThreads(int(state.range(0)));
    te::LandmarkNet net(te::WeightSet::load(TAMBLET_MODEL_DIR, te::LandmarkNet::kModelName));
    const auto& p = photos()[0];
    const cv::Rect crop = p.faces[0].rect;
    net.detect(p.bgr, crop, te::LandmarkDecode::Exact);
    for (auto _ : state) benchmark::DoNotOptimize(net.detect(p.bgr, crop, te::LandmarkDecode::Exact));
    perFace(state, state.iterations());
}

struct LibraryFaces {
    OFFSCREEN image{};
    std::vector<__tag_rect> rects;
    std::vector<int32_t> orients;
};

const std::vector<LibraryFaces>& libraryFaces() {
    static const std::vector<LibraryFaces> all = [] {
        std::vector<LibraryFaces> out;
        for (const auto& p : photos()) {
            LibraryFaces l;
            l.image.u32PixelArrayFormat = FACESDK_PAF_BGR24;
            l.image.i32Width = p.bgr.cols;
            l.image.i32Height = p.bgr.rows;
            l.image.ppu8Plane[0] = const_cast<uint8_t*>(p.bgr.ptr<uint8_t>());
            l.image.pi32Pitch[0] = static_cast<int32_t>(p.bgr.step[0]);
            for (const auto& f : p.faces) {
                l.rects.push_back({f.rect.x, f.rect.y, f.rect.x + f.rect.width, f.rect.y + f.rect.height});
                l.orients.push_back(FACESDK_FOC_0);
            }
            out.push_back(std::move(l));
        }
        return out;
    }();
    return all;
}

// What the window's analysis asks of the face libraries for each photo: age and gender of all
// faces (range 1 = 0: those two only), then a feature per face (range 1 = 1), on 2 threads.
// range 0: memo off / on. The memo is emptied before each photo (outside the timing), so every
// photo is new to it and only the libraries after the first one gain.
void BM_FaceLibraries(benchmark::State& state) {
    cv::setNumThreads(2);
    const bool features = state.range(1) != 0;
    std::vector<uint8_t> buf(FACESDK_MIN_WORK_BUFFER_SIZE);
    FACESDK_HANDLE rec = nullptr, age = nullptr, gender = nullptr;
    if (FR_InitialEngine(buf.data(), int32_t(buf.size()), &rec) != FACESDK_OK ||
        AE_InitAgeEngine(buf.data(), int32_t(buf.size()), &age) != FACESDK_OK ||
        GE_InitGenderEngine(buf.data(), int32_t(buf.size()), &gender) != FACESDK_OK) {
        state.SkipWithError("a start failed");
        return;
    }
    const MemoSetting memo(state.range(0) != 0);
    auto analyse = [&](const LibraryFaces& l) {
        ESTIMATION_FACEINPUT faces{const_cast<__tag_rect*>(l.rects.data()), const_cast<int32_t*>(l.orients.data()),
                                   int32_t(l.rects.size())};
        AE_AGERESULT ages{};
        GE_GENDERRESULT genders{};
        bool ok = AE_AgeEstimation_StaticImage(age, &l.image, &faces, &ages) == FACESDK_OK &&
                  GE_GenderEstimation_StaticImage(gender, &l.image, &faces, &genders) == FACESDK_OK;
        if (features)
            for (const auto& r : l.rects) {
                FR_FACEINPUT in{r, FACESDK_FOC_0};
                FR_FACEMODEL model{};
                ok = ok && FR_ExtractFeature(rec, &l.image, &in, &model) == FACESDK_OK;
            }
        return ok;
    };
    analyse(libraryFaces()[0]);  // warm
    std::int64_t faces = 0;
    for (auto _ : state) {
        for (const auto& l : libraryFaces()) {
            state.PauseTiming();
            tamblet::memo::FaceMemo::shared().clear();
            state.ResumeTiming();
            if (!analyse(l)) {
                state.SkipWithError("a library call failed");
                break;
            }
            faces += std::int64_t(l.rects.size());
        }
    }
    perFace(state, faces);
    FR_UninitialEngine(rec);
    AE_UninitAgeEngine(age);
    GE_UninitGenderEngine(gender);
}

// The three library starts as the program makes them (models read and nets built), then
// their stops; and the same with each engine's first call, which pays OpenCV's lazy set-up.
void BM_StartLibraries(benchmark::State& state) {
    cv::setNumThreads(2);
    const bool firstCall = state.range(0) != 0;
    const auto& p = photos()[0];
    OFFSCREEN image{};
    image.u32PixelArrayFormat = FACESDK_PAF_BGR24;
    image.i32Width = p.bgr.cols;
    image.i32Height = p.bgr.rows;
    image.ppu8Plane[0] = const_cast<uint8_t*>(p.bgr.ptr<uint8_t>());
    image.pi32Pitch[0] = static_cast<int32_t>(p.bgr.step[0]);
    const cv::Rect r = p.faces[0].rect;
    __tag_rect rect{r.x, r.y, r.x + r.width, r.y + r.height};
    int32_t orient = FACESDK_FOC_0;
    std::vector<uint8_t> buf(FACESDK_MIN_WORK_BUFFER_SIZE);
    for (auto _ : state) {
        FACESDK_HANDLE rec = nullptr, age = nullptr, gender = nullptr;
        if (FR_InitialEngine(buf.data(), int32_t(buf.size()), &rec) != FACESDK_OK ||
            AE_InitAgeEngine(buf.data(), int32_t(buf.size()), &age) != FACESDK_OK ||
            GE_InitGenderEngine(buf.data(), int32_t(buf.size()), &gender) != FACESDK_OK) {
            state.SkipWithError("a start failed");
            break;
        }
        if (firstCall) {
            FR_FACEINPUT in{rect, orient};
            FR_FACEMODEL model{};
            ESTIMATION_FACEINPUT faces{&rect, &orient, 1};
            AE_AGERESULT ages{};
            GE_GENDERRESULT genders{};
            FR_ExtractFeature(rec, &image, &in, &model);
            AE_AgeEstimation_StaticImage(age, &image, &faces, &ages);
            GE_GenderEstimation_StaticImage(gender, &image, &faces, &genders);
        }
        state.PauseTiming();
        FR_UninitialEngine(rec);
        AE_UninitAgeEngine(age);
        GE_UninitGenderEngine(gender);
        state.ResumeTiming();
    }
}

}  // namespace

BENCHMARK(BM_StartLibraries)->ArgName("first_call")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_LandmarksAndDescriptor, similarity, te::Alignment::Similarity)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_LandmarksAndDescriptor, reference_square, te::Alignment::ReferenceSquare)
    ->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeGenderPerCall)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FaceLibraries)->ArgNames({"memo", "features"})->ArgsProduct({{0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AgeGenderNetOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LandmarksOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
